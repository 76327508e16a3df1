// `mailbox`: plays the code outside SMM that talks to the driver through the shared area:
// writes a request (software SMI 0xF1) or a command block (0xF3) and shows the answer.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "emulator/hw/SharedAreaModel.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct MailboxArgs {
  unsigned entry = 0;
  unsigned value = 0;
  unsigned function = 0;
  unsigned repeat = 1;
  unsigned intervalMs = 0;
  bool notify = false;
};

const char *ResultCodeMeaning(unsigned Code) {
  switch (Code) {
    case MAILBOX_RESULT_NONE: return "none";
    case MAILBOX_RESULT_UNRECOGNISED: return "unrecognised command or channel out of range";
    case MAILBOX_RESULT_TRANSLATION_FAILED: return "address translation failed";
    case MAILBOX_RESULT_ENTRY_OUT_OF_RANGE: return "entry index out of range";
    case MAILBOX_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result code";
  }
}

const char *BlockResultMeaning(unsigned Result) {
  switch (Result) {
    case MAILBOX_BLOCK_RESULT_SUCCESS: return "success";
    case MAILBOX_BLOCK_RESULT_BAD_SIGNATURE: return "bad signature";
    case MAILBOX_BLOCK_RESULT_BAD_FUNCTION: return "bad function";
    case MAILBOX_BLOCK_RESULT_NO_RATE: return "no rate available";
    case MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result";
  }
}

std::string FlagsText(unsigned Flags) {
  std::string Text;
  auto Add = [&](unsigned Bit, const char *Name) {
    if (!(Flags & Bit)) return;
    if (!Text.empty()) Text += ", ";
    Text += Name;
  };
  Add(MAILBOX_FLAG_HANDLED, "handled");
  Add(MAILBOX_FLAG_NOTIFIED, "notification raised");
  Add(MAILBOX_FLAG_ERROR, "error");
  return Text.empty() ? "none" : Text;
}

// Boots, and brings the shared area in when the platform installs it only after boot.
BootedPlatform BootWithSharedArea(const ToolOptions &Options, emu::SharedAreaBuffers **Area, bool *Late) {
  BootedPlatform Booted = BootPlatformOrFail(Options);
  emu::Emulator &Emu = *Booted.emulator;
  *Area = emu::FindSharedArea(Emu);
  if (*Area == nullptr) throw ToolFailure("the platform has no shared mailbox area (mailbox.install is \"none\")");
  *Late = !(*Area)->installed;
  if (*Late) {
    EFI_STATUS Status = emu::InstallSharedAreaProtocol(Emu);
    if (EFI_ERROR(Status)) throw ToolFailure("installing the shared area failed: " + EfiStatusName(Status));
  }
  if (Emu.Smi().SoftwareValues().empty()) {
    throw ToolFailure("the driver registered no software SMI (MemRasFeatureEnable off, or no node needed set-up)");
  }
  return Booted;
}

uint64_t AreaWord(emu::SharedAreaBuffers &Area, size_t Offset) {
  uint64_t Value = 0;
  std::memcpy(&Value, reinterpret_cast<const uint8_t *>(Area.area) + Offset, sizeof(Value));
  return Value;
}

