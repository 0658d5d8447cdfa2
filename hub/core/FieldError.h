#pragma once
// Why a value from outside (a request body, the configuration file) was
// refused: the field at fault, as a path such as "routing[3]", and the words.
// The same as the core's refusal of a request's values, so the core's rules
// reach a client in their own words.

#include "DeviceRequest.h"

using FieldError = Refusal;
