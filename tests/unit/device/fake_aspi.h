// The control record of the test ASPI manager (fake_aspi.cpp), reached
// through its exported fake_aspi_state(). What start-up needs comes from the
// environment: FAKE_ASPI_SUPPORT (hex, 0x0102 when unset) for
// GetASPI32SupportInfo, FAKE_ASPI_MANAGER and FAKE_ASPI_HOST for the
// host-adapter inquiry (up to 16 characters each).
#pragma once

#include <cstdint>

#include "device/aspi.h"

enum FakeAspiMode : uint8_t {
    FAKE_COMPLETE,         // SS_COMP at once
    FAKE_CHECK_CONDITION,  // SS_ERR, target status 2, `sense`
    FAKE_ERROR_STATUS,     // `status`, no CHECK CONDITION
    FAKE_PENDING,          // pending; completed from another thread
    FAKE_NEVER,            // pending; completed only by fake_aspi_complete_held
};

struct FakeAspiState {
    FakeAspiMode mode;
    uint8_t status;
    uint8_t sense[20];
    uint8_t reply[64];  // copied into data-in buffers (up to the length)
    uint32_t execCount;
    SRB_ExecSCSICmd lastExec;  // as handed over
    SRB_ExecSCSICmd* lastPointer;
    SRB_ExecSCSICmd* held;  // the request FAKE_NEVER keeps
    uint32_t inquiryCount;
    SRB_HAInquiry lastInquiry;
    uint32_t otherCount;  // requests of other commands
};

typedef FakeAspiState* (*FakeAspiStateFn)();
// Completes the held request with `status` and signals its event.
typedef void (*FakeAspiCompleteHeldFn)(uint8_t status);
// Waits for the completion threads of FAKE_PENDING requests.
typedef void (*FakeAspiSettleFn)();
