// Internal to platform/dos: the check that every counted service makes before
// it does its work.
#pragma once

#include "platform/dos/dos_file.h"

// Counts one call of op; returns true when an armed fault makes this call fail.
bool dos_fault_hit(DosOp op);
