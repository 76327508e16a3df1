// `mailbox`: plays the code outside SMM that talks to the driver through the shared area:
// writes a request (software SMI 0xF1) or a command block (0xF3) and shows the answer.
#include <iostream>
#include <string>

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "tools/NumberOption.h"
#include "tools/RecordJson.h"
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

void PrintRequest(const std::string &Name, const session::MailboxRequestRecord &R, bool First) {
  if (First && R.lateSharedArea) std::cout << "shared area installed after boot (installation notification ran)\n";
  std::cout << "mailbox " << Name << " entry " << R.request.entry << ": SMI " << Hex(R.request.smi, 2) << " returned "
            << EfiStatusName(R.handlerStatus) << "\n";
  std::cout << "  status " << Hex(R.status, 2) << ": in progress " << (R.status & 1) << ", caller bits "
            << ((R.status >> 1) & 3) << ", result code " << R.resultCode << " (" << ResultCodeMeaning(R.resultCode)
            << ")\n";
  std::cout << "  value " << Hex(R.value, 2) << "\n";
  if (R.request.command == MAILBOX_COMMAND_RATE) {
    std::cout << "  rate result " << Hex(R.rateResult, 16) << (R.rateResult == MAILBOX_ALL_ONES ? " (no rate)" : "") << "\n";
  }
  if (R.request.command == MAILBOX_COMMAND_COUNTER) {
    std::cout << "  counter result " << R.counterResult << " (" << Hex(R.counterResult, 16) << "), last location "
              << Hex(R.lastLocation, 4) << ", last entry " << R.lastEntry << "\n";
  }
}

void RunRequest(const ToolOptions &Options, const std::string &Name, uint8_t Command, const MailboxArgs &Args) {
  std::unique_ptr<session::Session> Session = BootedSession(Options);
  bool Failed = false;
  for (unsigned Round = 0; Round < Args.repeat; Round++) {
    if (Round > 0) Session->Wait(uint64_t{Args.intervalMs} * 1000);
    session::MailboxRequest Request;
    Request.command = Command;
    Request.entry = static_cast<uint16_t>(Args.entry);
    Request.value = static_cast<uint8_t>(Args.value);
    session::MailboxRequestRecord Record;
    try {
      Record = Session->Mailbox(Request);
    } catch (const session::SessionError &Error) {
      throw ToolFailure(Error.what());
    }
    Failed = Failed || !Record.ok;
    if (Options.json) {
      PrintJsonLine(MailboxRequestJson(Record));
    } else {
      PrintRequest(Name, Record, Round == 0);
    }
  }
  if (Failed) throw ToolFailure("the mailbox request did not succeed");
}

void PrintBlock(const session::MailboxBlockRecord &R) {
  if (R.lateSharedArea) std::cout << "shared area installed after boot (installation notification ran)\n";
  std::cout << "mailbox block function " << R.request.function << " entry " << R.request.entry << ": SMI "
            << Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2) << " returned " << EfiStatusName(R.handlerStatus) << "\n";
  std::cout << "  flags " << Hex(R.flags, 4) << " (" << FlagsText(R.flags) << ")\n";
  std::cout << "  result " << R.result << " (" << BlockResultMeaning(R.result) << ")\n";
  std::cout << "  value " << Hex(R.value, 8) << "\n";
  std::cout << "  counter value " << R.counterValue << ", rate value " << Hex(R.rateValue, 16) << "\n";
  std::cout << "  request result code " << R.requestResultCode << " (" << ResultCodeMeaning(R.requestResultCode) << ")\n";
  if (R.request.notify) {
    if (R.portsWritten.empty()) std::cout << "  notification: no port written (I/O block not decoded)\n";
    for (const auto &W : R.portsWritten) {
      std::cout << "  notification: port " << Hex(W.port, 4) << " written with " << Hex(W.value, 2) << "\n";
    }
  }
}

void RunBlock(const ToolOptions &Options, const MailboxArgs &Args) {
  std::unique_ptr<session::Session> Session = BootedSession(Options);
  session::MailboxBlockRequest Request;
  Request.function = Args.function;
  Request.entry = static_cast<uint16_t>(Args.entry);
  Request.value = Args.value;
  Request.notify = Args.notify;
  session::MailboxBlockRecord Record;
  try {
    Record = Session->MailboxBlock(Request);
  } catch (const session::SessionError &Error) {
    throw ToolFailure(Error.what());
  }
  if (Options.json) {
    PrintJsonLine(MailboxBlockJson(Record));
  } else {
    PrintBlock(Record);
  }
  if (Record.error) throw ToolFailure("the command block reported an error");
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
