/*
 * Flushes the caches of the processor that runs it, so callers start it on each one; other builds
 * call a replaceable hook.
 */
#include "ChannelSampling.h"

#include "../base/ModuleState.h"

#if !defined(ORVIK_FIRMWARE_IMAGE)
RAS_MODULE_STATE static CACHE_FLUSH_HOOK mCacheFlushHook;

VOID SetCacheFlushHook(CACHE_FLUSH_HOOK Hook) { mCacheFlushHook = Hook; }
#endif

VOID EFIAPI FlushCpuCaches(VOID *Argument) {
#if defined(ORVIK_FIRMWARE_IMAGE)
  __asm__ __volatile__("wbinvd" ::: "memory");
#else
  if (mCacheFlushHook != nullptr) {
    mCacheFlushHook();
  }
#endif
}
