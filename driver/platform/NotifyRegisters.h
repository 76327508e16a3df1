// The platform's notification block: a register of socket 0 gives its I/O base, and bit 1 of
// one of its I/O registers tells the caller a command block is done.
#pragma once
#include "../base/Base.h"

// Node 0, channel 0: [15:7] the block's I/O base, 0 when the block is not decoded.
#define CSR_NOTIFY_IO_BASE 0x402F8040u
#define NOTIFY_IO_BASE_MASK 0xFF80u
// I/O register of the block (from its base) and the bit that signals completion.
#define NOTIFY_IO_REGISTER 0x42u
#define NOTIFY_IO_BIT 0x02u

static inline UINT16 NotifyIoBase(UINT32 Value) { return (UINT16)(Value & NOTIFY_IO_BASE_MASK); }
