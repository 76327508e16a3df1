// `translate` (system address -> DIMM location), `reverse` (DIMM location -> system address)
// through service slots 35 and 36 of a booted driver, on arguments or streams (tools/batch/),
// and the address map of `platform show`.
#include <iostream>
#include <optional>

#include "driver/core/ServiceTable.h"
#include "emulator/host/HostFile.h"
#include "emulator/model/AddressMap.h"
#include "tools/NumberOption.h"
#include "tools/PlatformShow.h"
#include "tools/batch/AddressTranslator.h"
#include "tools/batch/LineInput.h"
#include "tools/batch/TranslateStream.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

using batch::Format;

// --format, or jsonl for --json; a contradiction is bad usage.
Format ChosenFormat(const std::string &name, const ToolOptions &options) {
  // FormatByName writes the parsed format here and returns false for a name it does not know.
  Format format = Format::Text;
  // Without --format the global --json flag alone decides.
  if (name.empty()) return options.json ? Format::Jsonl : Format::Text;
  if (!batch::FormatByName(name, format)) throw UsageError("--format " + name + ": use text, jsonl or csv");
  // Giving --json together with --format jsonl is accepted, since both ask for the same thing;
  // text or csv beside --json is refused.
  if (options.json && format != Format::Jsonl) throw UsageError("--json is --format jsonl; give one of them");
  return format;
}

// Exit 1 after every record was written when any failed or was unreadable.
void Finish(const batch::StreamCounts &counts, const char *unreadable) {
  // An empty input has no failed and no unreadable record, so it counts as success.
  if (counts.failed == 0 && counts.unreadable == 0) return;
  // The parts are joined to fit the counts: 5 records with 2 failed and 1 unreadable give "of 5
  // records, 2 failed and 1 was not an address". With only one kind of trouble, the " and " is
  // left out.
  std::string message = "of " + std::to_string(counts.records) + " records, ";
  if (counts.failed != 0) message += std::to_string(counts.failed) + " failed";
  if (counts.failed != 0 && counts.unreadable != 0) message += " and ";
  if (counts.unreadable != 0)
    message += std::to_string(counts.unreadable) + " " + (counts.unreadable == 1 ? "was " : "were ") + unreadable;
  throw ToolFailure(message);
}

void SetUpTranslate(CLI::App &app, const ToolOptions &options) {
  static batch::TranslateStreamOptions stream;
  static std::string format;
  static bool summaryOnly = false;
  static std::string summaryFile;
  CLI::App *cmd = app.add_subcommand("translate", "Translate system addresses to DIMM locations (service slot 35)");
  JsonOutputIs(cmd, "JSON lines: one object per address, in input order (then one \"summary\" object with --summary)");
  cmd->add_option("ADDR", stream.arguments,
                  "system addresses (decimal, or hex with 0x); '-' or none: one address per line from stdin");
  cmd->add_option("--input", stream.inputFile, "read the addresses from FILE, one per line")->type_name("FILE");
  AddNumberOption(cmd, "--field", stream.field, "take the Nth whitespace-separated field of each line (1-based)", 1,
                  1000000);
  // Checked after parsing rather than by the parser, whose note would break the help's column.
  cmd->add_flag("--hex", stream.bareHex,
                "read bare digits in a stream (40001240) as hex; 0x is read too (not with --decimal)");
  cmd->add_flag("--decimal", stream.decimal,
                "read bare digits in a stream (4096) as decimal; 0x is read too (not with --hex)");
  cmd->add_option("--format", format, "text (default), jsonl (as --json) or csv")->type_name("FORMAT");
  cmd->add_flag("--summary", stream.summary,
                "after the records, count addresses per socket, controller, channel, DIMM, rank");
  cmd->add_flag("--summary-only", summaryOnly, "the summary without the records");
  cmd->add_option("--summary-file", summaryFile,
                  "write the summary to FILE (implies --summary); a CSV run's summary goes to stderr without it")
      ->type_name("FILE");
  cmd->footer("Lines that are blank or start with # are skipped; a line that is not an address gives a record\n"
              "saying why, and the run goes on. A stream field of bare digits (no 0x) needs --hex or --decimal:\n"
              "without either the run stops there (exit 2) rather than guess. Arguments are decimal or 0x hex.\n"
              "Exit 0 when every record is EFI_SUCCESS, 1 otherwise.\n"
              "Examples:\n  orvik-ras translate 0x1234D600 0x100000040 --json\n"
              "  grep 'corrected error' mce.log | orvik-ras translate --field 6 --hex --summary\n"
              "  orvik-ras translate --input addresses.txt --format csv > locations.csv");
  cmd->callback([&options]() {
    if (!stream.inputFile.empty() && !stream.arguments.empty())
      throw UsageError("--input reads a file; give no addresses with it");
    if (stream.bareHex && stream.decimal) throw UsageError("--hex and --decimal: give one of them");
    stream.format = ChosenFormat(format, options);
    stream.summary = stream.summary || summaryOnly || !summaryFile.empty();
    stream.recordsToo = !summaryOnly;
    batch::AddressTranslator translator(BootedSession(options));
    std::cout.flush();
    batch::OutputBuffer out;
    // A CSV table stays one table: its summary is a table of its own, elsewhere.
    std::string summaryText;
    std::optional<batch::OutputBuffer> summaryOut;
    if (!summaryFile.empty()) summaryOut.emplace(summaryText);
    else if (stream.format == Format::Csv && stream.recordsToo) summaryOut.emplace(2);
    const batch::StreamCounts counts =
        batch::RunTranslateStream(translator, stream, out, summaryOut ? &*summaryOut : nullptr);
    if (!summaryFile.empty()) {
      summaryOut->Flush();
      emu::WriteOutputFile(summaryFile, summaryText);
    }
    Finish(counts, "not an address");
  });
}

