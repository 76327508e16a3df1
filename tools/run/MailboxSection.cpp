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

uint64_t Sample(const RAS_SHARED_AREA *Area, uint8_t Node, uint8_t Channel) {
  uint64_t value;
  std::memcpy(&value, ChannelSampleBytes(Area, Node, Channel), sizeof value);
  return value;
}

struct RequestAnswer {
  EFI_STATUS status;
  unsigned code, value;
  uint64_t rate, counter;
};

RequestAnswer Request(emu::Emulator &Emu, emu::SharedAreaBuffers &Area, uint8_t Command, uint8_t Value, uint16_t Entry) {
  MAILBOX_REQUEST &r = *Area.request;
  r.Command = Command;
  r.Status = MAILBOX_STATUS_IN_PROGRESS;
  r.Value = Value;
  r.EntryIndex = Entry;
  RequestAnswer a{};
  a.status = Emu.RaiseSoftwareSmi(MAILBOX_SW_SMI_REQUEST);
  a.code = MailboxResultCode(r.Status);
  a.value = r.Value;
  std::memcpy(&a.rate, reinterpret_cast<uint8_t *>(Area.area) + offsetof(RAS_SHARED_AREA, RateResult), 8);
  std::memcpy(&a.counter, reinterpret_cast<uint8_t *>(Area.area) + offsetof(RAS_SHARED_AREA, CounterResult), 8);
  return a;
}

}  // namespace

