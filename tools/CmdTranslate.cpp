// `translate` (system address -> DIMM location), `reverse` (DIMM location -> system address)
// through service slots 35 and 36 of a booted driver, and the address map of `platform show`.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "driver/core/ServiceTable.h"
#include "emulator/hw/DecoderRegisters.h"
#include "emulator/model/NumberParse.h"
#include "tools/NumberOption.h"
#include "tools/PlatformShow.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

void Print(const session::TranslationRecord &R, bool Json) {
  if (Json) {
    PrintJsonLine(TranslationJson(R));
    return;
  }
  const session::DimmLocation &L = R.location;
  char text[256];
  std::snprintf(text, sizeof text,
                "0x%012llX  %s  socket %u mc %u channel %u dimm %u rank %u row 0x%X column 0x%X bank %u bank group %u chip id %u",
                static_cast<unsigned long long>(R.address), EfiStatusName(R.status).c_str(), L.socket, L.mc, L.channel,
                L.dimm, L.rank, L.row, L.column, L.bank, L.bankGroup, L.chipId);
  std::cout << text << "\n";
}

void Finish(size_t Failed, size_t Total) {
  if (Failed != 0) {
    throw ToolFailure(std::to_string(Failed) + " of " + std::to_string(Total) + " translations failed");
  }
}

void SetUpTranslate(CLI::App &App, const ToolOptions &Options) {
  static std::vector<std::string> addresses;
  CLI::App *cmd = App.add_subcommand("translate", "Translate system addresses to DIMM locations (service slot 35)");
  cmd->add_option("ADDR", addresses, "system addresses (decimal or 0x hex)")->required();
  cmd->footer("Example:\n  orvik-ras translate 0x1234D600 0x100000040 --json");
  cmd->callback([&Options]() {
    std::vector<uint64_t> values;
    for (const std::string &a : addresses) values.push_back(ParseAddress(a));
    std::unique_ptr<session::Session> session = BootedSession(Options);
    size_t failed = 0;
    for (uint64_t address : values) {
      session::TranslationRecord R = session->Translate(address);
      failed += EFI_ERROR(R.status) ? 1 : 0;
      Print(R, Options.json);
    }
    Finish(failed, values.size());
  });
}

void SetUpReverse(CLI::App &App, const ToolOptions &Options) {
  static session::DimmLocation wanted;
  CLI::App *cmd = App.add_subcommand("reverse", "Translate a DIMM location to its system address (service slot 36)");
  AddNumberOption(cmd, "--socket", wanted.socket, "socket 0..3")->required();
  AddNumberOption(cmd, "--mc", wanted.mc, "memory controller of the socket 0..1")->required();
  AddNumberOption(cmd, "--channel", wanted.channel, "node-local channel 0..3")->required();
  AddNumberOption(cmd, "--dimm", wanted.dimm, "DIMM slot 0..2")->required();
  AddNumberOption(cmd, "--rank", wanted.rank, "rank of the DIMM 0..3")->required();
  AddNumberOption(cmd, "--row", wanted.row, "row")->required();
  AddNumberOption(cmd, "--column", wanted.column, "column (bit 10 as translate reports it)")->required();
  AddNumberOption(cmd, "--bank", wanted.bank, "bank")->required();
  AddNumberOption(cmd, "--bank-group", wanted.bankGroup, "DDR4 bank group (default 255: not DDR4)");
  AddNumberOption(cmd, "--chip-id", wanted.chipId, "DDR4 chip id (default 255: not DDR4)");
  cmd->footer("Example (the location translate gives 0x1234D600 on the built-in platform):\n"
              "  orvik-ras reverse --socket 0 --mc 0 --channel 0 --dimm 0 --rank 1 --row 0x125 --column 0x2B0 --bank 0 "
              "--bank-group 0 --chip-id 0");
  cmd->callback([&Options]() {
    std::unique_ptr<session::Session> session = BootedSession(Options);
    session::TranslationRecord R = session->Reverse(wanted);
    Print(R, Options.json);
    Finish(EFI_ERROR(R.status) ? 1 : 0, 1);
  });
}

void ShowAddressMap(emu::Emulator &Emu, std::ostream &Out, nlohmann::ordered_json &Json) {
  emu::AddressMap map = emu::BuildAddressMap(Emu.Model());
  for (const std::string &line : emu::DescribeAddressMap(Emu.Model(), map)) Out << line << "\n";
  Json["lowMemoryTop"] = map.lowMemoryTop;
  Json["top"] = map.top;
  Json["ranges"] = nlohmann::ordered_json::array();
  for (const emu::RangePlan &r : map.ranges) {
    nlohmann::ordered_json range;
    range["base"] = r.base;
    range["limit"] = r.end - 1;
    range["nodes"] = r.targets;
    range["channels"] = r.channels;
    range["granularity"] = 1u << r.granularityShift;
    range["hash"] = r.hash;
    Json["ranges"].push_back(range);
  }
  Json["rankInterleave"] = nlohmann::ordered_json::array();
  for (const auto &[key, plan] : map.channels) {
    for (const emu::RankRulePlan &rule : plan.rules) {
      nlohmann::ordered_json entry;
      entry["node"] = key.first;
      entry["channel"] = key.second;
      entry["base"] = rule.base;
      entry["limit"] = rule.end - 1;
      entry["ranks"] = nlohmann::ordered_json::array();
      for (size_t index : rule.ranks) {
        entry["ranks"].push_back({{"dimm", plan.ranks[index].dimm}, {"rank", plan.ranks[index].rank}});
      }
      Json["rankInterleave"].push_back(entry);
    }
  }
}

}  // namespace

ORVIK_TOOL_COMMAND("translate", SetUpTranslate);
ORVIK_TOOL_COMMAND("reverse", SetUpReverse);
ORVIK_PLATFORM_SHOW_SECTION("addressMap", ShowAddressMap);

}  // namespace orvik::tool
