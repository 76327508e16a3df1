// Every published slot with the arguments a careless SMM caller passes: any node, channel, mode,
// CSR address and value, records in SMRAM, outside it or null, several calls per input on one
// machine. After each call the slots' own promises hold (a refused node query, tag request or
// overflow check writes nothing; the two node queries agree; a node above 7 gets no failed
// device); after each input no canary is damaged, no block is left behind and no host fault was
// met, and the registers and the driver's state go back to the boot's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "emulator/BootSnapshot.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"

namespace {

using orvik::session::RecordPlace;
using orvik::session::ServiceCallRecord;

struct Platform {
  orvik::session::Session *session;
  orvik::emu::BootSnapshot *snapshot;
};

Platform &Booted() {
  static Platform p = [] {
    Platform b;
    // Held for the process's life, so the leak checker at exit sees it still reachable.
    b.session = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    b.session->BootOrFail();
    b.session->Emu().Registers().SetLogEnabled(false);  // millions of runs: the log would only grow
    b.snapshot = new orvik::emu::BootSnapshot(b.session->Emu());
    return b;
  }();
  return p;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Untouched(const ServiceCallRecord &r) {
  for (const auto &o : r.outputs) {
    if (o.before != o.after) return false;
  }
  return true;
}

void CheckPromises(orvik::session::Session &s, const orvik::session::ServiceCallRequest &request,
                   const ServiceCallRecord &r) {
  switch (r.word) {
    case RAS_SERVICE_WORD(IsNodeEnabled):
    case RAS_SERVICE_WORD(GetNodeEnabled): {
      orvik::session::ServiceCallRequest other = request;
      other.word = r.word == RAS_SERVICE_WORD(IsNodeEnabled) ? RAS_SERVICE_WORD(GetNodeEnabled)
                                                             : RAS_SERVICE_WORD(IsNodeEnabled);
      const ServiceCallRecord twin = s.Call(other);
      Require(twin.result == r.result && twin.outputs[0].after == r.outputs[0].after);
      [[fallthrough]];
    }
    case RAS_SERVICE_WORD(RequestDeviceTag):
    case RAS_SERVICE_WORD(CheckRankErrorOverflow):
      if (EFI_ERROR(r.result)) Require(Untouched(r));
      break;
    case RAS_SERVICE_WORD(GetLastFailedDevice):
      if (r.values[0].value >= RAS_MAX_NODE_COUNT) Require(Untouched(r));
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Platform &p = Booted();
  orvik::session::Session &s = *p.session;
  FuzzedDataProvider in(data, size);
  const auto &slots = orvik::session::CallableSlots();
  for (unsigned calls = 0; calls < 8 && in.remaining_bytes() > 0; calls++) {
    const orvik::session::ServiceSlot &slot = slots[in.ConsumeIntegralInRange<size_t>(0, slots.size() - 1)];
    orvik::session::ServiceCallRequest request;
    request.word = slot.word;
    request.records = in.ConsumeBool() ? RecordPlace::Outside : RecordPlace::Smram;
    for (const orvik::session::ServiceArgument &a : slot.arguments) {
      orvik::session::CallArgument given;
      if (orvik::session::IsPointer(a.kind)) {
        const uint8_t how = in.ConsumeIntegral<uint8_t>();
        if ((how & 3) == 1) given.place = RecordPlace::Null;
        if ((how & 3) == 2) given.place = RecordPlace::Outside;
        if ((how & 4) != 0 && given.place != RecordPlace::Null)
          given.value = in.ConsumeIntegralInRange<uint64_t>(0, orvik::session::ArgumentMax(a.kind));
      } else if (in.ConsumeBool() || !a.fallback) {
        given.value = in.ConsumeIntegralInRange<uint64_t>(0, orvik::session::ArgumentMax(a.kind));
      } else {
        continue;  // its default
      }
      request.arguments[a.name] = given;
    }
    CheckPromises(s, request, s.Call(request));
  }
  Require(p.snapshot->PoolAsTaken());
  Require(orvik::emu::TakeHostFaults().empty());
  p.snapshot->Restore();
  return 0;
}
