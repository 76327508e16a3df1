#include "emulator/firmware/SmiDispatcher.h"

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

EFI_HANDLE SmiDispatcher::Add(Entry e) {
  e.handle = std::make_unique<uint64_t>(nextHandle_++);
  EFI_HANDLE h = e.handle.get();
  entries_.push_back(std::make_unique<Entry>(std::move(e)));
  return h;
}

EFI_STATUS SmiDispatcher::RegisterHandler(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID *handlerType,
                                          EFI_HANDLE *dispatchHandle) {
  if (handler == nullptr || dispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = handlerType == nullptr ? Kind::Root : Kind::Guided;
  e.handler = handler;
  if (handlerType != nullptr) e.guid = *handlerType;
  *dispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterPlatformHandler(EFI_SMM_HANDLER_ENTRY_POINT2 handler, EFI_HANDLE *dispatchHandle) {
  if (handler == nullptr || dispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = Kind::Root;
  e.handler = handler;
  e.platform = true;
  *dispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterSoftware(EFI_SMM_HANDLER_ENTRY_POINT2 handler, EFI_SMM_SW_REGISTER_CONTEXT *context,
                                           EFI_HANDLE *dispatchHandle) {
  if (handler == nullptr || context == nullptr || dispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  UINTN value = context->SwSmiInputValue;
  if (value == UINTN(-1)) {
    for (value = 1; value <= kMaximumSwiValue && HasSoftwareHandler(value); value++) {
    }
    if (value > kMaximumSwiValue) return EFI_OUT_OF_RESOURCES;
    context->SwSmiInputValue = value;
  }
  if (value > kMaximumSwiValue || HasSoftwareHandler(value)) return EFI_INVALID_PARAMETER;
  Entry e{};
  e.kind = Kind::Software;
  e.handler = handler;
  e.sw = *context;
  *dispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::RegisterSleep(EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                        const EFI_SMM_SX_REGISTER_CONTEXT *context, EFI_HANDLE *dispatchHandle) {
  if (handler == nullptr || context == nullptr || dispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (unsigned(context->Type) >= unsigned(EfiMaximumSleepType) ||
      unsigned(context->Phase) >= unsigned(EfiMaximumPhase)) {
    return EFI_INVALID_PARAMETER;
  }
  Entry e{};
  e.kind = Kind::Sleep;
  e.handler = handler;
  e.sx = *context;
  *dispatchHandle = Add(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Unregister(EFI_HANDLE dispatchHandle) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->handle.get() == dispatchHandle; });
  if (it == entries_.end()) return EFI_INVALID_PARAMETER;
  entries_.erase(it);
  return EFI_SUCCESS;
}

uint64_t SmiDispatcher::LiveHandleNumber(EFI_HANDLE handle) const {
  for (const auto &e : entries_) {
    if (e->handle.get() == handle) return *e->handle;
  }
  return 0;
}

TraceContext SmiDispatcher::ContextOf(const Entry &e) {
  TraceContext out;
  out.number = *e.handle;
  switch (e.kind) {
    case Kind::Root:
    case Kind::Guided: out.kind = TraceContextKind::RootHandler; break;
    case Kind::Software:
      out.kind = TraceContextKind::ChildHandler;
      out.value = e.sw.SwSmiInputValue;
      break;
    case Kind::Sleep:
      out.kind = TraceContextKind::SleepHandler;
      out.value = static_cast<uint64_t>(e.sx.Type);
      break;
  }
  return out;
}

EFI_STATUS SmiDispatcher::Call(const Entry &e, const void *context, void *commBuffer, UINTN *commSize) {
  EFI_SMM_HANDLER_ENTRY_POINT2 fn = e.handler;
  EFI_HANDLE handle = e.handle.get();
  TraceScope traced(trace_, trace_ != nullptr ? ContextOf(e) : TraceContext{});
  if (bracket_) bracket_(true);
  EFI_STATUS status = fn(handle, context, commBuffer, commSize);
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
    if (it == entries_.end()) continue;
    lastRoot_.push_back(Call(**it, nullptr, nullptr, nullptr));
  }
}

size_t SmiDispatcher::RaiseSmi() {
  smiCount_++;
  RunRoot();
  return lastRoot_.size();
}

EFI_STATUS SmiDispatcher::RaiseSoftwareSmi(uint8_t value, uint8_t dataPort) {
  smiCount_++;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (size_t i = 0; i < entries_.size(); i++) {
    Entry &e = *entries_[i];
    if (e.kind != Kind::Software || e.sw.SwSmiInputValue != value) continue;
    SwContext comm{0, value, dataPort};
    UINTN size = sizeof comm;
    EFI_SMM_SW_REGISTER_CONTEXT context = e.sw;
    status = Call(e, &context, &comm, &size);
    break;
  }
  RunRoot();
  return status;
}

EFI_STATUS SmiDispatcher::EnterSleepState(EFI_SLEEP_TYPE type) {
  smiCount_++;
  EFI_STATUS status = EFI_NOT_FOUND;
  std::vector<EFI_HANDLE> handles;
  for (auto &e : entries_) {
    if (e->kind == Kind::Sleep && e->sx.Type == type && e->sx.Phase == SxEntry) handles.push_back(e->handle.get());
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

size_t SmiDispatcher::PlatformRootHandlerCount() const {
  return std::count_if(entries_.begin(), entries_.end(),
                       [](const auto &e) { return e->kind == Kind::Root && e->platform; });
}

bool SmiDispatcher::HasSoftwareHandler(uint64_t value) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto &e) { return e->kind == Kind::Software && e->sw.SwSmiInputValue == value; });
}

size_t SmiDispatcher::SleepHandlerCount(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase) const {
  return std::count_if(entries_.begin(), entries_.end(), [&](const auto &e) {
    return e->kind == Kind::Sleep && e->sx.Type == type && e->sx.Phase == phase;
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
