/*
 * Defines the one shared failure record, zeroed at program start.
 */
#include "device/device_error.h"

DeviceError deviceError;
