// SMI dispatch: root handlers (SmiHandlerRegister with no GUID), called in registration
// order on every SMI; software-SMI handlers by input value; sleep handlers by type and phase.
// Child handlers of an SMI run first, then the root handlers, as the SMM core's dispatchers
// (themselves root handlers registered before any driver) would call them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/platform/SmmServices.h"
#include "emulator/firmware/AccessTrace.h"

namespace orvik::emu {

class SmiDispatcher {
 public:
  // Brackets every handler call (the emulator enters and leaves "SMM" there).
  using Bracket = std::function<void(bool entering)>;
  void SetBracket(Bracket b) { bracket_ = std::move(b); }
  // Each handler's accesses are marked with the handler (root, child or sleep) in this trace.
  void SetTrace(AccessTrace *trace) { trace_ = trace; }
  // The dispatch handle number of a registration (1, 2, ...: the order of all registrations).
  static uint64_t HandleNumber(EFI_HANDLE handle) { return handle ? *static_cast<const uint64_t *>(handle) : 0; }
  // The same for a handle from outside: 0 unless it is a live registration (nothing else is read).
  uint64_t LiveHandleNumber(EFI_HANDLE handle) const;

  // SmiHandlerRegister. A null HandlerType registers a root handler.
  EFI_STATUS RegisterHandler(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID *handlerType,
                             EFI_HANDLE *dispatchHandle);
  // A root handler of the platform itself (an emulated SMM component, not the driver): called
  // like any other, counted apart.
  EFI_STATUS RegisterPlatformHandler(EFI_SMM_HANDLER_ENTRY_POINT2 handler, EFI_HANDLE *dispatchHandle);
  // EFI_SMM_SW_DISPATCH2_PROTOCOL.Register. Value (UINTN)-1 picks a free value and writes it
  // back; a value in use or above MaximumSwiValue gives EFI_INVALID_PARAMETER.
  EFI_STATUS RegisterSoftware(EFI_SMM_HANDLER_ENTRY_POINT2 handler, EFI_SMM_SW_REGISTER_CONTEXT *context,
                              EFI_HANDLE *dispatchHandle);
  // EFI_SMM_SX_DISPATCH2_PROTOCOL.Register. EFI_INVALID_PARAMETER for a type or phase out of range.
  EFI_STATUS RegisterSleep(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_SMM_SX_REGISTER_CONTEXT *context,
                           EFI_HANDLE *dispatchHandle);
  // UnRegister of either dispatch protocol (and of root handlers): EFI_INVALID_PARAMETER for
  // an unknown handle.
  EFI_STATUS Unregister(EFI_HANDLE dispatchHandle);

  // An SMI with no source: every root handler. Returns how many ran.
  size_t RaiseSmi();
  // A software SMI: the handlers of Value, then the root handlers. Returns the status of the
  // software handler, EFI_NOT_FOUND when none is registered for Value.
  EFI_STATUS RaiseSoftwareSmi(uint8_t value, uint8_t dataPort = 0);
  // The sleep SMI of Type: its entry-phase handlers, then the root handlers. Returns the status
  // of the last sleep handler, EFI_NOT_FOUND when none is registered.
  EFI_STATUS EnterSleepState(EFI_SLEEP_TYPE type);

  static constexpr UINTN kMaximumSwiValue = 0xFF;

  size_t RootHandlerCount() const;  // every root handler, the platform's included
  size_t PlatformRootHandlerCount() const;
  size_t DriverRootHandlerCount() const { return RootHandlerCount() - PlatformRootHandlerCount(); }
  bool HasSoftwareHandler(uint64_t value) const;
  size_t SleepHandlerCount(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase) const;
  std::vector<uint64_t> SoftwareValues() const;  // registered values, registration order
  uint64_t SmiCount() const { return smiCount_; }
  // Statuses the root handlers returned on the last SMI, in call order.
  const std::vector<EFI_STATUS> &LastRootStatuses() const { return lastRoot_; }

 private:
  enum class Kind { Root, Guided, Software, Sleep };
  struct Entry {
    Kind kind;
    EFI_SMM_HANDLER_ENTRY_POINT2 handler;
    bool platform;
    EFI_GUID guid;
    EFI_SMM_SW_REGISTER_CONTEXT sw;
    EFI_SMM_SX_REGISTER_CONTEXT sx;
    std::unique_ptr<uint64_t> handle;
  };
  EFI_HANDLE Add(Entry e);
  static TraceContext ContextOf(const Entry &e);
  EFI_STATUS Call(const Entry &e, const void *context, void *commBuffer, UINTN *commSize);
  void RunRoot();

  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<EFI_STATUS> lastRoot_;
  Bracket bracket_;
  AccessTrace *trace_ = nullptr;
  uint64_t smiCount_ = 0;
  uint64_t nextHandle_ = 1;
};

}  // namespace orvik::emu
