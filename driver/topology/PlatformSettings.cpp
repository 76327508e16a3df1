#include "PlatformSettings.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"

RAS_MODULE_STATE UINT8 mTranslationWorkArea[TRANSLATION_WORK_AREA_SIZE];
RAS_MODULE_STATE UINT8 mChannelSamplingEnabled;
