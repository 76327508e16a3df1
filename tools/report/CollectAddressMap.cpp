// The address band and the interleave strips.
#include <algorithm>

#include "emulator/EfiStatusName.h"
#include "emulator/hw/DecoderRegisters.h"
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

std::vector<InterleaveStrip> CollectStrips(RAS_SERVICE_TABLE &Table, const AddressBand &Band, uint64_t Bytes) {
  std::vector<InterleaveStrip> Strips;
  for (size_t Index = 0; Index < Band.ranges.size(); Index++) {
    const BandRange &Range = Band.ranges[Index];
    if (Range.hole) continue;
    InterleaveStrip Strip;
    Strip.range = Index;
    Strip.base = Range.base;
    const uint64_t End = std::min(Range.end, Range.base + Bytes);
    for (uint64_t Address = Range.base; Address < End; Address += 64) {
      StripLine Line;
      Line.address = Address;
      UINT32 Row = 0, Column = 0;
      UINT8 Bank = 0, BankGroup = 0, ChipId = 0;
      EFI_STATUS Status = Table.TranslateSystemAddress(Address, &Line.socket, &Line.mc, &Line.channel, &Line.dimm,
                                                       &Line.rank, &Row, &Column, &Bank, &BankGroup, &ChipId);
      Line.ok = !EFI_ERROR(Status);
      Line.status = emu::EfiStatusName(Status);
      if (Line.ok) {
        Line.node = uint8_t(Line.socket * 2 + Line.mc);
      }
      Strip.lines.push_back(Line);
    }
    Strips.push_back(std::move(Strip));
  }
  return Strips;
}

}  // namespace orvik::tool::report
