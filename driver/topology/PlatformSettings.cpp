#include "PlatformSettings.h"

#include "../base/MemoryHelpers.h"

UINT8 mTranslationWorkArea[TRANSLATION_WORK_AREA_SIZE];
UINT8 mChannelSamplingEnabled;

#if defined(ORVIK_HOST_BUILD)
VOID ResetPlatformSettingsState(VOID) {
  ZeroMem(mTranslationWorkArea, sizeof(mTranslationWorkArea));
  mChannelSamplingEnabled = 0;
}
#endif
