// The address band and the interleave strips.
#include <algorithm>

#include "emulator/host/EfiStatusName.h"
#include "emulator/model/AddressMap.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

AddressBand CollectAddressBand(const emu::PlatformModel &model) {
  const emu::AddressMap map = emu::BuildAddressMap(model);
  AddressBand band;
  band.lowMemoryTop = map.lowMemoryTop;
  band.top = map.top;
  uint64_t next = 0;
  for (const emu::RangePlan &plan : map.ranges) {
    // Ranges follow each other but for the hole below 4 GB.
    if (plan.base > next) band.ranges.push_back({next, plan.base, true, 0, {}, {}, 0, false});
    band.ranges.push_back(
        {plan.base, plan.end, false, plan.region, plan.targets, plan.channels, 1u << plan.granularityShift, plan.hash});
    next = plan.end;
  }
  return band;
}

namespace {

// Lines is counted, not an end address, so a strip at the very top of the address space ends.
InterleaveStrip Strip(session::Session &session, size_t range, uint64_t start, uint64_t lines) {
  InterleaveStrip strip;
  strip.range = range;
  strip.base = start;
  for (uint64_t index = 0; index < lines; index++) {
    const session::TranslationRecord where = session.Translate(start + index * 64);
    StripLine line;
    line.address = start + index * 64;
    line.ok = !EFI_ERROR(where.status);
    line.status = emu::EfiStatusName(where.status);
    line.socket = where.location.socket;
    line.mc = where.location.mc;
    line.channel = where.location.channel;
    line.dimm = where.location.dimm;
    line.rank = where.location.rank;
    if (line.ok) line.node = emu::NodeOf(line.socket, line.mc);
    strip.lines.push_back(line);
  }
  return strip;
}

}  // namespace

std::vector<InterleaveStrip> CollectStrips(session::Session &session, const AddressBand &band, uint64_t bytes,
                                           std::optional<uint64_t> at) {
  std::vector<InterleaveStrip> strips;
  for (size_t index = 0; index < band.ranges.size(); index++) {
    const BandRange &range = band.ranges[index];
    if (at) {
      if (*at < range.base || *at >= range.end) continue;
      strips.push_back(Strip(session, index, *at & ~uint64_t(63), bytes / 64));
      return strips;
    }
    if (!range.hole) strips.push_back(Strip(session, index, range.base, std::min(range.end - range.base, bytes) / 64));
  }
  // Past the top of memory: the strip shows what translation answers there.
  if (at) {
    const uint64_t start = *at & ~uint64_t(63);
    strips.push_back(Strip(session, band.ranges.size(), start, std::min(bytes / 64, (UINT64_MAX - start) / 64 + 1)));
  }
  return strips;
}

}  // namespace orvik::tool::report
