// A session: one booted platform, kept across workflows, and each workflow written once.
//
// The tool's subcommands, `run`'s sections, `scenario`, the tests, fuzzers and benchmarks all
// drive the driver through this class; they format its records (SessionRecords.h) and nothing
// else. The emulated hardware keeps its state from one call to the next (counters, tags, engine
// positions, the clock, variables) until NextBoot(), which starts a new machine on the same
// variable store, the way a real reboot keeps only non-volatile variables.
//
//   session::Session s(emu::LoadDefaultPlatform());
//   BootRecord boot = s.Boot();
//   TranslationRecord where = s.Translate(0x1234D600);
//   InjectRecord hit = s.InjectAtAddress(0x1234D600, /*Device=*/20);   // or Inject({node, ...})
//   SmiRecord smis = s.Smi({.count = 3});                              // or until a pass state
//   MailboxRequestRecord answer = s.Mailbox({.command = 1, .entry = 0});
//   S3Record s3 = s.EnterS3();
//   NextBootRecord again = s.NextBoot();
//   ServiceCallRecord tag = s.Call({.word = 41, .arguments = {{"node", {.value = 9}}}});
//
// Workflows that cannot run (no table published, no shared area, an address that does not
// translate) throw SessionError with a sentence saying why; a service that runs and fails is a
// status in the record, not an exception.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/core/ServiceTable.h"
#include "emulator/Emulator.h"
#include "emulator/host/ServiceWordName.h"
#include "emulator/hw/SharedAreaModel.h"
#include "emulator/session/AddressFacts.h"
#include "emulator/session/ServiceCalls.h"
#include "emulator/session/SessionRecords.h"

namespace orvik::session {

class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An inject aimed where the platform has no memory (a disabled node or channel, an absent
// rank, a device position the rank does not have); the message names the valid values.
class InjectTargetError : public SessionError {
 public:
  using SessionError::SessionError;
};

class Session {
 public:
  explicit Session(emu::PlatformModel model, emu::EmulatorOptions options = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The platform before its driver runs: tables, protocols, registers, variables are in place
  // (Emulator::Prepare), so a caller can adjust them first. Boot() calls it when needed.
  emu::Emulator &Prepare();
  // Boots the driver; a second call returns the first boot's record.
  BootRecord Boot();
  // Boot(), throwing SessionError when the entry point failed or nothing was published.
  BootRecord BootOrFail();
  bool Booted() const;
  // The machine as it stands (the newest one after NextBoot()).
  emu::Emulator &Emu() { return *emu_; }
  RAS_SERVICE_TABLE *Table() const;
  const BootRecord &LastBoot() const { return boot_; }
  unsigned BootNumber() const { return boot_.bootNumber; }

  // Slots 35 and 36, with the DIMM's label and the not-memory warning.
  TranslationRecord Translate(uint64_t address);
  TranslationRecord Reverse(const DimmLocation &location);
  // Labels, memory ranges and the locations this platform has.
  const AddressFacts &Facts();

  // Correctable errors on a rank; an error SMI the hardware raises is handled before it returns.
  InjectRecord Inject(const InjectRequest &request);
  // Translates Address, then injects on the rank it lands on; SessionError when it does not
  // translate.
  InjectRecord InjectAtAddress(uint64_t address, uint8_t device, std::optional<unsigned> count = {});
  // Node, channel and logical rank of a translated location.
  InjectRequest RankOf(const DimmLocation &location) const;
  // Why Request cannot be injected on this platform, or "" when it can.
  std::string InjectTargetProblem(const InjectRequest &request) const;

  // SMIs one at a time: each advances virtual time to the next engine-done event, or is a
  // plain SMI when no engine works.
  SmiRecord Smi(const SmiRequest &request);
  // Engines the platform left stopped, started where they stand as boot firmware starts its
  // patrol; returns their nodes.
  std::vector<uint8_t> StartEngines();
  std::vector<EngineNodeState> Engines();
  EngineSuspendRecord SuspendEngine(uint8_t node);

  // The shared area, installed now when the platform brings it only after boot.
  MailboxAccess OpenMailbox();
  // Write the request or command block and raise its software SMI. SessionError without an
  // area or without registered commands.
  MailboxRequestRecord Mailbox(const MailboxRequest &request);
  MailboxBlockRecord MailboxBlock(const MailboxBlockRequest &request);
  emu::SharedAreaBuffers *SharedArea();

  // S3 entry: the refresh of the saved memory configuration, and what changed.
  S3Record EnterS3();
  // A new machine of the same platform on this variable store: memory initialisation runs
  // again, then the driver boots; the saved configuration is read back as that boot finds it.
  NextBootRecord NextBoot();

  // Any slot of the published table with its arguments by name (ServiceCalls.h): the records
  // its pointers point to laid out as asked, the call made in SMM, the records read back and
  // freed. A call that changes state (a tag, an engine, a register) leaves it for what follows.
  // SessionError when the request cannot be made (CallRequestProblem) or the word is null.
  ServiceCallRecord Call(const ServiceCallRequest &request);

  // Advances the virtual clock (counters move, engines finish and raise their SMIs). A wait past
  // the 64-bit clock's end throws SessionError: time never wraps back.
  WaitRecord Wait(uint64_t microseconds);

  // Platform state.
  uint32_t Register(uint8_t node, uint8_t channel, uint32_t csr);
  uint32_t DeviceTag(uint8_t node, uint8_t channel, uint8_t rank);
  uint32_t RankCounter(uint8_t node, uint8_t channel, uint8_t rank);
  uint16_t PassState(uint8_t node);
  // The rank tag the stored configuration holds for a logical rank of a node channel; none
  // when the configuration is unreadable or does not describe the rank.
  std::optional<uint8_t> SavedRankTag(uint8_t node, uint8_t channel, uint8_t rank);
  // A variable of the store by name (any GUID), or null.
  const emu::VariableStore::Variable *Variable(const std::string &name);

  // Every error SMI the handler has seen since boot.
  const std::vector<emu::ErrorSmiRecord> &ErrorSmis();

 private:
  using VariableMap = emu::VariableStore::Map;
  void StartMachine(const VariableMap *carried);
  BootRecord DescribeBoot(EFI_STATUS status);
  RAS_SERVICE_TABLE *NeedTable(const char *workflow) const;
  // Every call the session makes into a slot of the published table goes through here: in SMM,
  // as an SMM caller makes it (the pool's canaries are checked when it returns), serving Word.
  template <class F>
  auto Serve(size_t word, F &&invoke) {
    RAS_SERVICE_TABLE *table = NeedTable(emu::ServiceWordName(word));
    emu::Emulator::SmmScope smm(*emu_);
    return invoke(*table);
  }
  std::optional<uint8_t> SocketChannelOf(uint8_t node, uint8_t channel) const;

  emu::PlatformModel model_;
  emu::EmulatorOptions options_;
  std::unique_ptr<emu::Emulator> emu_;
  BootRecord boot_;
  bool lateArea_ = false;
  std::vector<uint8_t> lastS3Config_;
  std::unique_ptr<AddressFacts> facts_;  // made at the first translation
};

}  // namespace orvik::session
