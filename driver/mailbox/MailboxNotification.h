// The completion notification of the command block: bit 1 of an I/O register of the
// platform's notification block.
#pragma once
#include "../base/Base.h"
#include "../platform/NotifyRegisters.h"

// Sets the notification bit. A base of 0 (the block is not decoded) writes no port:
// EFI_NOT_READY.
[[nodiscard]] EFI_STATUS RaiseMailboxNotification(VOID);
