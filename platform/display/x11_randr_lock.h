// The one lock of every connection of ours that uses RandR: see platform/screen/x11_randr_lock.h.
#pragma once
#include "platform/screen/x11_randr_lock.h"
