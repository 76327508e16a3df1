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

// Sends requests to the driver's mailbox in a booted emulator session and prints what came back.
// The get, set, rate and counter subcommands share RunRequest and differ in the command byte they
// pass; block goes through RunBlock, which sends a single command block. Both print the record
// before turning a bad result into a ToolFailure, so the answer stays visible. The subcommands
// write into one static MailboxArgs, which works because exactly one of them is accepted per run.
struct MailboxArgs {
  unsigned entry = 0;
  unsigned value = 0;
  unsigned function = 0;
  // Used by RunRequest; the block subcommand has no repeat option and sends once.
  unsigned repeat = 1;
  // Virtual time between rounds, so a long interval does not mean an equally long real wait.
  unsigned intervalMs = 0;
  bool notify = false;
};

// The fields printed depend on the command: rate and counter have extra result fields, get and set
// end with the value line.
void PrintRequest(const std::string &name, const session::MailboxRequestRecord &r, bool first) {
  // The session is shared by all rounds, so the late installation is mentioned in the first one
  // and not repeated.
  if (first && r.lateSharedArea) std::cout << "shared area installed after boot (installation notification ran)\n";
  std::cout << "mailbox " << name << " entry " << r.request.entry << ": SMI " << Hex(r.request.smi, 2) << " returned "
            << EfiStatusName(r.handlerStatus) << "\n";
  // Bit 0 of the status is the in-progress flag and bits 1 and 2 are the caller's. A status of
  // 0x06 prints in progress 0 and caller bits 3.
  std::cout << "  status " << Hex(r.status, 2) << ": in progress " << (r.status & 1) << ", caller bits "
            << ((r.status >> 1) & 3) << ", result code " << r.resultCode << " (" << ResultCodeMeaning(r.resultCode)
            << ")\n";
  std::cout << "  value " << Hex(r.value, 2) << "\n";
  if (r.request.command == MAILBOX_COMMAND_RATE) {
    // All ones is the marker for an entry without a rate, so it must not be read as a very large
    // one.
    std::cout << "  rate result " << Hex(r.rateResult, 16) << (r.rateResult == MAILBOX_ALL_ONES ? " (no rate)" : "")
              << "\n";
  }
  if (r.request.command == MAILBOX_COMMAND_COUNTER) {
    std::cout << "  counter result " << r.counterResult << " (" << Hex(r.counterResult, 16) << "), last location "
              << Hex(r.lastLocation, 4) << ", last entry " << r.lastEntry << "\n";
  }
}

void RunRequest(const ToolOptions &options, const std::string &name, uint8_t command, const MailboxArgs &args) {
  std::unique_ptr<session::Session> session = BootedSession(options);
  bool failed = false;
  for (unsigned round = 0; round < args.repeat; round++) {
    if (round > 0) session->Wait(uint64_t{args.intervalMs} * 1000);
    session::MailboxRequest request;
    request.command = command;
    request.entry = static_cast<uint16_t>(args.entry);
    request.value = static_cast<uint8_t>(args.value);
    const session::MailboxRequestRecord record = session->Mailbox(request);
    failed = failed || !record.ok;
    if (options.json) {
      PrintJsonLine(MailboxRequestJson(record));
    } else {
      PrintRequest(name, record, round == 0);
    }
  }
  if (failed) throw ToolFailure("the mailbox request did not succeed");
}

void PrintBlock(const session::MailboxBlockRecord &r) {
  if (r.lateSharedArea) std::cout << "shared area installed after boot (installation notification ran)\n";
  std::cout << "mailbox block function " << r.request.function << " entry " << r.request.entry << ": SMI "
            << Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2) << " returned " << EfiStatusName(r.handlerStatus) << "\n";
  std::cout << "  flags " << Hex(r.flags, 4) << " (" << FlagsText(r.flags) << ")\n";
  std::cout << "  result " << r.result << " (" << BlockResultMeaning(r.result) << ")\n";
  std::cout << "  value " << Hex(r.value, 8) << "\n";
  std::cout << "  counter value " << r.counterValue << ", rate value " << Hex(r.rateValue, 16) << "\n";
  std::cout << "  request result code " << r.requestResultCode << " (" << ResultCodeMeaning(r.requestResultCode)
            << ")\n";
  // Port lines make sense when a notification was asked for; without one, an empty list says
  // nothing about I/O decoding.
  if (r.request.notify) {
    if (r.portsWritten.empty()) std::cout << "  notification: no port written (I/O block not decoded)\n";
    for (const auto &w : r.portsWritten) {
      std::cout << "  notification: port " << Hex(w.port, 4) << " written with " << Hex(w.value, 2) << "\n";
    }
  }
}

