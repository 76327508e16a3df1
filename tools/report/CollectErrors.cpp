// Samples of the error hardware over a run, with the overflows and tags of each error SMI.
#include "driver/platform/RasRegisters.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

void ErrorTimeline::Take(session::Session &Session, const std::string &Step) {
  if (Session.BootNumber() != boot_) {
    clockOffset_ = lastTime_;
    recordsSeen_ = 0;
    boot_ = Session.BootNumber();
  }
  ErrorSample Sample;
  Sample.timeUs = lastTime_ = clockOffset_ + Session.Emu().Clock().NowMicroseconds();
  Sample.boot = boot_;
  Sample.step = Step;
  Sample.ranks = CollectRanks(Session);
  const std::vector<emu::ErrorSmiRecord> &Records = Session.ErrorSmis();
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
  samples_.push_back(std::move(Sample));
}

}  // namespace orvik::tool::report
