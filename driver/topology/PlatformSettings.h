// Module settings taken from the platform configuration data and the setup options at
// initialisation and read by the runtime modules.
#pragma once
#include "../base/Base.h"

#define TRANSLATION_WORK_AREA_SIZE 447116

// The translation's module area; it holds the rank-interleave layout byte.
extern UINT8 mTranslationWorkArea[TRANSLATION_WORK_AREA_SIZE];
// 2 selects the wider rank-interleave register fields.
#define mCsrLayoutVariant (mTranslationWorkArea[0])
// Setup option copied at initialisation; gates the channel sample gate writes.
extern UINT8 mChannelSamplingEnabled;
