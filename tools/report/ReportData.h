// What `report --html` draws: plain records collected from one booted platform, then handed
// to the section writers. Nothing here knows HTML; nothing in the writers touches the emulator.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/model/PlatformModel.h"

namespace orvik::tool::report {

// One stretch of the system address space: a decoded range, or the hole below 4 GB.
struct BandRange {
  uint64_t base = 0;
  uint64_t end = 0;  // exclusive
  bool hole = false;
  size_t region = 0;              // layout region the range belongs to (not for the hole)
  std::vector<uint8_t> targets;   // nodes, by interleave position
  std::vector<uint8_t> channels;  // node-local channels, by channel slot
  uint32_t granularity = 64;      // bytes
  bool hash = false;
};

struct AddressBand {
  uint64_t lowMemoryTop = 0;
  uint64_t top = 0;
  std::vector<BandRange> ranges;  // in address order, the hole included
};

// Where the driver's forward translation put one 64-byte line.
struct StripLine {
  uint64_t address = 0;
  bool ok = false;
  std::string status;  // EFI status name
  uint8_t node = 0xFF, socket = 0xFF, mc = 0xFF, channel = 0xFF, dimm = 0xFF, rank = 0xFF;
};

struct InterleaveStrip {
  size_t range = 0;  // index into AddressBand::ranges
  uint64_t base = 0;
  std::vector<StripLine> lines;
};

// One logical rank of a channel as the hardware holds it.
struct RankState {
  uint8_t node = 0, channel = 0, logical = 0;
  uint8_t dimm = 0, rankInDimm = 0;
  uint32_t counter = 0;
  uint32_t threshold = 0;
  bool overflow = false;  // RANK_OVERFLOW_STATUS bit
  bool tagged = false;    // DEVICE_TAG enable bit
  uint8_t device = 0;     // DEVICE_TAG device position
};

// What the SMM error handler saw or did on one rank at an error SMI.
struct ErrorEvent {
  enum class Kind { Overflow, Tag };
  Kind kind = Kind::Overflow;
  uint64_t smi = 0;  // the dispatcher's SMI number
  uint8_t node = 0, channel = 0, logical = 0;
  uint8_t device = 0;  // Tag: the device position written
};

// The ranks at one moment of the run, and the error SMIs since the sample before.
struct ErrorSample {
  uint64_t timeUs = 0;  // run time: a reboot's machine continues the clock of the one before
  unsigned boot = 1;
  std::string step;              // what the run did just before the sample
  size_t stepNumber = 0;         // the scenario step it follows (0: the boot)
  std::string stepLabel;         // that step's label, or its kind when it has none
  std::vector<RankState> ranks;  // every present rank
  std::vector<ErrorEvent> events;
};

// One rank the maintenance engine finished, and the pass it was walked under.
struct PatrolVisit {
  unsigned smi = 0;  // 1-based SMI of the walk at which it finished
  uint8_t node = 0, channel = 0;
  uint8_t engineRank = 0;  // DIMM x 4 + rank-in-DIMM
  char pass = '-';         // 'A', 'B', 'C' (restore), '-' before any pass ran
};

struct PatrolWalk {
  std::vector<uint64_t> smiTimeUs;  // virtual time of each SMI of the walk
  std::vector<PatrolVisit> visits;
  bool complete = false;  // the walk came back to where it started
  std::string note;       // why there is no walk, or why it stopped
};

struct ChunkSizes {
  std::string name;
  size_t storedBefore = 0, uncompressedBefore = 0;
  size_t storedAfter = 0, uncompressedAfter = 0;
  bool before = false, after = false;  // the chunk existed then
};

struct SavedConfig {
  std::vector<ChunkSizes> chunks;
  std::string readBefore, sleepStatus, readAfter;  // EFI status names
  bool haveBefore = false, haveAfter = false;
  uint16_t crcStoredBefore = 0, crcRecomputedBefore = 0;
  uint16_t crcStoredAfter = 0, crcRecomputedAfter = 0;
  size_t changedFields = 0;
  // The next boot on the same variables: what its memory initialisation read back.
  bool haveNextBoot = false;
  std::string nextBootEntry, nextBootRead;  // EFI status names
  bool nextBootCrcValid = false, nextBootSame = false;
};

// One access of the driver during a step, as the trace records it, in words.
struct TraceRow {
  uint64_t sequence = 0, timeUs = 0;
  std::string kind;     // "csrWrite"
  std::string place;    // "node 0 channel 1", "port 0x0070", "variable MemoryConfig0"
  std::string target;   // the register's name (its address when the map has none), or what was asked
  std::string value;    // value read or written, size, status
  std::string old;      // a write: the value it replaced
  std::string context;  // "RequestDeviceTag (slot 41) in root handler 1"
};
// A step's table shows at most this many accesses; the trace file has them all.
inline constexpr size_t kReportTraceRows = 1000;

// One step of a scenario as it ran.
struct ScenarioStep {
  size_t number = 0;
  std::string kind, label, summary;
  size_t checks = 0, failed = 0;
  std::vector<TraceRow> trace;  // the first kReportTraceRows accesses
  size_t accesses = 0;          // all of them
};

struct ReportData {
  emu::PlatformModel model;
  std::string platformLabel;  // file or "built-in default platform"
  std::string driverLabel;    // the image or the linked library
  std::string bootStatus;
  std::string scenarioLabel;  // empty: a plain run on the platform
  std::vector<ScenarioStep> steps;
  // As `scenario` counts them: steps of the file (as far as they ran), every expectation.
  size_t scenarioSteps = 0, scenarioChecks = 0, scenarioFailed = 0;
  bool scenarioStopped = false;
  AddressBand band;
  std::vector<InterleaveStrip> strips;
  uint64_t stripBytes = 0;
  std::optional<uint64_t> stripAt;  // the one strip's start, when chosen
  PatrolWalk patrol;
  std::vector<ErrorSample> errors;  // empty: nothing injected
  std::vector<RankState> ranksAfter;
  SavedConfig saved;
};

}  // namespace orvik::tool::report
