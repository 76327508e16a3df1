/*
 * Stores two settings bytes for later readers, one in the first byte of the translation work area
 * and one in its own variable.
 */
#include "PlatformSettings.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"

// The translation's module area; its first byte is the rank-interleave layout byte.
RAS_MODULE_STATE static UINT8 mTranslationWorkArea[TRANSLATION_WORK_AREA_SIZE];
RAS_MODULE_STATE static UINT8 mChannelSamplingEnabled;

VOID InitPlatformSettings(UINT8 CsrLayoutVariant) {
  // The clear has to come first, as it covers the byte set next.
  ZeroMem(mTranslationWorkArea, sizeof(mTranslationWorkArea));
  mTranslationWorkArea[0] = CsrLayoutVariant;
}

UINT8 CsrLayoutVariant(VOID) { return mTranslationWorkArea[0]; }

VOID SetChannelSamplingOption(UINT8 ChannelSamplingEnable) {
  mChannelSamplingEnabled = ChannelSamplingEnable;
}

UINT8 ChannelSamplingOption(VOID) { return mChannelSamplingEnabled; }
