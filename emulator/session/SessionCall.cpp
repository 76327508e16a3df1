// Any slot of the published table, called as an SMM caller calls it: arguments by name, the
// records its pointers point to laid out where the request says.
#include <cstring>
#include <memory>

#include "emulator/firmware/GuardedBuffer.h"
#include "emulator/host/ServiceWordName.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// The records of one call: SMRAM pool blocks of the caller's or guarded memory outside SMRAM,
// both ending right before a canary or a guard page, so a slot writing past an output is caught.
class CallerRecords {
 public:
  explicit CallerRecords(emu::SmramPool &pool) : pool_(pool) {}
  ~CallerRecords() {
    for (void *block : smram_) pool_.FreeForCaller(block);
  }
  CallerRecords(const CallerRecords &) = delete;
  CallerRecords &operator=(const CallerRecords &) = delete;

  void *Lay(RecordPlace place, size_t bytes, uint64_t content) {
    void *record = nullptr;
    if (place == RecordPlace::Null) return nullptr;
    if (place == RecordPlace::Smram) {
      if (EFI_ERROR(pool_.AllocateForCaller(bytes, &record)))
        throw SessionError("call: the SMRAM pool has no room for the call's records");
      smram_.push_back(record);
    } else {
      outside_.push_back(std::make_unique<emu::GuardedBuffer>(bytes));
      record = outside_.back()->data();
    }
    std::memcpy(record, &content, bytes);  // x86-64: the low bytes first
    return record;
  }

 private:
  emu::SmramPool &pool_;
  std::vector<void *> smram_;
  std::vector<std::unique_ptr<emu::GuardedBuffer>> outside_;
};

uint64_t StaleContent(size_t bytes) {
  uint64_t content = 0;
  std::memset(&content, kStaleRecordByte, bytes);
  return content;
}

uint64_t ReadRecord(const void *record, size_t bytes) {
  uint64_t content = 0;
  if (record != nullptr) std::memcpy(&content, record, bytes);
  return content;
}

// The slot at Word with the arguments in the order ServiceCalls.cpp lists them.
uint64_t Invoke(const RAS_SERVICE_TABLE &t, size_t word, const std::vector<uint64_t> &a) {
  auto u8 = [&a](size_t i) { return static_cast<UINT8>(a[i]); };
  auto u32 = [&a](size_t i) { return static_cast<UINT32>(a[i]); };
  auto p8 = [&a](size_t i) { return reinterpret_cast<UINT8 *>(a[i]); };
  auto p32 = [&a](size_t i) { return reinterpret_cast<UINT32 *>(a[i]); };
  switch (word) {
    case RAS_SERVICE_WORD(GetCsrAddress): return t.GetCsrAddress(u8(0), u8(1), u32(2));
    case RAS_SERVICE_WORD(RasReadCsr): return t.RasReadCsr(u8(0), u8(1), u32(2));
    case RAS_SERVICE_WORD(RasWriteCsr): return t.RasWriteCsr(u8(0), u8(1), u32(2), u32(3));
    case RAS_SERVICE_WORD(ReservedService24): return t.ReservedService24(u8(0), u32(1));
    case RAS_SERVICE_WORD(ReservedService25): t.ReservedService25(u8(0), u32(1), u32(2)); return 0;
    case RAS_SERVICE_WORD(IsNodeEnabled): return t.IsNodeEnabled(u8(0), p8(1));
    case RAS_SERVICE_WORD(ReservedService28): return t.ReservedService28(u8(0));
    case RAS_SERVICE_WORD(ResumeMaintenanceEngine): return t.ResumeMaintenanceEngine(u8(0));
    case RAS_SERVICE_WORD(SuspendMaintenanceEngine): return t.SuspendMaintenanceEngine(u8(0));
    case RAS_SERVICE_WORD(GetNodeEnabled): return t.GetNodeEnabled(u8(0), p8(1));
    case RAS_SERVICE_WORD(TranslateSystemAddress):
      return t.TranslateSystemAddress(a[0], p8(1), p8(2), p8(3), p8(4), p8(5), p32(6), p32(7), p8(8), p8(9), p8(10));
    case RAS_SERVICE_WORD(TranslateDimmAddress):
      return t.TranslateDimmAddress(u8(0), u8(1), u8(2), u8(3), u8(4), u32(5), u32(6), u8(7), u8(8), u8(9),
                                    reinterpret_cast<UINT64 *>(a[10]));
    case RAS_SERVICE_WORD(InitTagEligibility): return t.InitTagEligibility();
    case RAS_SERVICE_WORD(RequestDeviceTag): return t.RequestDeviceTag(u8(0), u32(1), p8(2));
    case RAS_SERVICE_WORD(CheckRankErrorOverflow): return t.CheckRankErrorOverflow(u8(0), u32(1), p8(2));
    case RAS_SERVICE_WORD(ScanErrorOverflow): t.ScanErrorOverflow(p32(0)); return 0;
    case RAS_SERVICE_WORD(GetOverflowNodeMask): t.GetOverflowNodeMask(p32(0)); return 0;
    case RAS_SERVICE_WORD(GetLastFailedDevice): t.GetLastFailedDevice(u8(0), p8(1), p8(2), p8(3)); return 0;
    case RAS_SERVICE_WORD(OverrideSocketCsrPair): return t.OverrideSocketCsrPair(u8(0));
    case RAS_SERVICE_WORD(RestoreSocketCsrPair): return t.RestoreSocketCsrPair(u8(0));
    default: throw SessionError("call: word " + std::to_string(word) + " has no service");
  }
}

}  // namespace

