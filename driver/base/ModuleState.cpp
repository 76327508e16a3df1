#include "ModuleState.h"

#if defined(ORVIK_HOST_BUILD)
#include "MemoryHelpers.h"

// Defined by the linker around the section that RAS_MODULE_STATE names (weak: a link
// without module state has an empty range).
extern "C" __attribute__((weak)) UINT8 __start_orvik_state[];
extern "C" __attribute__((weak)) UINT8 __stop_orvik_state[];

extern "C" UINT8 *RasModuleStateBase(VOID) { return __start_orvik_state; }

extern "C" UINTN RasModuleStateSize(VOID) {
  return (UINTN)(__stop_orvik_state - __start_orvik_state);
}

extern "C" VOID RasDriverResetState(VOID) { ZeroMem(RasModuleStateBase(), RasModuleStateSize()); }
#endif
