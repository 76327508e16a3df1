// Section 2: addresses spread over the memory map, forward through slot 35 and back through
// slot 36, each checked against where the layout put it; one address outside memory.
#include <algorithm>
#include <set>

#include "emulator/model/AddressMap.h"
#include "tools/RecordJson.h"
#include "tools/batch/RecordFormat.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// A few line addresses in every decoded range: its start, middle and last line.
std::vector<uint64_t> SampleAddresses(const emu::AddressMap &map) {
  // The set sorts the picks and drops duplicates, which occur when a short range has its start and
  // last line in common.
  std::set<uint64_t> picked;
  for (const auto &range : map.ranges) {
    // Skipping empty and inverted ranges also keeps the size computed below from wrapping.
    if (range.end <= range.base) continue;
    // range.end is exclusive, so the last byte is end - 1, rounded down to its 64-byte line: an
    // end of 0x80000000 gives 0x7FFFFFC0.
    uint64_t last = (range.end - 1) & ~63ull;
    picked.insert(range.base & ~63ull);
    picked.insert((range.base + (range.end - range.base) / 2 + 0x1240) & ~63ull);
    picked.insert(last);
  }
  std::vector<uint64_t> out(picked.begin(), picked.end());
  // Keep the report short on large maps: an even spread of at most eight.
  if (out.size() > 8) {
    std::vector<uint64_t> spread;
    // The first and last picks are kept: with 15 addresses the indexes are 0, 2, 4 and so on up to
    // 14.
    for (size_t i = 0; i < 8; i++) spread.push_back(out[i * (out.size() - 1) / 7]);
    out = spread;
  }
  return out;
}

}  // namespace

void TranslationSection(RunContext &context, Section &out) {
  session::Session &session = context.session;
  const emu::PlatformModel &model = session.Emu().Model();
  emu::AddressMap map = emu::BuildAddressMap(model);
  out.Text() << "memory map: " << map.ranges.size() << " decoded ranges, top of memory " << Hex(map.top, 12)
             << ", low memory ends at " << Hex(map.lowMemoryTop, 12) << "\n";
  int roundTrips = 0, total = 0;
  for (uint64_t address : SampleAddresses(map)) {
    total++;
    session::TranslationRecord forward = session.Translate(address);
    const session::DimmLocation &f = forward.location;
    auto where = emu::LocateAddress(model, map, address);
    out.Text() << "  " << Hex(address, 12) << " -> " << EfiStatusName(forward.status) << "  " << batch::LocationText(f)
               << "\n";
    nlohmann::ordered_json step = TranslationJson(forward, Hex(address, 12));
    bool forwardOk = out.Expect(forward.status == EFI_SUCCESS, "translate " + Hex(address, 12));
    if (where && forwardOk) {
      bool same = emu::NodeOf(f.socket, f.mc) == where->node && f.channel == where->channel && f.dimm == where->dimm &&
                  f.rank == where->rank;
      out.Expect(same, Hex(address, 12) + " lands where the layout put it");
    }
    if (!forwardOk) {
      out.Step(step);
      continue;
    }
    session::TranslationRecord reverse = session.Reverse(f);
    const EFI_STATUS r = reverse.status;
    const uint64_t back = reverse.address;
    out.Text() << "      back -> " << EfiStatusName(r) << "  " << Hex(back, 12) << "\n";
    step["reverse"] = {{"status", EfiStatusName(r)}, {"address", back}};
    out.Step(step);
    if (out.Expect(r == EFI_SUCCESS && back == (address & ~63ull), "round trip of " + Hex(address, 12))) roundTrips++;
  }
  uint64_t outside = ((map.top + (1ull << 26) - 1) >> 26) << 26;
  session::TranslationRecord o = session.Translate(outside);
  out.Text() << "  " << Hex(outside, 12) << " (outside memory) -> " << EfiStatusName(o.status) << "\n";
  out.Step(TranslationJson(o, Hex(outside, 12)));
  out.Expect(o.status == EFI_INVALID_PARAMETER, "an address outside memory is refused");
  out.Summary(std::to_string(roundTrips) + "/" + std::to_string(total) +
              " addresses translated both ways, outside address " + EfiStatusName(o.status));
}

}  // namespace orvik::tool::run
