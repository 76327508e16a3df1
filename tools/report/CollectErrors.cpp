// Samples of the error hardware over a run, with the overflows and tags of each error SMI.
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/ErrorHandlerClient.h"
#include "emulator/hw/RankErrorHardware.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

void ErrorTimeline::Take(emu::Emulator &Emu, unsigned Boot, const std::string &Step) {
  if (Boot != boot_) {
    clockOffset_ = lastTime_;
    recordsSeen_ = 0;
    boot_ = Boot;
  }
  ErrorSample Sample;
  Sample.timeUs = lastTime_ = clockOffset_ + Emu.Clock().NowMicroseconds();
  Sample.boot = Boot;
  Sample.step = Step;
  Sample.ranks = CollectRanks(Emu);
  emu::RankErrorHardware *Hardware = emu::RankErrorHardwareOf(Emu);
  if (Hardware != nullptr) {
    const std::vector<emu::ErrorSmiRecord> &Records = Hardware->Client().Records();
    for (size_t I = recordsSeen_; I < Records.size(); I++) {
      for (const emu::NodeHandling &Node : Records[I].nodes) {
        for (const emu::OverflowSeen &Seen : Node.overflows) {
          Sample.events.push_back({ErrorEvent::Kind::Overflow, Records[I].smi, Node.node, Seen.channel, Seen.rank, 0});
        }
        for (const emu::TagWrite &Tag : Node.tags) {
          Sample.events.push_back({ErrorEvent::Kind::Tag, Records[I].smi, Node.node, Tag.channel, Tag.rank,
                                   uint8_t(Tag.after & DEVICE_TAG_DEVICE_MASK)});
        }
      }
    }
    recordsSeen_ = Records.size();
  }
  samples_.push_back(std::move(Sample));
}

}  // namespace orvik::tool::report