void RunRequest(const ToolOptions &Options, const std::string &Name, uint8_t Command, const MailboxArgs &Args) {
  emu::SharedAreaBuffers *Area = nullptr;
  bool Late = false;
  BootedPlatform Booted = BootWithSharedArea(Options, &Area, &Late);
  emu::Emulator &Emu = *Booted.emulator;
  bool Failed = false;
  for (unsigned Round = 0; Round < Args.repeat; Round++) {
    if (Round > 0) Emu.Clock().Advance(uint64_t{Args.intervalMs} * 1000);
    MAILBOX_REQUEST &Request = *Area->request;
    Request.Command = Command;
    Request.Status = MAILBOX_STATUS_IN_PROGRESS;
    Request.Value = static_cast<uint8_t>(Args.value);
    Request.EntryIndex = static_cast<uint16_t>(Args.entry);
    EFI_STATUS Status = Emu.RaiseSoftwareSmi(MAILBOX_SW_SMI_REQUEST);
    const unsigned StatusByte = Request.Status;
    const unsigned Code = MailboxResultCode(Request.Status);
    // The engine-channel code is a notice beside a valid answer, not a failure.
    Failed = Failed || EFI_ERROR(Status) || (Code != MAILBOX_RESULT_NONE && Code != MAILBOX_RESULT_ENGINE_CHANNEL);
    const uint64_t Rate = AreaWord(*Area, offsetof(RAS_SHARED_AREA, RateResult));
    const uint64_t Counter = AreaWord(*Area, offsetof(RAS_SHARED_AREA, CounterResult));
    if (Options.json) {
      nlohmann::ordered_json J;
      J["command"] = Name;
      J["entry"] = Args.entry;
      J["smi"] = Hex(MAILBOX_SW_SMI_REQUEST, 2);
      J["handlerStatus"] = EfiStatusName(Status);
      J["status"] = StatusByte;
      J["inProgress"] = (StatusByte & MAILBOX_STATUS_IN_PROGRESS) != 0;
      J["resultCode"] = Code;
      J["meaning"] = ResultCodeMeaning(Code);
      J["value"] = Request.Value;
      if (Command == MAILBOX_COMMAND_SET_STATE || Command == MAILBOX_COMMAND_GET_STATE) {
        J["entryState"] = Args.entry < MAILBOX_MAX_ENTRIES ? Area->area->EntryState[Args.entry] : 0;
      }
      if (Command == MAILBOX_COMMAND_RATE) J["rateResult"] = Rate;
      if (Command == MAILBOX_COMMAND_COUNTER) {
        J["counterResult"] = Counter;
        J["lastLocation"] = Area->area->LastLocation;
        J["lastEntry"] = Area->area->LastEntry;
      }
      J["lateSharedArea"] = Late;
      PrintJsonLine(J);
      continue;
    }
    if (Round == 0 && Late) std::cout << "shared area installed after boot (installation notification ran)\n";
    std::cout << "mailbox " << Name << " entry " << Args.entry << ": SMI " << Hex(MAILBOX_SW_SMI_REQUEST, 2)
              << " returned " << EfiStatusName(Status) << "\n";
    std::cout << "  status " << Hex(StatusByte, 2) << ": in progress " << (StatusByte & 1) << ", caller bits "
              << ((StatusByte >> 1) & 3) << ", result code " << Code << " (" << ResultCodeMeaning(Code) << ")\n";
    std::cout << "  value " << Hex(Request.Value, 2) << "\n";
    if (Command == MAILBOX_COMMAND_RATE) {
      std::cout << "  rate result " << Hex(Rate, 16) << (Rate == MAILBOX_ALL_ONES ? " (no rate)" : "") << "\n";
    }
    if (Command == MAILBOX_COMMAND_COUNTER) {
      std::cout << "  counter result " << Counter << " (" << Hex(Counter, 16) << "), last location "
                << Hex(Area->area->LastLocation, 4) << ", last entry " << Area->area->LastEntry << "\n";
    }
  }
  if (Failed) throw ToolFailure("the mailbox request did not succeed");
}

void RunBlock(const ToolOptions &Options, const MailboxArgs &Args) {
  emu::SharedAreaBuffers *Area = nullptr;
  bool Late = false;
  BootedPlatform Booted = BootWithSharedArea(Options, &Area, &Late);
  emu::Emulator &Emu = *Booted.emulator;
  MAILBOX_COMMAND_BLOCK &Block = *Area->commandBlock;
  Block.Signature = static_cast<uint16_t>(MAILBOX_BLOCK_SIGNATURE | (Args.notify ? MAILBOX_BLOCK_NOTIFY : 0));
  Block.Flags = 0;
  Block.Function = Args.function;
  Block.Result = 0;
  Block.Value = Args.value;
  Block.EntryIndex = static_cast<uint16_t>(Args.entry);
  Emu.Io().ClearLog();
  EFI_STATUS Status = Emu.RaiseSoftwareSmi(MAILBOX_SW_SMI_COMMAND_BLOCK);
  std::vector<emu::IoPorts::Access> Writes;
  for (const auto &Access : Emu.Io().Log()) {
    if (Access.write) Writes.push_back(Access);
  }
  const unsigned Code = MailboxResultCode(Area->request->Status);
  if (Options.json) {
    nlohmann::ordered_json J;
    J["function"] = Args.function;
    J["entry"] = Args.entry;
    J["smi"] = Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2);
    J["handlerStatus"] = EfiStatusName(Status);
    J["flags"] = Block.Flags;
    J["flagNames"] = FlagsText(Block.Flags);
    J["result"] = Block.Result;
    J["meaning"] = BlockResultMeaning(Block.Result);
    J["value"] = Block.Value;
    J["counterValue"] = Block.CounterValue;
    J["rateValue"] = Block.RateValue;
    J["requestResultCode"] = Code;
    J["portsWritten"] = nlohmann::ordered_json::array();
    for (const auto &W : Writes) J["portsWritten"].push_back({{"port", Hex(W.port, 4)}, {"value", Hex(W.value, 2)}});
    J["lateSharedArea"] = Late;
    PrintJsonLine(J);
  } else {
    if (Late) std::cout << "shared area installed after boot (installation notification ran)\n";
    std::cout << "mailbox block function " << Args.function << " entry " << Args.entry << ": SMI "
              << Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2) << " returned " << EfiStatusName(Status) << "\n";
    std::cout << "  flags " << Hex(Block.Flags, 4) << " (" << FlagsText(Block.Flags) << ")\n";
    std::cout << "  result " << Block.Result << " (" << BlockResultMeaning(Block.Result) << ")\n";
    std::cout << "  value " << Hex(Block.Value, 8) << "\n";
    std::cout << "  counter value " << Block.CounterValue << ", rate value " << Hex(Block.RateValue, 16) << "\n";
    std::cout << "  request result code " << Code << " (" << ResultCodeMeaning(Code) << ")\n";
    if (Args.notify) {
      if (Writes.empty()) std::cout << "  notification: no port written (I/O block not decoded)\n";
      for (const auto &W : Writes) {
        std::cout << "  notification: port " << Hex(W.port, 4) << " written with " << Hex(W.value, 2) << "\n";
      }
    }
  }
  if (EFI_ERROR(Status) || (Block.Flags & MAILBOX_FLAG_ERROR)) throw ToolFailure("the command block reported an error");
}

