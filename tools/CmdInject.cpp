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

struct InjectArgs {
  std::optional<unsigned> node, channel, rank;
  std::string address;
  unsigned device = 0;
  std::optional<unsigned> count;
};

session::InjectRecord Inject(session::Session &Session, const InjectArgs &Args) {
  if (!Args.address.empty()) {
    if (Args.node || Args.channel || Args.rank) throw UsageError("inject: give --address or --node/--channel/--logical-rank, not both");
    return Session.InjectAtAddress(ParseAddress(Args.address, "--address "), (uint8_t)Args.device, Args.count);
  }
  if (!Args.node || !Args.channel || !Args.rank) throw UsageError("inject: --node, --channel and --logical-rank are required (or --address)");
  session::InjectRequest Request;
  Request.node = (uint8_t)*Args.node;
  Request.channel = (uint8_t)*Args.channel;
  Request.rank = (uint8_t)*Args.rank;
  Request.device = (uint8_t)Args.device;
  Request.count = Args.count;
  return Session.Inject(Request);
}

void PrintText(const session::InjectRecord &R) {
  const session::InjectRequest &Q = R.request;
  if (R.translation) {
    const session::DimmLocation &L = R.translation->location;
    std::cout << "address " << Hex(R.translation->address, 12) << " is socket " << +L.socket << " mc " << +L.mc
              << " channel " << +L.channel << " dimm " << +L.dimm << " rank " << +L.rank << "\n";
  }
  std::cout << "injected " << R.count << " correctable error(s) on node " << +Q.node << " channel " << +Q.channel
            << " logical rank " << +Q.rank << ", device " << +Q.device << " (threshold " << R.threshold << ")\n";
  if (R.overflowAt) {
    std::string Errors;
    for (unsigned E : R.overflows) Errors += (Errors.empty() ? "" : ", ") + std::to_string(E);
    std::cout << (R.overflows.size() == 1 ? "  error " : "  errors ") << Errors << " overflowed the rank"
              << (R.signalled ? "; the socket signalled an SMI\n"
                              : "; socket signalling is off (SOCKET_ERROR_SIGNAL bit 16 clear): no SMI\n");
  } else {
    std::cout << "  no overflow (the counter stays at or below the threshold)\n";
  }
  for (const auto &Record : R.errorSmis) std::cout << ErrorSmiText(Record, "  ");
  std::cout << "after: counter " << R.counter << ", RANK_OVERFLOW_STATUS " << Hex(R.overflowStatus, 2)
            << ", SOCKET_ERROR_SIGNAL " << Hex(R.socketErrorSignal) << "\n";
}

void RunInject(const ToolOptions &Options, const InjectArgs &Args) {
  std::unique_ptr<session::Session> Session = BootedSession(Options);
  session::InjectRecord Record;
  try {
    Record = Inject(*Session, Args);
  } catch (const session::InjectTargetError &Error) {
    throw UsageError(Error.what());
  } catch (const session::SessionError &Error) {
    throw ToolFailure(Error.what());
  }
  if (Options.json) {
    nlohmann::ordered_json J;
    J["platform"] = Session->Emu().Model().name;
    J.update(InjectJson(Record));
    PrintJson(J);
  } else {
    std::cout << "platform: " << Session->Emu().Model().name << " (" << PlatformLabel(Options) << ")\n";
    PrintText(Record);
  }
  if (Record.tagFailed) throw ToolFailure("RequestDeviceTag failed");
}

void SetUpInject(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<InjectArgs>();
  CLI::App *Inject = App.add_subcommand(
      "inject", "Inject correctable errors on a rank and show the overflow, the failed device and the tag written");
  AddNumberOption(Inject, "--node", Args->node, "node (socket x 2 + controller)", 0, 7);
  AddNumberOption(Inject, "--channel", Args->channel, "node-local channel", 0, 3);
  AddNumberOption(Inject, "--logical-rank,--rank", Args->rank,
                  "logical rank of the channel, 0..7 (the rank-present mask's numbering; --rank is the same)", 0, 7);
  Inject->add_option("--address", Args->address, "system address: inject on the rank it translates to")
      ->type_name("ADDR");
  AddNumberOption(Inject, "--device", Args->device, "device position of the errors", 0, 63)->required();
  AddNumberOption(Inject, "--count", Args->count, "errors to inject (default: one past the rank's threshold)", 1, 100000);
  Inject->footer("Example:\n  orvik-ras inject --node 0 --channel 0 --rank 1 --device 9\n"
                 "  orvik-ras inject --address 0x1234D600 --device 9\n"
                 "  orvik-ras inject --platform platforms/four-socket-3dpc.json --node 2 --channel 0 --rank 6 --device 20 --json");
  Inject->callback([&Options, Args]() { RunInject(Options, *Args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("inject", SetUpInject);

}  // namespace orvik::tool
