// The access trace: every call the driver makes into the platform (registers, I/O ports,
// variables, SMI registration, protocol look-ups, the SMRAM pool), in order, with the context it
// came from (the entry point, a service slot, an SMI handler). One trace follows a session
// across its machines, so sequence numbers keep counting over a reboot.
//
// Nothing is recorded unless an emulator is given a trace (EmulatorOptions::trace); without one
// every hook is a null test. Events carry no host address, so the firmware image and the linked
// driver give the same trace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The bench builds the CSR-access service a second time with the hooks compiled out (0), as the
// baseline for what the hooks cost when no trace is attached.
#ifndef ORVIK_TRACE_HOOKS
#define ORVIK_TRACE_HOOKS 1
#endif

namespace orvik::emu {

enum class TraceKind : uint8_t {
  CsrRead,
  CsrWrite,
  IoRead,
  IoWrite,
  VariableGet,
  VariableSet,
  VariableDelete,
  SmiRegister,
  SmiUnregister,
  ProtocolLookup,
  PoolAllocate,
  PoolFree,
};
// "csrRead", "csrWrite", "ioRead", ...: the kind as traces and scenarios spell it.
const char *TraceKindName(TraceKind kind);

enum class TraceContextKind : uint8_t { Platform, EntryPoint, Service, RootHandler, ChildHandler, SleepHandler };
// "platform", "entry", "service", "root", "child", "sleep".
const char *TraceContextKindName(TraceContextKind kind);

struct TraceContext {
  TraceContextKind kind = TraceContextKind::Platform;
  // Service: the slot's word in the published table; handlers: their dispatch handle number.
  uint64_t number = 0;
  // Child handler: its software-SMI value; sleep handler: its sleep type (3 for S3).
  uint64_t value = 0;
};

struct TraceEvent {
  uint64_t sequence = 0;  // 1-based over the whole trace
  uint64_t timeUs = 0;    // the virtual clock of the machine that made the access
  uint64_t boot = 1;      // which machine of the session (a reboot counts up)
  TraceKind kind = TraceKind::CsrRead;
  TraceContext context;
  TraceContext within;            // the entry point or SMI handler a service call came from (Platform: none)
  uint8_t node = 0, channel = 0;  // CSR; channel 0xFF: the node or socket level
  uint32_t csr = 0;
  bool sample = false;  // read through the socket sampling path
  bool smm = false;     // protocol look-up, pool: the SMM database or SMRAM pool (else the boot-time one)
  uint16_t port = 0;    // I/O
  uint64_t value = 0;   // CSR or I/O value; variable data size; pool size
  uint64_t old = 0;     // CSR write: the stored value it replaced
  std::string name;     // variable name; protocol or handler-type GUID; SMI handler kind
  std::string guid;     // variable vendor GUID
  uint32_t attributes = 0;
  uint64_t handle = 0;  // SMI registration: dispatch handle number; pool: allocation number
  uint64_t status = 0;  // what the service returned (EFI_STATUS)
  bool fault = false;   // the call was refused by a service fault, the status being the fault's
};

class AccessTrace {
 public:
  using Sink = std::function<void(const TraceEvent &)>;

  // Every event goes to every sink, as it happens.
  void AddSink(Sink sink) { sinks_.push_back(std::move(sink)); }
  // Events are also kept in memory from now on (at most Limit of them until taken; the rest are
  // only counted), or no longer.
  void Keep(bool keep, size_t limit = SIZE_MAX) {
    keep_ = keep;
    keepLimit_ = limit;
  }
  std::vector<TraceEvent> TakeKept();
  // Events past the limit since the last TakeKept.
  uint64_t Dropped() const { return dropped_; }
  uint64_t Count() const { return sequence_; }

  // Numbers Event, stamps its context and hands it on.
  void Record(TraceEvent event);

  void Push(const TraceContext &context) { contexts_.push_back(context); }
  void Pop() {
    if (!contexts_.empty()) contexts_.pop_back();
  }
  TraceContext Current() const { return contexts_.empty() ? TraceContext{} : contexts_.back(); }
  // A machine starts recording here: the first of the session, or the next one after a reboot
  // (its contexts start empty).
  void MachineStarts() {
    boot_++;
    contexts_.clear();
  }
  uint64_t Boot() const { return boot_; }

 private:
  std::vector<Sink> sinks_;
  std::vector<TraceContext> contexts_;
  std::vector<TraceEvent> kept_;
  bool keep_ = false;
  size_t keepLimit_ = SIZE_MAX;
  uint64_t dropped_ = 0;
  uint64_t sequence_ = 0;
  uint64_t boot_ = 0;
};

// Marks the accesses made while it lives with Context; nothing when Trace is null.
class TraceScope {
 public:
  TraceScope(AccessTrace *trace, const TraceContext &context) : trace_(trace) {
    if (trace_ != nullptr) trace_->Push(context);
  }
  ~TraceScope() {
    if (trace_ != nullptr) trace_->Pop();
  }
  TraceScope(const TraceScope &) = delete;
  TraceScope &operator=(const TraceScope &) = delete;

 private:
  AccessTrace *trace_;
};

}  // namespace orvik::emu
