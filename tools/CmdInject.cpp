// `inject`: correctable errors on one rank, and what the driver did on the error SMI.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/RasReport.h"
#include "tools/NumberOption.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// Parses the target of an injection, boots an emulated session, injects correctable errors on one
// rank, and reports how the counter, the error SMI and the driver reacted. The parser fills an
// InjectArgs; the callback passes it to RunInject, which lets Inject choose between a rank and a
// system address and gets back one record. Text and JSON output are both made from that record, so
// neither goes back to the session for results.
struct InjectArgs {
  // Optional because 0 is a valid node, channel and rank: Inject has to tell an option left out
  // from one given as 0.
  std::optional<unsigned> node, channel, rank;
  std::string address;
  unsigned device = 0;
  // Left empty, it goes to the session unset, which picks the count itself.
  std::optional<unsigned> count;
};

// Takes one of two target forms. Mixing them is refused rather than letting one win, since a rank
// given beside an address could contradict it.
session::InjectRecord Inject(session::Session &session, const InjectArgs &args) {
  if (!args.address.empty()) {
    if (args.node || args.channel || args.rank)
      throw UsageError("inject: give --address or --node/--channel/--logical-rank, not both");
    return session.InjectAtAddress(ParseAddress(args.address, "--address "), (uint8_t)args.device, args.count);
  }
  if (!args.node || !args.channel || !args.rank)
    throw UsageError("inject: --node, --channel and --logical-rank are required (or --address)");
  session::InjectRequest request;
  // The bounds set in SetUpInject (node 7, channel 3, rank 7, device 63) are what let these values
  // fit in a byte.
  request.node = (uint8_t)*args.node;
  request.channel = (uint8_t)*args.channel;
  request.rank = (uint8_t)*args.rank;
  request.device = (uint8_t)args.device;
  request.count = args.count;
  return session.Inject(request);
}

// The label of the DIMM an --address injection hit, "" without one.
// The translation of an address injection carries the label of the DIMM it hit.
std::string HitLabel(const session::InjectRecord &r) { return r.translation ? r.translation->label : ""; }

void PrintText(const session::InjectRecord &r, const std::string &label) {
  const session::InjectRequest &q = r.request;
  if (r.translation) {
    const session::DimmLocation &l = r.translation->location;
    std::cout << "address " << Hex(r.translation->address, 12) << " is socket " << +l.socket << " mc " << +l.mc
              << " channel " << +l.channel << " dimm " << +l.dimm << " rank " << +l.rank
              << (label.empty() ? "" : " (" + label + ")") << "\n";
  }
  std::cout << "injected " << r.count << " correctable error(s) on node " << +q.node << " channel " << +q.channel
            << " logical rank " << +q.rank << ", device " << +q.device << " (threshold " << r.threshold << ")\n";
  if (r.overflowAt) {
    std::string errors;
    for (unsigned e : r.overflows) errors += (errors.empty() ? "" : ", ") + std::to_string(e);
    std::cout << (r.overflows.size() == 1 ? "  error " : "  errors ") << errors << " overflowed the rank"
              << (r.signalled ? "; the socket signalled an SMI\n"
                              : "; socket signalling is off (SOCKET_ERROR_SIGNAL bit 16 clear): no SMI\n");
  } else {
    std::cout << "  no overflow (the counter stays at or below the threshold)\n";
  }
  for (const auto &record : r.errorSmis) std::cout << ErrorSmiText(record, "  ");
  std::cout << "after: counter " << r.counter << ", RANK_OVERFLOW_STATUS " << Hex(r.overflowStatus, 2)
            << ", SOCKET_ERROR_SIGNAL " << Hex(r.socketErrorSignal) << "\n";
}

void RunInject(const ToolOptions &options, const InjectArgs &args) {
  std::unique_ptr<session::Session> session = BootedSession(options);
  const session::InjectRecord record = Inject(*session, args);
  if (options.json) {
    PrintJson(InjectDocumentJson(session->Emu().Model().name, record));
  } else {
    std::cout << "platform: " << session->Emu().Model().name << " (" << PlatformLabel(options) << ")\n";
    PrintText(record, HitLabel(record));
  }
  if (record.tagFailed) throw ToolFailure("RequestDeviceTag failed");
}

void SetUpInject(CLI::App &app, const ToolOptions &options) {
  // The callback runs after this function has returned. Its copy of the shared pointer keeps the
  // arguments alive, while options is held by reference and must outlive the parse.
  auto args = std::make_shared<InjectArgs>();
  CLI::App *inject = app.add_subcommand(
      "inject", "Inject correctable errors on a rank and show the overflow, the failed device and the tag written");
  // Node 5, for instance, is socket 2, controller 1 (2 x 2 + 1).
  AddNumberOption(inject, "--node", args->node, "node (socket x 2 + controller)", 0, 7);
  AddNumberOption(inject, "--channel", args->channel, "node-local channel", 0, 3);
  AddNumberOption(inject, "--logical-rank,--rank", args->rank,
                  "logical rank of the channel, 0..7 (the rank-present mask's numbering; --rank is the same)", 0, 7);
  // Neither this nor the three rank options is marked required, because which ones are needed
  // depends on the form used; Inject checks that.
  inject->add_option("--address", args->address, "system address: inject on the rank it translates to")
      ->type_name("ADDR");
  AddNumberOption(inject, "--device", args->device, "device position of the errors", 0, 63)->required();
  AddNumberOption(inject, "--count", args->count, "errors to inject (default: one past the rank's threshold)", 1,
                  100000);
  inject->footer(
      "Example:\n  orvik-ras inject --node 0 --channel 0 --rank 1 --device 9\n"
      "  orvik-ras inject --address 0x1234D600 --device 9\n"
      "  orvik-ras inject --platform platforms/four-socket-3dpc.json --node 2 --channel 0 --rank 6 --device 20 --json");
  inject->callback([&options, args]() { RunInject(options, *args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("inject", SetUpInject);

}  // namespace orvik::tool
