#include "ChannelSampling.h"

#if defined(ORVIK_HOST_BUILD)
// The emulated processors count the flushes; a host process has no such instruction to run.
extern "C" void OrvikHostCacheFlushHook(void);
#endif

VOID EFIAPI FlushCpuCaches(VOID *Argument) {
#if defined(ORVIK_FIRMWARE_IMAGE)
  __asm__ __volatile__("wbinvd" ::: "memory");
#elif defined(ORVIK_HOST_BUILD)
  OrvikHostCacheFlushHook();
#endif
}
