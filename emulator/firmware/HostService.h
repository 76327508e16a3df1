// The body of every emulator service the driver calls runs inside HostService: no exception may
// unwind through the driver's frames (the firmware image has no unwind tables at all), so one
// that escapes a service becomes a failing status and a recorded fault the tool reports after
// the driver returned.
#pragma once
#include <exception>
#include <new>
#include <type_traits>
#include <string>

#include "driver/base/Base.h"
#include "emulator/host/HostFaultLog.h"

namespace orvik::emu {

// Body returns R; on an exception, the fault is recorded and OnFailure returned
// (EFI_OUT_OF_RESOURCES instead for EFI_STATUS services that ran out of memory).
template <class R, class F>
R HostService(const char *name, R onFailure, F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    // Nothing here may allocate: memory has just run out, inside the driver's call.
    RecordHostOutOfMemory(name);
    if constexpr (std::is_same_v<R, EFI_STATUS>) return EFI_OUT_OF_RESOURCES;
  } catch (const std::exception &e) {
    RecordHostFault(name, e.what());
  } catch (...) {
    RecordHostFault(name, "the emulator failed");
  }
  return onFailure;
}

}  // namespace orvik::emu