void SetUpReverse(CLI::App &app, const ToolOptions &options) {
  static batch::ReverseRecord wanted;
  static batch::ReverseStreamOptions stream;
  static std::string format;
  batch::DimmLocation &w = wanted.result.location;
  CLI::App *cmd = app.add_subcommand("reverse", "Translate DIMM locations to system addresses (service slot 36)");
  JsonOutputIs(cmd, "JSON lines: one object per location, in input order");
  struct Required {
    const char *name;
    CLI::Option *option;
  };
  static std::vector<Required> location;
  location = {
      {"--socket", AddNumberOption(cmd, "--socket", w.socket, "socket 0..3")},
      {"--mc", AddNumberOption(cmd, "--mc", w.mc, "memory controller of the socket 0..1")},
      {"--channel", AddNumberOption(cmd, "--channel", w.channel, "node-local channel 0..3")},
      {"--dimm", AddNumberOption(cmd, "--dimm", w.dimm, "DIMM slot 0..2")},
      {"--rank", AddNumberOption(cmd, "--rank", w.rank, "rank of the DIMM 0..3")},
      {"--row", AddNumberOption(cmd, "--row", w.row, "row")},
      {"--column", AddNumberOption(cmd, "--column", w.column, "column (bit 10 as translate reports it)")},
      {"--bank", AddNumberOption(cmd, "--bank", w.bank, "bank")},
  };
  CLI::Option *bankGroup = AddNumberOption(cmd, "--bank-group", w.bankGroup, "DDR4 bank group (default 255: not DDR4)");
  CLI::Option *chipId = AddNumberOption(cmd, "--chip-id", w.chipId, "DDR4 chip id (default 255: not DDR4)");
  cmd->add_option("--input", stream.inputFile, "read the locations from FILE (default: stdin)")->type_name("FILE");
  cmd->add_option("--format", format, "text (default), jsonl (as --json) or csv")->type_name("FORMAT");
  cmd->footer("With no location options, reads records from stdin or --input: translate's JSON lines, or CSV\n"
              "whose first line names the columns (socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId;\n"
              "255 for bankGroup and chipId where the DIMM is not DDR4). A location the platform does not have\n"
              "is refused, naming the valid range (exit 2 for the options, a \"not a location\" record in a stream).\n"
              "Example (the location translate gives 0x1234D600 on the built-in platform):\n"
              "  orvik-ras reverse --socket 0 --mc 0 --channel 0 --dimm 0 --rank 1 --row 0x125 --column 0x2B0 --bank 0 "
              "--bank-group 0 --chip-id 0\n"
              "  orvik-ras translate --json --input addresses.txt | orvik-ras reverse --json");
  cmd->callback([&options, bankGroup, chipId]() {
    Format chosen = ChosenFormat(format, options);
    std::vector<std::string> missing;
    size_t given = bankGroup->count() + chipId->count();
    for (const Required &r : location) {
      if (r.option->count() == 0) missing.push_back(r.name);
      given += r.option->count();
    }
    if (given != 0 && !missing.empty()) {
      throw UsageError("a location needs " + CLI::detail::join(missing, ", ") + " too (or give none to read records)");
    }
    if (given != 0 && !stream.inputFile.empty()) throw UsageError("--input reads records; give no location with it");
    batch::AddressTranslator translator(BootedSession(options));
    std::cout.flush();
    batch::OutputBuffer out;
    if (given == 0) {
      stream.format = chosen;
      Finish(batch::RunReverseStream(translator, stream, out), "not a location");
      return;
    }
    batch::ReverseRecord r = wanted;
    r.readable = true;
    r.argument = true;
    if (std::string problem = translator.Facts().LocationProblem(r.result.location); !problem.empty())
      throw UsageError(problem);
    translator.Reverse(r);
    batch::WriteReverseHeader(out, chosen);
    batch::WriteReverse(out, chosen, r);
    out.Flush();
    Finish(batch::StreamCounts{1, EFI_ERROR(r.result.status) ? 1u : 0u, 0}, "not a location");
  });
}

