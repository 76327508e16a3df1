// Section 5: every mailbox command and command-block function with its answer, the channel
// samples and the sample factor.
#include <cstring>

#include "driver/mailbox/ChannelSampling.h"
#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "emulator/hw/SharedAreaModel.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// Copies the eight bytes out with memcpy, so the sample's place in the shared area need not be
// aligned for a uint64_t.
uint64_t Sample(const RAS_SHARED_AREA *area, uint8_t node, uint8_t channel) {
  uint64_t value;
  std::memcpy(&value, ChannelSampleBytes(area, node, channel), sizeof value);
  return value;
}

}  // namespace

// Goes from registration to service: it ends early if no software SMI is registered or no shared
// area exists, otherwise it opens the mailbox, prints the samples, then sends eight requests and
// four block functions. Each of those twelve answers becomes a JSON step and one check.
void MailboxSection(RunContext &context, Section &out) {
  session::Session &session = context.session;
  emu::Emulator &emu = session.Emu();
  auto sampleFactor = ORVIK_DRIVER_FUNCTION(emu, ChannelSampleFactor);
  auto values = emu.Smi().SoftwareValues();
  emu::SharedAreaBuffers *area = session.SharedArea();
  if (values.empty()) {
    out.Text() << "no software-SMI commands registered (MemRasFeatureEnable off, or no node needed set-up)\n";
    // Finding no registered command is acceptable solely when the feature is off in the set-up;
    // with it on, this check fails the section.
    out.Expect(session.Table()->HostInfo != nullptr && emu.Model().setup.memRasFeatureEnable == 0,
               "commands are left unregistered only with MemRasFeatureEnable off");
    out.Summary("mailbox not registered on this platform");
    return;
  }
  out.Text() << "software SMIs registered:";
  for (auto v : values) out.Text() << " " << Hex(v, 2);
  out.Text() << "\n";
  if (area == nullptr) {
    out.Text() << "the platform publishes no shared mailbox area\n";
    out.Expect(true, "commands registered");
    out.Summary("commands registered, no shared area to serve");
    return;
  }
  // The mailbox is opened before the samples are read and the requests sent. If that had to
  // install the area after boot, the status of the installation is checked as well.
  const session::MailboxAccess access = session.OpenMailbox();
  if (access.installedLate) {
    out.Text() << "shared area installed after boot: " << EfiStatusName(access.installStatus)
               << " (the installation notification ran)\n";
    out.Expect(!EFI_ERROR(access.installStatus), "the late shared area is installed");
  }
  // The cast makes the stream print a number even for a byte-sized factor, which would otherwise
  // come out as a character.
  out.Text() << "sample factor (clock seconds): " << unsigned(sampleFactor()) << "\nchannel samples:\n";
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (uint8_t n = 0; n < RAS_MAX_NODES; n++) {
    if (!session.Table()->HostInfo->Node[n].Enabled) continue;
    out.Text() << "  node " << +n << ":";
    for (uint8_t c = 0; c < 4; c++) {
      out.Text() << " " << Sample(area->area, n, c);
      samples.push_back({{"node", n}, {"socketChannel", c}, {"sample", Sample(area->area, n, c)}});
    }
    out.Text() << "\n";
  }
  out.Json()["sampleFactor"] = sampleFactor();
  out.Json()["channelSamples"] = samples;
  out.Expect(sampleFactor() >= 1, "the sample factor is at least 1");

  const uint16_t entry = 0;
  // Order matters in this list: the state is read before and after it is set to 1, the counter is
  // read twice so that the second reading can be compared with the first, and the last request
  // sets the state back to 0.
  struct Step {
    const char *name;
    uint8_t command, value;
  } steps[] = {{"get state", MAILBOX_COMMAND_GET_STATE, 0},          {"set state 1", MAILBOX_COMMAND_SET_STATE, 1},
               {"get state", MAILBOX_COMMAND_GET_STATE, 0},          {"rate (selector 0)", MAILBOX_COMMAND_RATE, 0},
               {"rate (selector 1)", MAILBOX_COMMAND_RATE, 1},       {"counter", MAILBOX_COMMAND_COUNTER, 0},
               {"counter, 10 ms later", MAILBOX_COMMAND_COUNTER, 0}, {"set state 0", MAILBOX_COMMAND_SET_STATE, 0}};
  int good = 0;
  // Starts at 0, so the first counter reading passes the comparison whatever it is.
  uint64_t lastCounter = 0;
  for (const auto &step : steps) {
    // The word "later" in a step's name is what triggers the wait, so renaming the second counter
    // step would drop the 10 ms pause.
    if (std::strstr(step.name, "later")) session.Wait(10000);
    session::MailboxRequest request;
    request.command = step.command;
    request.value = step.value;
    request.entry = entry;
    const session::MailboxRequestRecord a = session.Mailbox(request);
    out.Text() << "  request " << step.name << " entry " << entry << ": " << EfiStatusName(a.handlerStatus)
               << ", result code " << a.resultCode << ", value " << unsigned(a.value);
    nlohmann::ordered_json j = {{"kind", "request"},
                                {"name", step.name},
                                {"entry", entry},
                                {"handlerStatus", EfiStatusName(a.handlerStatus)},
                                {"resultCode", a.resultCode},
                                {"value", a.value}};
    bool ok = a.ok;
    // A rate of all ones does not by itself fail the step: the text shows it as none, while the
    // JSON keeps the raw number.
    if (step.command == MAILBOX_COMMAND_RATE) {
      out.Text() << ", rate "
                 << (a.rateResult == MAILBOX_ALL_ONES ? std::string("none (all ones)") : std::to_string(a.rateResult));
      j["rateResult"] = a.rateResult;
    }
    if (step.command == MAILBOX_COMMAND_COUNTER) {
      out.Text() << ", counter " << a.counterResult;
      j["counterResult"] = a.counterResult;
      // An equal reading is allowed; a counter that went backwards fails, for example 500 followed
      // by 499.
      ok = ok && a.counterResult >= lastCounter;
      lastCounter = a.counterResult;
    }
    out.Text() << "\n";
    out.Step(j);
    if (out.Expect(ok, std::string("request ") + step.name)) good++;
  }

  // Functions 1 to 4 go out in order. Function 2 alone carries the value 1, and function 4 alone
  // asks for a notification, whose port writes are then listed.
  for (uint32_t function = 1; function <= 4; function++) {
    session::MailboxBlockRequest request;
    request.function = function;
    request.entry = entry;
    request.value = function == 2 ? 1 : 0;
    request.notify = function == 4;
    const session::MailboxBlockRecord block = session.MailboxBlock(request);
    out.Text() << "  block function " << function << " entry " << entry << ": " << EfiStatusName(block.handlerStatus)
               << ", result " << block.result << ", flags " << Hex(block.flags, 4) << ", value " << block.value
               << ", counter " << block.counterValue << ", rate " << Hex(block.rateValue, 16);
    nlohmann::ordered_json j = {{"kind", "block"},
                                {"function", function},
                                {"entry", entry},
                                {"handlerStatus", EfiStatusName(block.handlerStatus)},
                                {"result", block.result},
                                {"flags", block.flags},
                                {"value", block.value},
                                {"counterValue", block.counterValue},
                                {"rateValue", block.rateValue}};
    if (request.notify) {
      std::vector<nlohmann::ordered_json> ports;
      for (const auto &access : block.portsWritten) {
        out.Text() << ", notification port " << Hex(access.port, 4) << " <- " << Hex(access.value, 2);
        ports.push_back({{"port", access.port}, {"value", access.value}});
      }
      j["portsWritten"] = ports;
    }
    out.Text() << "\n";
    out.Step(j);
    // A block passes when the handler reports no error, the handled flag is set and the result is
    // an accepted code. Function 3 may also answer that there is no rate; from the other functions
    // that result is a failure.
    bool ok = !EFI_ERROR(block.handlerStatus) && (block.flags & MAILBOX_FLAG_HANDLED) &&
              (block.result == MAILBOX_BLOCK_RESULT_SUCCESS || block.result == MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL ||
               (function == 3 && block.result == MAILBOX_BLOCK_RESULT_NO_RATE));
    if (out.Expect(ok, "block function " + std::to_string(function))) good++;
  }
  // The 12 is fixed: eight entries in steps plus four block functions. Adding or removing a
  // request means changing it here too.
  out.Summary(std::to_string(good) + "/12 commands answered, sample factor " + std::to_string(sampleFactor()));
}

}  // namespace orvik::tool::run