void AddCommonOptions(CLI::App *Sub, MailboxArgs &Args, bool WithValue) {
  AddNumberOption(Sub, "--entry", Args.entry, "Entry index")->required();
  if (WithValue) AddNumberOption(Sub, "--value", Args.value, "Request value (state, or rate selector 0/1)");
  AddNumberOption(Sub, "--repeat", Args.repeat, "Send the request this many times", 1, 1000);
  AddNumberOption(Sub, "--interval-ms", Args.intervalMs, "Virtual milliseconds between repeats");
}

void SetUpMailbox(CLI::App &App, const ToolOptions &Options) {
  static MailboxArgs Args;
  CLI::App *Mailbox = App.add_subcommand("mailbox", "Exchange a request or command block with the driver's mailbox");
  Mailbox->require_subcommand(1);
  Mailbox->footer(
      "Examples:\n  orvik-ras mailbox get --entry 0\n  orvik-ras mailbox set --entry 0 --value 1\n"
      "  orvik-ras mailbox rate --entry 1 --value 1\n  orvik-ras mailbox counter --entry 2 --repeat 3 --interval-ms 500\n"
      "  orvik-ras mailbox block --function 4 --entry 2 --notify --json");
  struct Spec {
    const char *name;
    const char *help;
    uint8_t command;
  };
  static const Spec Specs[] = {
      {"get", "Get an entry's state (command 1)", MAILBOX_COMMAND_GET_STATE},
      {"set", "Set an entry's state to --value (command 0)", MAILBOX_COMMAND_SET_STATE},
      {"rate", "An entry's rate, --value 0: its rate record, 1: its channel sample (command 3)", MAILBOX_COMMAND_RATE},
      {"counter", "An entry's monotonic channel counter (command 4)", MAILBOX_COMMAND_COUNTER},
  };
  for (const Spec &S : Specs) {
    CLI::App *Sub = Mailbox->add_subcommand(S.name, S.help);
    AddCommonOptions(Sub, Args, S.command != MAILBOX_COMMAND_COUNTER);
    Sub->footer(std::string("Example:\n  orvik-ras mailbox ") + S.name + " --entry 1" +
                (S.command == MAILBOX_COMMAND_COUNTER ? " --repeat 2" : " --value 1"));
    const Spec *Chosen = &S;
    Sub->callback([&Options, Chosen]() { RunRequest(Options, Chosen->name, Chosen->command, Args); });
  }
  CLI::App *Block = Mailbox->add_subcommand("block", "Run a command block (software SMI 0xF3)");
  AddNumberOption(Block, "--function", Args.function, "1 get state, 2 set state, 3 rate, 4 counter")->required();
  AddNumberOption(Block, "--entry", Args.entry, "Entry index")->required();
  AddNumberOption(Block, "--value", Args.value, "Argument (low byte used)");
  Block->add_flag("--notify", Args.notify, "Ask for the completion notification");
  Block->footer("Example:\n  orvik-ras mailbox block --function 3 --entry 1 --value 0 --notify");
  Block->callback([&Options]() { RunBlock(Options, Args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("mailbox", SetUpMailbox);

}  // namespace orvik::tool