void MailboxSection(RunContext &Context, Section &Out) {
  emu::Emulator &emu = Context.emu;
  auto sampleFactor = ORVIK_DRIVER_FUNCTION(emu, ChannelSampleFactor);
  auto values = emu.Smi().SoftwareValues();
  emu::SharedAreaBuffers *area = emu::FindSharedArea(emu);
  if (values.empty()) {
    Out.Text() << "no software-SMI commands registered (MemRasFeatureEnable off, or no node needed set-up)\n";
    Out.Expect(Context.table->HostInfo != nullptr && emu.Model().setup.memRasFeatureEnable == 0,
               "commands are left unregistered only with MemRasFeatureEnable off");
    Out.Summary("mailbox not registered on this platform");
    return;
  }
  Out.Text() << "software SMIs registered:";
  for (auto v : values) Out.Text() << " " << Hex(v, 2);
  Out.Text() << "\n";
  if (area == nullptr) {
    Out.Text() << "the platform publishes no shared mailbox area\n";
    Out.Expect(true, "commands registered");
    Out.Summary("commands registered, no shared area to serve");
    return;
  }
  if (!area->installed) {
    EFI_STATUS s = emu::InstallSharedAreaProtocol(emu);
    Out.Text() << "shared area installed after boot: " << EfiStatusName(s) << " (the installation notification ran)\n";
    Out.Expect(!EFI_ERROR(s), "the late shared area is installed");
  }
  Out.Text() << "sample factor (clock seconds): " << unsigned(sampleFactor()) << "\nchannel samples:\n";
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (uint8_t n = 0; n < RAS_MAX_NODES; n++) {
    if (!Context.table->HostInfo->Node[n].Enabled) continue;
    Out.Text() << "  node " << +n << ":";
    for (uint8_t c = 0; c < 4; c++) {
      Out.Text() << " " << Sample(area->area, n, c);
      samples.push_back({{"node", n}, {"socketChannel", c}, {"sample", Sample(area->area, n, c)}});
    }
    Out.Text() << "\n";
  }
  Out.Json()["sampleFactor"] = sampleFactor();
  Out.Json()["channelSamples"] = samples;
  Out.Expect(sampleFactor() >= 1, "the sample factor is at least 1");

  const uint16_t entry = 0;
  struct Step {
    const char *name;
    uint8_t command, value;
  } steps[] = {{"get state", MAILBOX_COMMAND_GET_STATE, 0}, {"set state 1", MAILBOX_COMMAND_SET_STATE, 1},
               {"get state", MAILBOX_COMMAND_GET_STATE, 0}, {"rate (selector 0)", MAILBOX_COMMAND_RATE, 0},
               {"rate (selector 1)", MAILBOX_COMMAND_RATE, 1}, {"counter", MAILBOX_COMMAND_COUNTER, 0},
               {"counter, 10 ms later", MAILBOX_COMMAND_COUNTER, 0}, {"set state 0", MAILBOX_COMMAND_SET_STATE, 0}};
  int good = 0;
  uint64_t lastCounter = 0;
  for (const auto &step : steps) {
    if (std::strstr(step.name, "later")) emu.Clock().Advance(10000);
    RequestAnswer a = Request(emu, *area, step.command, step.value, entry);
    Out.Text() << "  request " << step.name << " entry " << entry << ": " << EfiStatusName(a.status) << ", result code "
               << a.code << ", value " << a.value;
    nlohmann::ordered_json j = {{"kind", "request"}, {"name", step.name}, {"entry", entry},
                                {"handlerStatus", EfiStatusName(a.status)}, {"resultCode", a.code}, {"value", a.value}};
    bool ok = !EFI_ERROR(a.status) && (a.code == MAILBOX_RESULT_NONE || a.code == MAILBOX_RESULT_ENGINE_CHANNEL);
    if (step.command == MAILBOX_COMMAND_RATE) {
      Out.Text() << ", rate " << (a.rate == MAILBOX_ALL_ONES ? std::string("none (all ones)") : std::to_string(a.rate));
      j["rateResult"] = a.rate;
    }
    if (step.command == MAILBOX_COMMAND_COUNTER) {
      Out.Text() << ", counter " << a.counter;
      j["counterResult"] = a.counter;
      ok = ok && a.counter >= lastCounter;
      lastCounter = a.counter;
    }
    Out.Text() << "\n";
    Out.Step(j);
    if (Out.Expect(ok, std::string("request ") + step.name)) good++;
  }

  MAILBOX_COMMAND_BLOCK &block = *area->commandBlock;
  for (uint32_t function = 1; function <= 4; function++) {
    bool notify = function == 4;
    block.Signature = uint16_t(MAILBOX_BLOCK_SIGNATURE | (notify ? MAILBOX_BLOCK_NOTIFY : 0));
    block.Flags = 0;
    block.Function = function;
    block.Result = 0;
    block.Value = function == 2 ? 1 : 0;
    block.EntryIndex = entry;
    emu.Io().ClearLog();
    EFI_STATUS s = emu.RaiseSoftwareSmi(MAILBOX_SW_SMI_COMMAND_BLOCK);
    Out.Text() << "  block function " << function << " entry " << entry << ": " << EfiStatusName(s) << ", result "
               << block.Result << ", flags " << Hex(block.Flags, 4) << ", value " << block.Value << ", counter "
               << block.CounterValue << ", rate " << Hex(block.RateValue, 16);
    nlohmann::ordered_json j = {{"kind", "block"}, {"function", function}, {"entry", entry},
                                {"handlerStatus", EfiStatusName(s)}, {"result", block.Result}, {"flags", block.Flags},
                                {"value", block.Value}, {"counterValue", block.CounterValue},
                                {"rateValue", block.RateValue}};
    if (notify) {
      std::vector<nlohmann::ordered_json> ports;
      for (const auto &access : emu.Io().Log()) {
        if (!access.write) continue;
        Out.Text() << ", notification port " << Hex(access.port, 4) << " <- " << Hex(access.value, 2);
        ports.push_back({{"port", access.port}, {"value", access.value}});
      }
      j["portsWritten"] = ports;
    }
    Out.Text() << "\n";
    Out.Step(j);
    bool ok = !EFI_ERROR(s) && (block.Flags & MAILBOX_FLAG_HANDLED) &&
              (block.Result == MAILBOX_BLOCK_RESULT_SUCCESS || block.Result == MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL ||
               (function == 3 && block.Result == MAILBOX_BLOCK_RESULT_NO_RATE));
    if (Out.Expect(ok, "block function " + std::to_string(function))) good++;
  }
  Out.Summary(std::to_string(good) + "/12 commands answered, sample factor " + std::to_string(sampleFactor()));
}

}  // namespace orvik::tool::run
