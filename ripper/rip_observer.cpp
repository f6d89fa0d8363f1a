/*
 * Passes each rip event on to the observers in the order they were added, so the ripping code
 * reports once and the listeners get the same calls with the same arguments. The calls are direct:
 * an event returns to the rip only after the last observer has handled it, and with no observers
 * it does nothing. The list borrows its observers, so they have to live as long as events are
 * sent.
 */
#include "ripper/rip_observer.h"

#include <cstdarg>

void RipObservers::NoteFormat(const char* format, ...) {
    // Formatted once here rather than by each observer, so they get identical text. The buffer
    // lasts only for this call: an observer that wants to keep the line has to copy it.
    char text[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    const uint32_t n = con_vformat(text, sizeof text, format, ap);
    va_end(ap);
    Note(text, n);
}

void RipObservers::Note(const char* text, uint32_t length) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Note(text, length);
}
void RipObservers::Plan(const RipTrack* first, uint32_t count, bool speedControl,
                        int16_t readSpeed) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Plan(first, count, speedControl, readSpeed);
}
void RipObservers::TrackBegin(const RipTrack& track) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->TrackBegin(track);
}
void RipObservers::TrackSkipped() {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->TrackSkipped();
}
void RipObservers::Read(ReadDelivery how) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Read(how);
}
void RipObservers::Audio(const RipTrack& track, uint32_t lba, const uint8_t* pcm, uint32_t bytes) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Audio(track, lba, pcm, bytes);
}
void RipObservers::Written(const void* data, uint32_t bytes) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Written(data, bytes);
}
void RipObservers::ReadError(uint32_t lba, uint32_t count, const char* why) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->ReadError(lba, count, why);
}
void RipObservers::Rescue(const ChunkRescue& rescue) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Rescue(rescue);
}
void RipObservers::Answer(char answer, const ChunkRescue& rescue, SectorFill fill) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->Answer(answer, rescue, fill);
}
void RipObservers::RecoverySector(uint32_t lba, bool recovered) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->RecoverySector(lba, recovered);
}
void RipObservers::TrackEnd() {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->TrackEnd();
}
void RipObservers::ChdMade(const char* chd, const char* sha1) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->ChdMade(chd, sha1);
}
void RipObservers::RunEnd(const RipFlaws& flaws) {
    for (uint32_t i = 0; i < count_; ++i) list_[i]->RunEnd(flaws);
}
