// What each workflow of a Session did and what came back, as plain records. Numbers are as the
// hardware or the driver gave them; formatting (text, JSON) is the caller's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/base/Base.h"
#include "emulator/firmware/IoPorts.h"
#include "emulator/firmware/ServiceFaults.h"
#include "emulator/hw/ErrorHandlerClient.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/MemoryConfigVariables.h"

namespace orvik::session {

// One node of the topology the driver captured from the snapshot.
struct NodeSummary {
  uint8_t node = 0;
  unsigned socket = 0, controller = 0;
  bool split = false;  // two controllers per socket
  int channels = 0, dimms = 0, ranks = 0;
  uint16_t dramType = 0;
  uint8_t rasModeFlags = 0, rasEnableFlags = 0;
};

// The platform-service calls refused by a fault while a workflow ran.
using FiredFaults = std::vector<emu::FiredFault>;

struct BootRecord {
  unsigned bootNumber = 1;  // 1 for the first boot, one more for every next boot
  std::string platform;
  std::string driver;      // "linked", or the firmware image's name
  uint64_t imageBase = 0;  // with an image: where it was mapped, and its relocations
  size_t relocations = 0;
  // What memory initialisation did with the stored configuration before the driver ran.
  std::string memoryInit;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  bool published = false;
  std::string signature;      // of the driver's private data ("" when none)
  std::vector<size_t> words;  // published table words that are set
  uint32_t serviceParameter = 0;
  bool setupPresent = false;
  unsigned memRasFeatureEnable = 0, channelSamplingEnable = 0;
  std::vector<uint8_t> softwareSmis;
  size_t rootHandlers = 0;          // the driver's root SMI handlers
  size_t platformRootHandlers = 0;  // the emulated platform's (its error handler)
  size_t s3EntryHandlers = 0;
  size_t smramBlocks = 0, smramBytes = 0;
  // Every range the SMM access protocol reports as SMRAM, with what it holds.
  struct SmramRange {
    uint64_t start = 0, size = 0;
    std::string holds;  // "pool", "driver image", "driver module state", "stack"
  };
  std::vector<SmramRange> smramRanges;
  FiredFaults faults;
  std::vector<NodeSummary> nodes;  // enabled nodes of the published snapshot
};

// A DIMM location as slots 35 and 36 take and give it (0xFF... where nothing was written).
struct DimmLocation {
  UINT8 socket = 0xFF, mc = 0xFF, channel = 0xFF, dimm = 0xFF, rank = 0xFF;
  UINT32 row = 0xFFFFFFFFu, column = 0xFFFFFFFFu;
  UINT8 bank = 0xFF, bankGroup = 0xFF, chipId = 0xFF;
};

// translate (address in, location out) and reverse (location in, address out).
// Beside the service's answer, what the platform file knows: the DIMM slot's silkscreen name
// (translate: only when it succeeded) and, for translate, why the address map holds no memory
// at the address (the service may still decode it); "" when none.
struct TranslationRecord {
  uint64_t address = ~0ull;
  EFI_STATUS status = EFI_NOT_STARTED;
  DimmLocation location;
  std::string label;
  std::string warning;
};

struct InjectRequest {
  uint8_t node = 0, channel = 0, rank = 0;  // rank: logical rank of the channel
  uint8_t device = 0;
  // Errors to inject; default: just enough for the rank's first overflow.
  std::optional<unsigned> count;
  // Stop at the error that overflows the rank.
  bool stopAtOverflow = false;
};

struct InjectRecord {
  InjectRequest request;
  std::optional<TranslationRecord> translation;  // the address form: where the address landed
  unsigned count = 0;                            // errors injected
  uint32_t threshold = 0;
  std::optional<unsigned> overflowAt;          // the error that overflowed the rank
  std::vector<unsigned> overflows;             // every error that set the overflow bit
  bool signalled = false;                      // an overflow raised the error SMI
  std::vector<emu::ErrorSmiRecord> errorSmis;  // error SMIs handled during this step
  uint32_t counter = 0;                        // the rank's error counter afterwards
  uint32_t overflowStatus = 0;                 // RANK_OVERFLOW_STATUS of the channel
  uint32_t socketErrorSignal = 0;
  uint32_t deviceTag = 0;  // DEVICE_TAG of the rank
  bool tagFailed = false;  // some RequestDeviceTag returned an error
};

// The maintenance engine of one enabled node (0..3) and the driver's pass state for it.
struct EngineNodeState {
  uint8_t node = 0;
  uint16_t passState = 0;
  uint8_t channel = 0, rank = 0;  // ENGINE_POSITION_HIGH
  uint32_t control = 0;           // ENGINE_CONTROL
  bool working = false;
};

// Where an smi run stops: a node reaching a pass state, an engine position, or both.
struct SmiUntil {
  uint8_t node = 0;
  std::optional<uint16_t> passState;
  std::optional<uint8_t> channel, rank;
};

struct SmiRequest {
  unsigned count = 1;  // SMIs to run; with until: the most to run
  std::optional<SmiUntil> until;
  bool startEngines = true;   // start the engines the platform left stopped, first
  bool plainWhenIdle = true;  // with no engine at work raise a plain SMI (else stop)
};

struct SmiStepRecord {
  unsigned index = 0;  // 1-based within the request
  uint64_t timeUs = 0;
  bool engineDone = false;                     // an engine finished (else a plain SMI, or none)
  bool raised = false;                         // an SMI ran at all
  std::vector<emu::EngineVisit> finished;      // ranks the engines finished at this SMI
  std::vector<EngineNodeState> before, nodes;  // the engines before and after
  std::vector<emu::ErrorSmiRecord> errorSmis;
};

struct SmiRecord {
  std::vector<uint8_t> started;         // nodes whose engines were started first
  std::vector<EngineNodeState> before;  // every engine before the first SMI
  std::vector<SmiStepRecord> smis;
  bool reached = false;  // with until: the condition held at the end
};

struct EngineSuspendRecord {
  uint8_t node = 0;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool working = false;  // afterwards
};

// The shared mailbox area as a caller outside SMM finds it.
struct MailboxAccess {
  bool present = false;        // the platform describes an area
  bool installedLate = false;  // its protocol was installed now, after boot
  EFI_STATUS installStatus = EFI_SUCCESS;
  bool commandsRegistered = false;  // the driver registered its software SMIs
};

struct MailboxRequest {
  uint8_t command = 0;
  uint16_t entry = 0;
  uint8_t value = 0;
  uint8_t status = 0x01;  // in progress, as a caller sets it
  uint8_t smi = 0xF1;     // software SMI raised
  // As an early or careless caller: no late area brought in, no check that the driver
  // registered its commands; the SMI is raised whatever the state.
  bool raw = false;
};

struct MailboxRequestRecord {
  MailboxRequest request;
  EFI_STATUS handlerStatus = EFI_NOT_STARTED;
  uint8_t status = 0;       // status byte afterwards
  unsigned resultCode = 0;  // status >> 3
  uint8_t value = 0;        // value byte afterwards
  uint64_t rateResult = 0, counterResult = 0;
  uint16_t lastLocation = 0, lastEntry = 0;
  std::optional<uint8_t> entryState;  // EntryState[entry] when entry is in range
  bool lateSharedArea = false;        // this session installed the area after boot
  bool ok = false;                    // handled, result none or the engine-channel notice
};

struct MailboxBlockRequest {
  uint32_t function = 0;
  uint16_t entry = 0;
  uint32_t value = 0;
  bool notify = false;
  std::optional<uint16_t> signature;  // raw signature (default: valid, with notify as asked)
  uint16_t flags = 0;                 // what the caller leaves in Flags and Result
  uint32_t result = 0;
  bool raw = false;  // as MailboxRequest::raw
};

struct MailboxBlockRecord {
  MailboxBlockRequest request;
  EFI_STATUS handlerStatus = EFI_NOT_STARTED;
  uint16_t flags = 0;
  uint32_t result = 0, value = 0;
  uint64_t counterValue = 0;
  uint64_t rateValue = 0;
  unsigned requestResultCode = 0;
  std::vector<emu::IoPorts::Access> portsWritten;
  bool lateSharedArea = false;
  bool error = false;  // the handler failed or set the error flag
};

struct S3Record {
  EFI_STATUS sleepStatus = EFI_NOT_STARTED;
  std::vector<emu::MemoryConfigChunkInfo> chunksBefore, chunksAfter;
  EFI_STATUS readBefore = EFI_NOT_STARTED, readAfter = EFI_NOT_STARTED;
  size_t chunksWritten = 0;  // chunk variables the refresh stored
  size_t chunksDeleted = 0;  // chunk variables it deleted (to make room for a store that failed)
  bool rewroteAll = false;   // every chunk stored before was stored again
  std::vector<emu::SavedFieldChange> changes;
  uint16_t storedCrc = 0, recomputedCrc = 0;
  bool crcValid = false;
  std::vector<uint8_t> configBefore, configAfter;  // the saved configuration both times
  FiredFaults faults;
};

struct NextBootRecord {
  BootRecord boot;
  EFI_STATUS readStatus = EFI_NOT_STARTED;  // the saved configuration read back
  bool crcValid = false;
  bool sameAsLastS3 = false;  // byte for byte what the last S3 entry stored
  std::vector<uint8_t> config;
};

struct WaitRecord {
  uint64_t advancedUs = 0;
  uint64_t timeUs = 0;  // afterwards
  uint64_t smis = 0;    // SMIs that ran meanwhile
};

}  // namespace orvik::session
