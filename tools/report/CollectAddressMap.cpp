// The address band and the interleave strips.
#include <algorithm>

#include "emulator/EfiStatusName.h"
#include "emulator/hw/DecoderProgramming.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

AddressBand CollectAddressBand(const emu::PlatformModel &Model) {
  const emu::AddressMap Map = emu::BuildAddressMap(Model);
  AddressBand Band;
  Band.lowMemoryTop = Map.lowMemoryTop;
  Band.top = Map.top;
  uint64_t Next = 0;
  for (const emu::RangePlan &Plan : Map.ranges) {
    // Ranges follow each other but for the hole below 4 GB.
    if (Plan.base > Next) Band.ranges.push_back({Next, Plan.base, true, 0, {}, {}, 0, false});
    Band.ranges.push_back({Plan.base, Plan.end, false, Plan.region, Plan.targets, Plan.channels,
                           1u << Plan.granularityShift, Plan.hash});
    Next = Plan.end;
  }
  return Band;
}

namespace {

// Lines is counted, not an end address, so a strip at the very top of the address space ends.
InterleaveStrip Strip(session::Session &Session, size_t Range, uint64_t Start, uint64_t Lines) {
  InterleaveStrip Strip;
  Strip.range = Range;
  Strip.base = Start;
  for (uint64_t Index = 0; Index < Lines; Index++) {
    const session::TranslationRecord Where = Session.Translate(Start + Index * 64);
    StripLine Line;
    Line.address = Start + Index * 64;
    Line.ok = !EFI_ERROR(Where.status);
    Line.status = emu::EfiStatusName(Where.status);
    Line.socket = Where.location.socket;
    Line.mc = Where.location.mc;
    Line.channel = Where.location.channel;
    Line.dimm = Where.location.dimm;
    Line.rank = Where.location.rank;
    if (Line.ok) Line.node = uint8_t(Line.socket * 2 + Line.mc);
    Strip.lines.push_back(Line);
  }
  return Strip;
}

}  // namespace

std::vector<InterleaveStrip> CollectStrips(session::Session &Session, const AddressBand &Band, uint64_t Bytes,
                                           std::optional<uint64_t> At) {
  std::vector<InterleaveStrip> Strips;
  for (size_t Index = 0; Index < Band.ranges.size(); Index++) {
    const BandRange &Range = Band.ranges[Index];
    if (At) {
      if (*At < Range.base || *At >= Range.end) continue;
      Strips.push_back(Strip(Session, Index, *At & ~uint64_t(63), Bytes / 64));
      return Strips;
    }
    if (!Range.hole) Strips.push_back(Strip(Session, Index, Range.base, std::min(Range.end - Range.base, Bytes) / 64));
  }
  // Past the top of memory: the strip shows what translation answers there.
  if (At) {
    const uint64_t Start = *At & ~uint64_t(63);
    Strips.push_back(Strip(Session, Band.ranges.size(), Start, std::min(Bytes / 64, (UINT64_MAX - Start) / 64 + 1)));
  }
  return Strips;
}

}  // namespace orvik::tool::report
