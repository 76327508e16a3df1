// Collecting the report's records from a booted platform. Each function reads (or, where it
// says so, drives) the emulator and returns a plain record of tools/report/ReportData.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/ServiceTable.h"
#include "emulator/Emulator.h"
#include "tools/report/ReportData.h"

namespace orvik::tool::report {

// The address map memory initialisation programmed, the hole below 4 GB as a range of its own.
AddressBand CollectAddressBand(const emu::PlatformModel &Model);

// The first Bytes of every range (not the hole), or Bytes from At in the range holding it, one
// 64-byte line at a time, through the driver's forward translation (service slot 35).
std::vector<InterleaveStrip> CollectStrips(RAS_SERVICE_TABLE &Table, const AddressBand &Band, uint64_t Bytes,
                                           std::optional<uint64_t> At = std::nullopt);

// Every present logical rank of every enabled channel, as the registers hold it now.
std::vector<RankState> CollectRanks(emu::Emulator &Emu);

// Samples of the ranks over a run: Take() after each step records every rank and what the
// error handler did since the sample before. A run may go on on a new machine (a reboot):
// Boot says which, and the new machine's clock continues where the old one's stopped.
class ErrorTimeline {
 public:
  void Take(emu::Emulator &Emu, unsigned Boot, const std::string &Step);
  const std::vector<ErrorSample> &Samples() const { return samples_; }

 private:
  unsigned boot_ = 0;
  uint64_t clockOffset_ = 0, lastTime_ = 0;
  size_t recordsSeen_ = 0;
  std::vector<ErrorSample> samples_;
};

// Drives the maintenance engines: starts those the platform left stopped (as boot firmware
// starts its patrol), then raises engine-done SMIs until every engine is back at the position
// and pass it started from, or MaxSmis.
PatrolWalk WalkPatrol(emu::Emulator &Emu, unsigned MaxSmis = 480);

// Enters S3 and compares the saved memory configuration before and after the refresh.
SavedConfig EnterS3AndCompare(emu::Emulator &Emu);

}  // namespace orvik::tool::report
