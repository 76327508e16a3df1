// The completion notification of the command block: bit 1 of an I/O register of the
// platform's notification block.
#pragma once
#include "../base/Base.h"

#define CSR_NOTIFY_IO_BASE 0x402F8040u  // of socket 0: the notification block's I/O base
#define NOTIFY_IO_BASE_MASK 0xFF80u
#define NOTIFY_IO_REGISTER 0x42u
#define NOTIFY_IO_BIT 0x02u

// Sets the notification bit. A base of 0 (the block is not decoded) writes no port:
// EFI_NOT_READY.
EFI_STATUS RaiseMailboxNotification(VOID);