ServiceCallRecord Session::Call(const ServiceCallRequest &request) {
  if (std::string problem = CallRequestProblem(request); !problem.empty()) throw SessionError("call: " + problem);
  const RAS_SERVICE_TABLE *table = NeedTable("call");
  const ServiceSlot &slot = *CallableSlot(request.word);
  ServiceCallRecord out;
  out.word = slot.word;
  out.name = emu::ServiceWordName(slot.word);
  out.returns = slot.returns;
  if (reinterpret_cast<const uint64_t *>(table)[slot.word] == 0)
    throw SessionError("call: word " + std::to_string(slot.word) + " (" + out.name +
                       ") of the published table is null");

  CallerRecords records(emu_->Pool());
  std::vector<uint64_t> passed;
  std::vector<const void *> laid;  // each output's record, in the order of out.outputs
  for (const ServiceArgument &argument : slot.arguments) {
    auto given = request.arguments.find(argument.name);
    const CallArgument *a = given != request.arguments.end() ? &given->second : nullptr;
    if (!IsPointer(argument.kind)) {
      const uint64_t value = a != nullptr && a->value ? *a->value : argument.fallback.value_or(0);
      out.values.push_back({argument.name, value, ArgumentBytes(argument.kind), argument.hex});
      passed.push_back(value);
      continue;
    }
    ServiceCallOutput output;
    output.name = argument.name;
    output.place = a != nullptr && a->place ? *a->place : request.records;
    output.bytes = ArgumentBytes(argument.kind);
    output.hex = argument.hex;
    const uint64_t content = a != nullptr && a->value ? *a->value : StaleContent(output.bytes);
    void *record = records.Lay(output.place, output.bytes, content);
    output.before = ReadRecord(record, output.bytes);
    passed.push_back(reinterpret_cast<uint64_t>(record));
    laid.push_back(record);
    out.outputs.push_back(output);
  }
  out.result = Serve(slot.word, [&](const RAS_SERVICE_TABLE &t) { return Invoke(t, slot.word, passed); });
  for (size_t i = 0; i < out.outputs.size(); i++) out.outputs[i].after = ReadRecord(laid[i], out.outputs[i].bytes);
  return out;
}

}  // namespace orvik::session
