/*
 * Stamps each event with its number, boot and context, passes it to the sinks, and optionally
 * keeps it in memory up to a limit. Contexts form a stack that callers push and pop around their
 * work, so an event is described by what is on the stack when Record runs.
 */
#include "emulator/firmware/AccessTrace.h"

namespace orvik::emu {

const char *TraceKindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::CsrRead: return "csrRead";
    case TraceKind::CsrWrite: return "csrWrite";
    case TraceKind::IoRead: return "ioRead";
    case TraceKind::IoWrite: return "ioWrite";
    case TraceKind::VariableGet: return "variableGet";
    case TraceKind::VariableSet: return "variableSet";
    case TraceKind::VariableDelete: return "variableDelete";
    case TraceKind::SmiRegister: return "smiRegister";
    case TraceKind::SmiUnregister: return "smiUnregister";
    case TraceKind::ProtocolLookup: return "protocolLookup";
    case TraceKind::PoolAllocate: return "poolAllocate";
    case TraceKind::PoolFree: return "poolFree";
  }
  return "";
}

const char *TraceContextKindName(TraceContextKind kind) {
  switch (kind) {
    case TraceContextKind::Platform: return "platform";
    case TraceContextKind::EntryPoint: return "entry";
    case TraceContextKind::Service: return "service";
    case TraceContextKind::RootHandler: return "root";
    case TraceContextKind::ChildHandler: return "child";
    case TraceContextKind::SleepHandler: return "sleep";
  }
  return "";
}

// Also restarts the dropped count; sequence numbers carry on.
std::vector<TraceEvent> AccessTrace::TakeKept() {
  std::vector<TraceEvent> out;
  out.swap(kept_);
  dropped_ = 0;
  return out;
}

void AccessTrace::Record(TraceEvent event) {
  event.sequence = ++sequence_;
  event.boot = boot_;
  event.context = Current();
  // With an entry point and a service on the stack, context is the service and within the entry
  // point. A lone context leaves within at its default.
  if (contexts_.size() > 1) event.within = contexts_.front();
  // Sinks run before the move below empties the event, and get it even when the kept list is full.
  for (const Sink &sink : sinks_) sink(event);
  if (!keep_) return;
  if (kept_.size() < keepLimit_) {
    kept_.push_back(std::move(event));
  } else {
    dropped_++;
  }
}

}  // namespace orvik::emu
