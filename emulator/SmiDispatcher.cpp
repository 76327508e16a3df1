#include "emulator/SmiDispatcher.h"

#include <algorithm>

namespace orvik::emu {

namespace {
// What a software-SMI handler receives as its communication buffer.
struct SwContext {
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};
}  // namespace

EFI_HANDLE SmiDispatcher::Add(Entry E) {
  E.handle = std::make_unique<uint64_t>(nextHandle_++);
  EFI_HANDLE h = E.handle.get();
  entries_.push_back(std::make_unique<Entry>(std::move(E)));
  return h;
}

EFI_STATUS SmiDispatcher::RegisterHandler(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID *HandlerType,
                                          EFI_HANDLE *DispatchHandle) {
  if (Handler == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = HandlerType == nullptr ? Kind::Root : Kind::Guided;
  e.handler = Handler;
  if (HandlerType != nullptr) e.guid = *HandlerType;
  *DispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterPlatformHandler(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                  EFI_HANDLE *DispatchHandle) {
  if (Handler == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = Kind::Root;
  e.handler = Handler;
  e.platform = true;
  *DispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterSoftware(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                           EFI_SMM_SW_REGISTER_CONTEXT *Context, EFI_HANDLE *DispatchHandle) {
  if (Handler == nullptr || Context == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  UINTN value = Context->SwSmiInputValue;
  if (value == UINTN(-1)) {
    for (value = 1; value <= kMaximumSwiValue && HasSoftwareHandler(value); value++) {
    }
    if (value > kMaximumSwiValue) return EFI_OUT_OF_RESOURCES;
    Context->SwSmiInputValue = value;
  }
  if (value > kMaximumSwiValue || HasSoftwareHandler(value)) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = Kind::Software;
  e.handler = Handler;
  e.sw = *Context;
  *DispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterSleep(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                        const EFI_SMM_SX_REGISTER_CONTEXT *Context, EFI_HANDLE *DispatchHandle) {
  if (Handler == nullptr || Context == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (unsigned(Context->Type) >= unsigned(EfiMaximumSleepType) || unsigned(Context->Phase) >= unsigned(EfiMaximumPhase)) {
    return EFI_INVALID_PARAMETER;
  }
  Entry e{};
  e.kind = Kind::Sleep;
  e.handler = Handler;
  e.sx = *Context;
  *DispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Unregister(EFI_HANDLE DispatchHandle) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto &e) { return e->handle.get() == DispatchHandle; });
  if (it == entries_.end()) return EFI_INVALID_PARAMETER;
  entries_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Call(const Entry &E, const void *Context, void *CommBuffer, UINTN *CommSize) {
  EFI_SMM_HANDLER_ENTRY_POINT2 fn = E.handler;
  EFI_HANDLE handle = E.handle.get();
  if (bracket_) bracket_(true);
  EFI_STATUS status = fn(handle, Context, CommBuffer, CommSize);
  if (bracket_) bracket_(false);
  return status;
}

void SmiDispatcher::RunRoot() {
  lastRoot_.clear();
  // A handler may register or unregister others; walk a snapshot of the handles.
  std::vector<EFI_HANDLE> handles;
  for (auto &e : entries_) {
    if (e->kind == Kind::Root) handles.push_back(e->handle.get());
  }
  for (EFI_HANDLE h : handles) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->handle.get() == h; });
    // A handler removed by an earlier one in this pass is skipped; one added during the pass waits
    // for the next SMI.
    if (it == entries_.end()) continue;
    // Root handlers get no context or buffer, and a failing status is recorded without stopping
    // the walk.
    lastRoot_.push_back(Call(**it, nullptr, nullptr, nullptr));
  }
}

size_t SmiDispatcher::RaiseSmi() {
  smiCount_++;
  RunRoot();
  return lastRoot_.size();
}

EFI_STATUS SmiDispatcher::RaiseSoftwareSmi(uint8_t Value, uint8_t DataPort) {
  smiCount_++;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (size_t i = 0; i < entries_.size(); i++) {
    Entry &e = *entries_[i];
    if (e.kind != Kind::Software || e.sw.SwSmiInputValue != Value) continue;
    SwContext comm{0, Value, DataPort};
    UINTN size = sizeof comm;
    EFI_SMM_SW_REGISTER_CONTEXT context = e.sw;
    status = Call(e, &context, &comm, &size);
    break;
  }
  RunRoot();
  return status;
}

EFI_STATUS SmiDispatcher::EnterSleepState(EFI_SLEEP_TYPE Type) {
  smiCount_++;
  EFI_STATUS status = EFI_NOT_FOUND;
  std::vector<EFI_HANDLE> handles;
  for (auto &e : entries_) {
    if (e->kind == Kind::Sleep && e->sx.Type == Type && e->sx.Phase == SxEntry) handles.push_back(e->handle.get());
  }
  for (EFI_HANDLE h : handles) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->handle.get() == h; });
    if (it == entries_.end()) continue;
    EFI_SMM_SX_REGISTER_CONTEXT context = (*it)->sx;
    status = Call(**it, &context, nullptr, nullptr);
  }
  RunRoot();
  return status;
}

size_t SmiDispatcher::RootHandlerCount() const {
  return std::count_if(entries_.begin(), entries_.end(), [](const auto &e) { return e->kind == Kind::Root; });
}

// Counts a subset of RootHandlerCount, so the subtraction in DriverRootHandlerCount cannot wrap.
size_t SmiDispatcher::PlatformRootHandlerCount() const {
  return std::count_if(entries_.begin(), entries_.end(),
                       [](const auto &e) { return e->kind == Kind::Root && e->platform; });
}

bool SmiDispatcher::HasSoftwareHandler(uint64_t Value) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto &e) { return e->kind == Kind::Software && e->sw.SwSmiInputValue == Value; });
}

size_t SmiDispatcher::SleepHandlerCount(EFI_SLEEP_TYPE Type, EFI_SLEEP_PHASE Phase) const {
  return std::count_if(entries_.begin(), entries_.end(), [&](const auto &e) {
    return e->kind == Kind::Sleep && e->sx.Type == Type && e->sx.Phase == Phase;
  });
}

std::vector<uint64_t> SmiDispatcher::SoftwareValues() const {
  std::vector<uint64_t> out;
  for (auto &e : entries_) {
    if (e->kind == Kind::Software) out.push_back(e->sw.SwSmiInputValue);
  }
  return out;
}

}  // namespace orvik::emu
