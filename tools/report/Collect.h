// Collecting the report's records from one session: each function reads (or, where it says
// so, drives) the booted platform through the session and returns a plain record of
// tools/report/ReportData.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/session/Session.h"
#include "tools/report/ReportData.h"

namespace orvik::tool::report {

// The address map memory initialisation programmed, the hole below 4 GB as a range of its own.
AddressBand CollectAddressBand(const emu::PlatformModel &model);

// The first Bytes of every range (not the hole), or Bytes from At in the range holding it, one
// 64-byte line at a time, through the driver's forward translation.
std::vector<InterleaveStrip> CollectStrips(session::Session &session, const AddressBand &band, uint64_t bytes,
                                           std::optional<uint64_t> at = std::nullopt);

// Every present logical rank of every enabled channel, as the registers hold it now.
std::vector<RankState> CollectRanks(session::Session &session);

// Samples of the ranks over a run: Take() after each step records every rank and what the
// error handler did since the sample before. After a reboot the new machine's clock continues
// where the old one's stopped.
class ErrorTimeline {
 public:
  void Take(session::Session &session, const std::string &step, size_t stepNumber = 0,
            const std::string &stepLabel = "boot");
  const std::vector<ErrorSample> &Samples() const { return samples_; }

 private:
  unsigned boot_ = 0;
  uint64_t clockOffset_ = 0, lastTime_ = 0;
  size_t recordsSeen_ = 0;
  std::vector<ErrorSample> samples_;
};

// Drives the maintenance engines: starts those the platform left stopped (as boot firmware
// starts its patrol), then raises engine-done SMIs until every engine is back at work at the
// position and pass it started from, or MaxSmis.
PatrolWalk WalkPatrol(session::Session &session, unsigned maxSmis = 480);

// Enters S3, compares the saved memory configuration before and after the refresh, then boots
// the next machine on the same variables and says what it read back.
SavedConfig EnterS3AndReboot(session::Session &session);

// A step's trace (the events a scenario step kept, and how many more it made) as the rows of its table.
void CollectStepTrace(const std::vector<emu::TraceEvent> &events, uint64_t dropped, ScenarioStep &step);

}  // namespace orvik::tool::report
