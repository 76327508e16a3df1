// `call`: any slot of the published table with its arguments by name, as an SMM caller calls
// it, including arguments the slot refuses, and what it returned and wrote.
#include <iostream>

#include "emulator/model/ModelError.h"
#include "tools/RecordJson.h"
#include "tools/ServiceCall.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// Filled by the parser and read once the callback runs. The words stay raw NAME=VALUE text until
// Request converts them. Placement follows outsideSmram alone; inSmram names the default and
// serves only to detect that both flags were given.
struct CallArgs {
  std::string slot;
  std::vector<std::string> words;
  bool inSmram = false, outsideSmram = false;
  bool list = false;
};

// Converts the command line into a call request without needing a booted driver. Errors from the
// shared JSON reader are rethrown as UsageError, so a mistyped argument is reported as wrong usage
// and not as a bad platform file.
session::ServiceCallRequest Request(const CallArgs &args) {
  if (args.slot.empty()) throw UsageError("call: name the slot (its word or its name); --list shows them");
  const session::RecordPlace records = args.outsideSmram ? session::RecordPlace::Outside : session::RecordPlace::Smram;
  // The slot is passed on as a JSON string even when it is a word number: 41 arrives as "41".
  const nlohmann::json slot = args.slot;
  try {
    return ReadCallRequest(slot, CallWordsObject(args.words), records, "");
  } catch (const emu::PlatformFileError &error) {
    // The pointer is "/NAME" for an argument's value, "/slot" for the slot.
    const std::string where = error.pointer == "/slot" || error.pointer.empty() ? "" : error.pointer.substr(1) + ": ";
    // An error at "/node" reads "call: node: ...", while one about the slot goes without a name.
    throw UsageError("call: " + where + error.what());
  }
}

void RunCall(const ToolOptions &options, const CallArgs &args) {
  // Handled before every other check, so --list needs no slot and boots nothing.
  if (args.list) {
    if (options.json) {
      PrintJson(CallableSlotsJson());
    } else {
      std::cout << CallableSlotList();
    }
    return;
  }
  if (args.inSmram && args.outsideSmram) throw UsageError("call: --in-smram and --outside-smram: give one of them");
  // Built before the session is opened, so a usage error is reported without booting the driver.
  const session::ServiceCallRequest request = Request(args);
  std::unique_ptr<session::Session> session = BootedSession(options);
  const session::ServiceCallRecord record = session->Call(request);
  if (options.json) {
    PrintJson(CallJson(record));
  } else {
    std::cout << "platform: " << session->Emu().Model().name << " (" << PlatformLabel(options) << ")\n"
              << CallHeadline(record) << "\n";
    for (const auto &o : record.outputs) std::cout << "  " << o.name << ": " << CallOutputText(o) << "\n";
  }
  // The result is an EFI_STATUS only for slots declared to return one. For the others it is plain
  // data, which could have the error bit set without meaning failure, so EFI_ERROR must not be
  // applied to it. The throw comes after the output, so what a refused call wrote can still be
  // seen.
  if (record.returns == session::ServiceReturns::Status && EFI_ERROR(record.result))
    throw ToolFailure(record.name + " returned " + EfiStatusName(record.result));
}

void SetUpCall(CLI::App &app, const ToolOptions &options) {
  // The parser keeps references to these fields and writes them after this function has returned.
  // The callback's copy of the shared pointer keeps them alive until then; a local CallArgs would
  // leave the references dangling.
  auto args = std::make_shared<CallArgs>();
  CLI::App *call = app.add_subcommand(
      "call",
      "Call any slot of the published service table with arguments by name and show what it returned and wrote");
  call->add_option("SLOT", args->slot, "the slot's word in the table (41) or its name (RequestDeviceTag)");
  // Being a vector, this option takes the positionals left after SLOT, so the slot must be
  // declared first.
  call->add_option("ARGUMENTS", args->words,
                   "NAME=VALUE for each argument: a number; for a pointer also null, smram or outside");
  // Checked after parsing rather than by the parser, whose note would break the help's column.
  call->add_flag("--in-smram", args->inSmram, "lay the records the pointer arguments point to in SMRAM (the default)");
  call->add_flag("--outside-smram", args->outsideSmram, "lay them in memory outside SMRAM");
  call->add_flag("--list", args->list,
                 "list every callable slot with its word and arguments, and stop (with --json: an array)");
  call->footer("The driver boots, then the slot is called in SMM, as an SMM caller calls it. Arguments are named\n"
               "as in include/orvik-ras/RasServices.h, in lower camel case; any value the type holds is passed\n"
               "(a node above 7, a mode other than 0 or 1). A pointer argument (*NAME in --list) is a record the\n"
               "tool lays out, in SMRAM unless --outside-smram or NAME=outside says otherwise, filled with 0xA5\n"
               "bytes (or NAME=NUMBER) before the call; NAME=null passes a null pointer. Arguments with a default\n"
               "show it in --list (channel=255: the node or socket level); the others must be given.\n"
               "Exit status 1 when the slot returns an error status (after printing what it returned).\n"
               "\n" +
               CallableSlotList() +
               "\nExample:\n  orvik-ras call IsNodeEnabled node=1\n  orvik-ras call 41 node=0 mode=2 --json\n"
               "  orvik-ras call TranslateSystemAddress systemAddress=0x1234D600 chipId=null --outside-smram");
  // args is captured by value to share ownership, options by reference because the caller owns it.
  call->callback([&options, args]() { RunCall(options, *args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("call", SetUpCall);

}  // namespace orvik::tool
