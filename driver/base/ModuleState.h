// Module variables live in one named section. In the host build that section is bounded by
// the linker's __start_/__stop_ symbols, so the emulator resets the whole driver with one clear
// and reports the range as SMRAM; in the firmware image the loaded image is SMRAM as a whole
// and its zero-filled data is the fresh state.
#pragma once
#include "Base.h"

// Leads the declaration of a function through which the host side reads a module's state
// (declared EFIAPI): kept in the image even when the driver itself never calls it, so the
// emulator can call the image's copy through the link map as well as the linked one.
#define RAS_STATE_ACCESSOR __attribute__((used))

#if defined(ORVIK_HOST_BUILD)
// Placed at the definition of every module variable; each must be zero-initialised.
#define RAS_MODULE_STATE __attribute__((section("orvik_state"), used))

// The first byte of the driver's module state and its size in bytes.
extern "C" UINT8 *RasModuleStateBase(VOID);
extern "C" UINTN RasModuleStateSize(VOID);
// Zeroes every module variable, so each boot of the linked driver starts as a fresh image load.
extern "C" VOID RasDriverResetState(VOID);
#else
#define RAS_MODULE_STATE
#endif
