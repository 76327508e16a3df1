// Module settings taken from the platform configuration data and the setup options at
// initialisation and read by the runtime modules.
#pragma once
#include "../base/Base.h"

#define TRANSLATION_WORK_AREA_SIZE 447116

// Clears the translation's work area and keeps the rank-interleave layout byte of the
// platform configuration data in it.
VOID InitPlatformSettings(UINT8 CsrLayoutVariant);
// 2 selects the wider rank-interleave register fields.
UINT8 CsrLayoutVariant(VOID);
// The setup option, copied at initialisation; gates the channel sample gate writes.
VOID SetChannelSamplingOption(UINT8 ChannelSamplingEnable);
UINT8 ChannelSamplingOption(VOID);
