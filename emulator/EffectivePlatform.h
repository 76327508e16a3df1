// The platform file of the machine an emulator of a model really is: the layout programmed into
// the decoder registers, the raw registers applied. It sits above model/, which never builds an
// emulator.
#pragma once
#include <string>

#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

// Prepares an emulator of Model (boot-time programming, no driver) and dumps it with its
// registers. Text ends with a newline.
std::string DumpEffectivePlatform(const PlatformModel &model);

}  // namespace orvik::emu