void RunBlock(const ToolOptions &options, const MailboxArgs &args) {
  std::unique_ptr<session::Session> session = BootedSession(options);
  session::MailboxBlockRequest request;
  request.function = args.function;
  request.entry = static_cast<uint16_t>(args.entry);
  request.value = args.value;
  request.notify = args.notify;
  const session::MailboxBlockRecord record = session->MailboxBlock(request);
  if (options.json) {
    PrintJsonLine(MailboxBlockJson(record));
  } else {
    PrintBlock(record);
  }
  if (record.error) throw ToolFailure("the command block reported an error");
}

// Binds the options directly to fields of args, so args has to live until parsing and the
// callbacks are done.
void AddCommonOptions(CLI::App *sub, MailboxArgs &args, bool withValue) {
  AddNumberOption(sub, "--entry", args.entry, "Entry index")->required();
  // Left out for the counter command, whose request then carries the default value 0.
  if (withValue) AddNumberOption(sub, "--value", args.value, "Request value (state, or rate selector 0/1)");
  // The lower bound of 1 guarantees that RunRequest sends at least one request.
  AddNumberOption(sub, "--repeat", args.repeat, "Send the request this many times", 1, 1000);
  AddNumberOption(sub, "--interval-ms", args.intervalMs, "Virtual milliseconds between repeats");
}

void SetUpMailbox(CLI::App &app, const ToolOptions &options) {
  static MailboxArgs args;
  CLI::App *mailbox = app.add_subcommand("mailbox", "Exchange a request or command block with the driver's mailbox");
  mailbox->require_subcommand(1);
  mailbox->footer(
      "Examples:\n  orvik-ras mailbox get --entry 0\n  orvik-ras mailbox set --entry 0 --value 1\n"
      "  orvik-ras mailbox rate --entry 1 --value 1\n  orvik-ras mailbox counter --entry 2 --repeat 3 --interval-ms 500\n"
      "  orvik-ras mailbox block --function 4 --entry 2 --notify --json");
  struct Spec {
    const char *name;
    const char *help;
    uint8_t command;
  };
  static const Spec specs[] = {
      {"get", "Get an entry's state (command 1)", MAILBOX_COMMAND_GET_STATE},
      {"set", "Set an entry's state to --value (command 0)", MAILBOX_COMMAND_SET_STATE},
      {"rate", "Read an entry's rate, --value 0: its rate record, 1: its channel sample (command 3)",
       MAILBOX_COMMAND_RATE},
      {"counter", "Read an entry's monotonic channel counter (command 4)", MAILBOX_COMMAND_COUNTER},
  };
  for (const Spec &s : specs) {
    CLI::App *sub = mailbox->add_subcommand(s.name, s.help);
    AddCommonOptions(sub, args, s.command != MAILBOX_COMMAND_COUNTER);
    sub->footer(std::string("Example:\n  orvik-ras mailbox ") + s.name + " --entry 1" +
                (s.command == MAILBOX_COMMAND_COUNTER ? " --repeat 2" : " --value 1"));
    const Spec *chosen = &s;
    sub->callback([&options, chosen]() { RunRequest(options, chosen->name, chosen->command, args); });
  }
  CLI::App *block = mailbox->add_subcommand("block", "Run a command block (software SMI 0xF3)");
  AddNumberOption(block, "--function", args.function, "1 get state, 2 set state, 3 rate, 4 counter")->required();
  AddNumberOption(block, "--entry", args.entry, "Entry index")->required();
  AddNumberOption(block, "--value", args.value, "Argument (low byte used)");
  block->add_flag("--notify", args.notify, "Ask for the completion notification");
  block->footer("Example:\n  orvik-ras mailbox block --function 3 --entry 1 --value 0 --notify");
  block->callback([&options]() { RunBlock(options, args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("mailbox", SetUpMailbox);

}  // namespace orvik::tool
