// The one-time per-channel measurement that feeds the mailbox rate command: the clock-derived
// factor, the counter registers, the sample gate and the cache flush before measuring.
#pragma once
#include "../base/Base.h"
#include "../base/ModuleState.h"
#include "../platform/ChannelCounterRegisters.h"

#define CHANNEL_SAMPLE_SETTLE_US 2000u
#define CHANNEL_SAMPLE_WINDOW_US 250000u

#define CMOS_NMI_INDEX_PORT 0x74u
#define CMOS_INDEX_PORT 0x70u
#define CMOS_DATA_PORT 0x71u
#define CMOS_NMI_DISABLE 0x80u

// The clock's seconds in binary, at least 1, once sampling has run; 0 before.
extern UINT8 mSampleFactor;
RAS_STATE_ACCESSOR UINT8 EFIAPI ChannelSampleFactor(VOID);

// Reads the clock into mSampleFactor, then runs SampleChannelCounters.
VOID StartChannelSampling(VOID);
// Measures every sampled channel over 250 ms into the shared area's ChannelSample entries.
VOID SampleChannelCounters(VOID);
// Sets bit 20 of the gate register of every sampled channel to Open & 1 (only when the setup
// option enables channel sampling).
VOID SetChannelSampleGate(UINT8 Open);
// Writes back and invalidates the caches of the processor that runs it.
VOID EFIAPI FlushCpuCaches(VOID *Argument);

#if !defined(ORVIK_FIRMWARE_IMAGE)
// A host process cannot run the flush instruction: the host build calls this hook in its
// place (nothing when none is set). The emulator sets it at each boot of the linked driver.
typedef VOID(EFIAPI *CACHE_FLUSH_HOOK)(VOID);
VOID SetCacheFlushHook(CACHE_FLUSH_HOOK Hook);
#endif

// A BCD seconds byte as the sample factor: low nibble + 10 x high nibble, 0 taken as 1.
UINT8 SampleFactorFromBcd(UINT8 Bcd);
// Elapsed count of two 32-bit readings (a second reading not above the first has wrapped),
// scaled by 100 / 1634.
UINT64 ScaleChannelSample(UINT32 First, UINT32 Second);
// True when the node-local Channel of Node is measured; gives its socket channel.
BOOLEAN IsChannelSampled(UINT8 Node, UINT8 Channel, UINT8 *SocketChannel);
