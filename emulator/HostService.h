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
#include "emulator/HostFaultLog.h"

namespace orvik::emu {

// Body returns R; on an exception, the fault is recorded and OnFailure returned
// (EFI_OUT_OF_RESOURCES instead for EFI_STATUS services that ran out of memory).
template <class R, class F>
R HostService(const char *Name, R OnFailure, F &&Body) noexcept {
  try {
    return Body();
  } catch (const std::bad_alloc &) {
    RecordHostFault(std::string(Name) + ": the emulator ran out of memory");
    if constexpr (std::is_same_v<R, EFI_STATUS>) return EFI_OUT_OF_RESOURCES;
  } catch (const std::exception &E) {
    RecordHostFault(std::string(Name) + ": " + E.what());
  } catch (...) {
    RecordHostFault(std::string(Name) + ": the emulator failed");
  }
  return OnFailure;
}

}  // namespace orvik::emu
