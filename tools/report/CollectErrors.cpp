// Samples of the error hardware over a run, with the overflows and tags of each error SMI.
#include "driver/platform/RasRegisters.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

void ErrorTimeline::Take(session::Session &session, const std::string &step, size_t stepNumber,
                         const std::string &stepLabel) {
  // A new boot number means a new machine whose clock starts over. If the last sample stood at 500
  // us and the new clock reads 20, this sample gets 520. The seen count goes back to 0 because
  // records are counted per boot.
  if (session.BootNumber() != boot_) {
    clockOffset_ = lastTime_;
    recordsSeen_ = 0;
    boot_ = session.BootNumber();
  }
  ErrorSample sample;
  sample.timeUs = lastTime_ = clockOffset_ + session.Emu().Clock().NowMicroseconds();
  sample.boot = boot_;
  sample.step = step;
  sample.stepNumber = stepNumber;
  sample.stepLabel = stepLabel;
  sample.ranks = CollectRanks(session);
  const std::vector<emu::ErrorSmiRecord> &records = session.ErrorSmis();
  // Records before recordsSeen_ went into earlier samples, so no SMI is reported twice.
  for (size_t i = recordsSeen_; i < records.size(); i++) {
    for (const emu::NodeHandling &node : records[i].nodes) {
      for (const emu::OverflowSeen &seen : node.overflows) {
        sample.events.push_back({ErrorEvent::Kind::Overflow, records[i].smi, node.node, seen.channel, seen.rank, 0});
      }
      for (const emu::TagWrite &tag : node.tags) {
        // The device comes from the tag's value after the write; an overflow event carries 0
        // there, which names no device.
        sample.events.push_back({ErrorEvent::Kind::Tag, records[i].smi, node.node, tag.channel, tag.rank,
                                 uint8_t(tag.after & DEVICE_TAG_DEVICE_MASK)});
      }
    }
  }
  recordsSeen_ = records.size();
  samples_.push_back(std::move(sample));
}

}  // namespace orvik::tool::report