// Fills the text and the JSON on every call; the caller keeps the one it needs. The map is built
// from the emulator's model, not read back from its registers.
void ShowAddressMap(emu::Emulator &emu, std::ostream &out, nlohmann::ordered_json &json) {
  emu::AddressMap map = emu::BuildAddressMap(emu.Model());
  for (const std::string &line : emu::DescribeAddressMap(emu.Model(), map)) out << line << "\n";
  json["lowMemoryTop"] = map.lowMemoryTop;
  json["top"] = map.top;
  json["ranges"] = nlohmann::ordered_json::array();
  for (const emu::RangePlan &r : map.ranges) {
    nlohmann::ordered_json range;
    range["base"] = r.base;
    // The plan's end is exclusive and the printed limit inclusive: a range from 0 with end
    // 0x80000000 has the limit 0x7FFFFFFF. The rank rules below are converted in the same way.
    range["limit"] = r.end - 1;
    range["nodes"] = r.targets;
    range["channels"] = r.channels;
    // The plan stores the granularity as a power of two, so a shift of 8 is written as 256.
    range["granularity"] = 1u << r.granularityShift;
    range["hash"] = r.hash;
    json["ranges"].push_back(range);
  }
  json["rankInterleave"] = nlohmann::ordered_json::array();
  // The key is a pair of node and channel. The result is a flat list with one entry per rule, so a
  // channel with two rules appears twice.
  for (const auto &[key, plan] : map.channels) {
    for (const emu::RankRulePlan &rule : plan.rules) {
      nlohmann::ordered_json entry;
      entry["node"] = key.first;
      entry["channel"] = key.second;
      entry["base"] = rule.base;
      entry["limit"] = rule.end - 1;
      entry["ranks"] = nlohmann::ordered_json::array();
      // A rule holds indexes into the channel's own rank list, not rank numbers. Each is resolved
      // to a DIMM and a rank of that DIMM, in the order the rule gives them.
      for (size_t index : rule.ranks) {
        entry["ranks"].push_back({{"dimm", plan.ranks[index].dimm}, {"rank", plan.ranks[index].rank}});
      }
      json["rankInterleave"].push_back(entry);
    }
  }
}

}  // namespace

ORVIK_TOOL_COMMAND("translate", SetUpTranslate);
ORVIK_TOOL_COMMAND("reverse", SetUpReverse);
// The name given here becomes the section's key in the JSON of `platform show` and also decides
// its place among the sections.
ORVIK_PLATFORM_SHOW_SECTION("addressMap", ShowAddressMap);

}  // namespace orvik::tool
