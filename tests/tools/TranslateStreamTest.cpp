// `translate` and `reverse` as the end of a log pipeline: every input form, unreadable lines
// in the middle of a batch, the summary, DIMM labels, warnings off memory, and the
// translate | reverse round trip on every shipped platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/BootedPlatform.h"
#include "tests/support/ToolRunner.h"

using nlohmann::json;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

namespace {

// RunTool puts the tool in front of the command only once, so later stages of a shell pipeline
// need this path.
const std::string kTool = ORVIK_TOOL_PATH;

// The process id in the name keeps test processes that run at the same time apart. Binary mode
// leaves CR LF and bytes that are not UTF-8 as given. Using a name again in one process overwrites
// the earlier file.
std::string TempFile(const std::string &name, const std::string &text) {
  std::string path = ::testing::TempDir() + "orvik-stream-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Only lines that begin with a brace are parsed, so messages from a joined stderr are passed over.
// A line that begins like an object but is not valid JSON makes parse throw, which fails the test.
std::vector<json> JsonLines(const std::string &text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
  }
  return lines;
}

// Empty lines in the middle are kept, but the final newline adds none: "a\n\nb\n" gives three
// entries.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The location part of a record, to compare records given in different ways.
std::string Location(const json &r) {
  // Input text, line number and error are left out, because they differ with the way an address
  // was given. The record must have all the keys listed below, since indexing a const json object
  // does not add a missing one.
  std::string s = r["status"].get<std::string>();
  for (const char *k :
       {"address", "socket", "mc", "channel", "dimm", "rank", "row", "column", "bank", "bankGroup", "chipId"}) {
    s += " " + r[k].dump();
  }
  return s;
}

TEST(TranslateStream, EveryInputFormGivesTheSameRecords) {
  const std::string addresses = "0x40001240\n0x1234D640\n0x1000\n";
  const std::string file = TempFile("plain.txt", addresses);
  // Counted by blanks from 1, the address is token 7: Dec, 25, the time, host0, mce:, addr,
  // address. The comment and the empty line give no record but still count as lines.
  const std::string log = TempFile("log.txt", "# corrected errors\n"
                                              "Dec 25 10:01:02 host0 mce: addr 40001240 status 0x9c\n"
                                              "\n"
                                              "Dec 25 10:01:03 host0 mce: addr 1234D640 status 0x9c\n"
                                              "Dec 25 10:01:04 host0 mce: addr 1000 status 0x9c\n");
  ToolRun args = RunTool("translate --json 0x40001240 0x1234D640 4096");  // arguments: decimal or 0x
  ASSERT_EQ(args.exitCode, 0) << args.out;
  std::vector<json> expected = JsonLines(args.out);
  ASSERT_EQ(expected.size(), 3u);
  // "input" echoes the argument as typed, while "addressHex" is padded to twelve digits.
  EXPECT_EQ(expected[0]["input"], "0x40001240");
  EXPECT_EQ(expected[0]["addressHex"], "0x000040001240");

  // In the last form "--version" uses up the tool name that RunTool puts first, so the rest can be
  // any shell pipeline. The shell reports the status of the pipeline's last command, which is the
  // translate under test.
  const std::vector<std::pair<const char *, std::string>> forms = {
      {"stdin", "translate --json < " + file},
      {"-", "translate --json - < " + file},
      {"--input", "translate --json --input " + file},
      {"--format jsonl", "translate --format jsonl --input " + file},
      {"--field --hex", "translate --json --field 7 --hex --input " + log},
      {"pipe", "--version > /dev/null && cat " + file + " | " + kTool + " translate --json"},
  };
  for (const auto &[what, command] : forms) {
    ToolRun run = RunTool(command);
    std::vector<json> got = JsonLines(run.out);
    EXPECT_EQ(run.exitCode, 0) << what << ": " << run.out;
    // The sizes must match before the loop indexes both vectors.
    ASSERT_EQ(got.size(), expected.size()) << what << ": " << run.out;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_EQ(Location(got[i]), Location(expected[i])) << what << " record " << i;
  }
  // --field takes the token as logs print it; --hex reads it as hex.
  ToolRun field = RunTool("translate --json --field 7 --hex --input " + log);
  EXPECT_EQ(JsonLines(field.out)[2]["input"], "1000");
  // The same log read as decimal: 40001240 is a valid but different address, and 1234D640 has a
  // letter and is refused. That one bad record makes the exit code 1 although the run went through
  // to the end.
  ToolRun decimal = RunTool("translate --json --field 7 --decimal --input " + log, Stderr::Dropped);
  EXPECT_EQ(decimal.exitCode, 1);
  EXPECT_EQ(JsonLines(decimal.out)[0]["address"], 40001240u) << "with --decimal, digits are decimal";
  EXPECT_EQ(JsonLines(decimal.out)[1]["status"], "not an address");
  EXPECT_EQ(JsonLines(decimal.out)[1]["line"], 4) << "line numbers count the skipped lines";
  std::remove(file.c_str());
  std::remove(log.c_str());
}

// Two good lines come first, five bad ones follow, and a good one ends the file. The last shows
// that reading resumed after each kind of error.
TEST(TranslateStream, BadLinesInTheMiddleGiveRecordsAndTheRunGoesOn) {
  const std::string file =
      TempFile("bad.txt",
               "0x40001240\n"
               "0100\n"                 // with --decimal: one hundred, not octal
               "-1\n"                   // never all ones
               "0o17\n"                 // no octal prefix either
               "5 6\n"                  // two tokens
               "0x10000000000000000\n"  // 65 bits
               // quotes, bytes that are not UTF-8 (found by fuzz_stream_records), a control character
               "say\"hi\"\xff\xfd\x84\x8b\x01\n"
               "0x1234D640\n");
  ToolRun run = RunTool("translate --json --decimal --input " + file, Stderr::Dropped);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  std::vector<json> records = JsonLines(run.out);  // every line is valid JSON
  ASSERT_EQ(records.size(), 8u) << run.out;
  EXPECT_EQ(records[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(records[1]["address"], 100u);
  struct Refused {
    size_t record;
    const char *why;
  };
  for (const Refused &r :
       {Refused{2, "a sign is not allowed"}, Refused{3, "use decimal digits, or 0x and hex digits"},
        Refused{4, "spaces are not allowed"}, Refused{5, "more than 64 bits"}, Refused{6, "use decimal digits"}}) {
    const json &rec = records[r.record];
    EXPECT_EQ(rec["status"], "not an address") << rec;
    EXPECT_EQ(rec["line"], r.record + 1) << rec;
    EXPECT_NE(rec["error"].get<std::string>().find(r.why), std::string::npos) << rec;
    // A refused line must not carry an address at all, or a later stage could take a default value
    // for a real one.
    EXPECT_FALSE(rec.contains("address")) << rec;
  }
  EXPECT_EQ(records[4]["input"], "5 6");
  // Each of the four bytes that are not UTF-8 becomes one replacement character, EF BF BD. The
  // quotes and the control character survive, because JSON can escape them.
  EXPECT_EQ(records[6]["input"], "say\"hi\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x01");
  EXPECT_EQ(records[7]["status"], "EFI_SUCCESS");

  // The message on stderr counts them; CSV keeps one row per line as well.
  ToolRun joined = RunTool("translate --decimal --input " + file + " --format csv", Stderr::Joined);
  // The five are records 2 to 6; the other three of the eight translated.
  EXPECT_NE(joined.out.find("of 8 records, 5 were not an address"), std::string::npos) << joined.out;
  EXPECT_EQ(Lines(joined.out).size(), 1u + 8u + 1u);  // header, records, the message
  std::remove(file.c_str());
}

TEST(TranslateStream, SummaryCountsPerLevelLargestFirst) {
  // Three addresses on one rank, one on another rank of the same DIMM, one past the top, one unreadable.
  ToolRun one = RunTool("translate --json 0x1234D640");
  ASSERT_EQ(one.exitCode, 0);
  const json first = JsonLines(one.out)[0];
  const std::string file =
      TempFile("summary.txt", "0x1234D640\n0x1234D740\n0x1234D840\n0x40001240\n0x7FFFFFFFFFFF\nzz\n");
  ToolRun run = RunTool("translate --json --summary --input " + file, Stderr::Dropped);
  EXPECT_EQ(run.exitCode, 1);
  std::vector<json> records = JsonLines(run.out);
  // Six records, one for each line, and the summary as a last object of its own.
  ASSERT_EQ(records.size(), 7u);
  ASSERT_TRUE(records.back().contains("summary")) << run.out;
  const json &s = records.back()["summary"];
  EXPECT_EQ(s["records"], 6);
  // The three outcomes add up to the records: 4 translated, 1 failed and 1 not an address make 6.
  EXPECT_EQ(s["translated"], 4);
  EXPECT_EQ(s["failed"], 1);
  EXPECT_EQ(s["notAnAddress"], 1);
  EXPECT_EQ(s["failures"][0]["status"], "EFI_INVALID_PARAMETER");
  // The counts at each level cover the same four translated addresses: 3 and 1 over two ranks, and
  // 4 on the one DIMM that holds both.
  ASSERT_EQ(s["ranks"].size(), 2u);
  ASSERT_EQ(s["dimms"].size(), 1u);
  EXPECT_EQ(s["dimms"][0]["count"], 4);
  EXPECT_EQ(s["ranks"][0]["count"], 3);
  EXPECT_EQ(s["ranks"][0]["rank"], first["rank"]);
  EXPECT_EQ(s["sockets"][0]["count"], 4);
  // Neighbours are compared, so counts may be equal but must not rise from one entry to the next.
  for (const char *level : {"sockets", "controllers", "channels", "dimms", "ranks"}) {
    for (size_t i = 1; i < s[level].size(); i++) EXPECT_GE(s[level][i - 1]["count"], s[level][i]["count"]) << level;
  }

  ToolRun only = RunTool("translate --summary-only --input " + file, Stderr::Dropped);
  std::vector<std::string> text = Lines(only.out);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], "summary: 6 records: 4 translated (0 not memory), 1 failed, 1 not an address") << only.out;
  EXPECT_EQ(only.out.find("EFI_SUCCESS"), std::string::npos) << "no records with --summary-only";
  EXPECT_NE(only.out.find("by DIMM:"), std::string::npos);
  ToolRun jsonOnly = RunTool("translate --summary-only --json --input " + file, Stderr::Dropped);
  // Exactly one JSON line may be left, and it must equal the summary printed after the records
  // above. Leaving out the records does not change the counting.
  ASSERT_EQ(JsonLines(jsonOnly.out).size(), 1u);
  EXPECT_EQ(JsonLines(jsonOnly.out)[0]["summary"], s);
  std::remove(file.c_str());
}

// The README's log pipeline, on the README's log.
TEST(TranslateStream, ReadmeLogPipelineNamesTheDimmToReplace) {
  // The address is token 7 again. Of the seven lines, grep drops the scrub message, and the one
  // with question marks stays in as an unreadable address, which leaves 6 records with 5
  // translated.
  const std::string log = TempFile("mem.log",
                                   "2026-12-25T10:01:02 host0 mem: corrected error at 40001240 syndrome 0x9c\n"
                                   "2026-12-25T10:01:07 host0 mem: corrected error at 1234D640 syndrome 0x9c\n"
                                   "2026-12-25T10:01:30 host0 mem: scrub pass done\n"
                                   "2026-12-25T10:02:11 host0 mem: corrected error at 1234D740 syndrome 0x11\n"
                                   "2026-12-25T10:02:13 host0 mem: corrected error at 1234D840 syndrome 0x9c\n"
                                   "2026-12-25T10:03:40 host0 mem: corrected error at 2E8E5721000 syndrome 0x9c\n"
                                   "2026-12-25T10:04:00 host0 mem: corrected error at ??? syndrome 0x00\n");
  ToolRun run = RunTool("--version > /dev/null && grep 'corrected error' " + log + " | " + kTool +
                            " translate --field 7 --hex --summary-only",
                        Stderr::Joined);
  // One unreadable line is enough for exit code 1, even though the summary is printed in full.
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> shown = {
      "summary: 6 records: 5 translated (0 not memory), 0 failed, 1 not an address",
      "  by DIMM:",
      "         4  socket 0 mc 0 channel 1 dimm 0  CPU0_DIMM_B1",
      "         1  socket 1 mc 0 channel 0 dimm 0  CPU1_DIMM_A1",
      "  by rank:",
      "         3  socket 0 mc 0 channel 1 dimm 0 rank 1  CPU0_DIMM_B1",
      "         1  socket 0 mc 0 channel 1 dimm 0 rank 0  CPU0_DIMM_B1",
      "         1  socket 1 mc 0 channel 0 dimm 0 rank 0  CPU1_DIMM_A1",
      "orvik-ras: of 6 records, 1 was not an address",
  };
  std::vector<std::string> printed = Lines(run.out);
  // The index only moves forward, so the expected lines must appear in this order, with other
  // lines allowed between them. Once a line is missing the index stays at the end, and each later
  // line is reported as well.
  size_t at = 0;
  for (const std::string &line : shown) {
    while (at < printed.size() && printed[at] != line) at++;
    EXPECT_LT(at, printed.size()) << "missing, or out of order: " << line << "\n" << run.out;
  }
  std::remove(log.c_str());
}

TEST(TranslateStream, AddressesOffMemoryCarryAWarning) {
  // The first address lies at 2.25 GB, the second in memory, the third above it. The exit code is
  // not checked here, because the third address does not translate.
  ToolRun run = RunTool("translate --json 0x90000000 0x40001240 0x7FFFFFFFFFFF", Stderr::Dropped);
  std::vector<json> r = JsonLines(run.out);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["status"], "EFI_SUCCESS") << "the hole decodes like memory";
  EXPECT_NE(r[0]["warning"].get<std::string>().find("in the hole below 4 GB"), std::string::npos) << r[0];
  EXPECT_FALSE(r[1].contains("warning"));
  EXPECT_NE(r[2]["warning"].get<std::string>().find("past the top of memory"), std::string::npos) << r[2];
  // Run without the other two addresses, so that the hole alone decides the exit code.
  EXPECT_EQ(RunTool("translate 0x90000000").exitCode, 0) << "a warning is not a failure";
}

TEST(TranslateStream, DimmLabelsRoundTripThroughPlatformDump) {
  // The shipped default platform names its slots as the board's silkscreen does.
  ToolRun dump = RunTool("platform dump");
  ASSERT_EQ(dump.exitCode, 0) << dump.out;
  EXPECT_EQ(json::parse(dump.out)["nodes"][0]["channels"][0]["dimms"][0]["label"], "CPU0_DIMM_A1");
  // The label follows from the indices: node 1 gives CPU1, channel 3 the letter D and DIMM 1 the
  // digit 2.
  EXPECT_EQ(json::parse(dump.out)["nodes"][1]["channels"][3]["dimms"][1]["label"], "CPU1_DIMM_D2");
  const std::string dumped = TempFile("dumped.json", dump.out);
  // Dumping a dump must give the same bytes, so no field, labels included, is lost or reformatted
  // on the way through the parser.
  EXPECT_EQ(RunTool("platform dump --platform " + dumped).out, dump.out);

  // Address 0 is on socket 0, controller 0, channel 0, DIMM 0; 0x40001240 on channel 1.
  ToolRun labelled = RunTool("translate --json 0 0x40001240 --platform " + dumped);
  std::vector<json> r = JsonLines(labelled.out);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["label"], "CPU0_DIMM_A1") << r[0];
  EXPECT_EQ(r[1]["label"], "CPU0_DIMM_B1") << r[1];
  // Address 0 is on channel 0, so the count of 2 on channel 1 has to come from 64 and 0x1234D640.
  ToolRun summary = RunTool("translate --summary-only 0 64 0x1234D640 --platform " + dumped);
  EXPECT_NE(summary.out.find("         2  socket 0 mc 0 channel 1 dimm 0  CPU0_DIMM_B1"), std::string::npos)
      << summary.out;
  // Both stages get the same platform file, because each builds its own view of the platform.
  ToolRun reverse =
      RunTool("translate --json 0 --platform " + dumped + " | " + kTool + " reverse --json --platform " + dumped);
  EXPECT_EQ(JsonLines(reverse.out)[0]["label"], "CPU0_DIMM_A1");

  // Without labels, no "label" key.
  std::string text = orvik::emu::DefaultPlatformText();
  std::string unlabelled;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Whole lines are dropped, which works only while the text remains valid JSON without them.
    // The exit code check below catches a change of layout that breaks this.
    if (line.find("\"label\"") == std::string::npos) unlabelled += line + "\n";
  }
  ToolRun plain = RunTool("translate --json 0 --platform " + TempFile("unlabelled.json", unlabelled));
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  EXPECT_FALSE(JsonLines(plain.out)[0].contains("label"));

  // A number, an empty string, and a string whose JSON escape stands for a tab character.
  for (const char *bad : {"\"label\": 7", "\"label\": \"\"", "\"label\": \"tab\\there\""}) {
    std::string refused = text;
    // Only the first DIMM's label is replaced, so the reported place has index 0 throughout. If
    // the text were not found, replace would throw and not leave the platform unchanged.
    refused.replace(refused.find("\"label\": \"CPU0_DIMM_A1\""), std::strlen("\"label\": \"CPU0_DIMM_A1\""), bad);
    ToolRun r2 = RunTool("platform dump --platform " + TempFile("bad-label.json", refused), Stderr::Joined);
    EXPECT_EQ(r2.exitCode, 2) << bad;
    EXPECT_NE(r2.out.find("/nodes/0/channels/0/dimms/0/label"), std::string::npos) << r2.out;
  }
  std::remove(dumped.c_str());
}

// Addresses spread over every range of a platform's address map, bits [5:0] set too.
std::string RandomAddresses(const std::string &platform, size_t count) {
  orvik::emu::PlatformModel model = orvik::test::PlatformFromFile(platform);
  orvik::emu::AddressMap map = orvik::emu::BuildAddressMap(model);
  // The seed is the count, so each run draws the same addresses and a failure can be repeated.
  std::mt19937_64 random(count);
  std::string text;
  for (size_t i = 0; i < count; i++) {
    // Ranges are taken in turn and not by size, so a small range gets as many addresses as a large
    // one.
    const orvik::emu::RangePlan &r = map.ranges[i % map.ranges.size()];
    // The end is exclusive: the remainder is at most end - base - 1. An empty range would divide
    // by zero, so each range must hold at least one byte.
    uint64_t a = r.base + random() % (r.end - r.base);
    char line[32];
    std::snprintf(line, sizeof line, "0x%llX\n", static_cast<unsigned long long>(a));
    text += line;
  }
  return text;
}

TEST(TranslateStream, TranslateThenReverseInOnePipeOnEveryPlatform) {
  for (const std::string &name : orvik::test::AllPlatformNames()) {
    const std::string file = TempFile(name + ".txt", RandomAddresses(name, 200));
    const std::string platform = "--platform " + name;
    // Reverse gets no format option, so it has to recognise both kinds of records by itself.
    for (const char *format : {"jsonl", "csv"}) {
      ToolRun run = RunTool("translate --format " + std::string(format) + " --input " + file + " " + platform + " | " +
                                kTool + " reverse --json " + platform,
                            Stderr::Joined);
      // The shell reports only the status of reverse, the last stage. A translate that stopped
      // early is caught by the count of 200 below.
      EXPECT_EQ(run.exitCode, 0) << name << " " << format << ": " << run.out.substr(0, 2000);
      std::vector<json> back = JsonLines(run.out);
      ASSERT_EQ(back.size(), 200u) << name << " " << format;
      for (const json &r : back) {
        EXPECT_EQ(r["status"], "EFI_SUCCESS") << name << ": " << r;
        // A location names a 64-byte line and not a byte, so the six low bits cannot come back.
        // For example, 0x1234D67F returns as 0x1234D640.
        EXPECT_EQ(r["address"], r["input"].get<uint64_t>() & ~0x3Full) << name << ": " << r;
      }
    }
    std::remove(file.c_str());
  }
}

TEST(TranslateStream, ReverseRecordsThatAreNotLocations) {
  // The six lines are, in order: a complete location, one without a channel, one with a negative
  // socket, one cut off in the middle, a summary as translate prints it, and a complete location
  // written with strings.
  const std::string file =
      TempFile("locations.txt",
               "{\"socket\":0,\"mc\":0,\"channel\":1,\"dimm\":0,\"rank\":0,\"row\":1024,\"column\":144,"
               "\"bank\":0,\"bankGroup\":0,\"chipId\":0}\n"
               "{\"socket\":0,\"mc\":0}\n"
               "{\"socket\":-1,\"mc\":0,\"channel\":1,\"dimm\":0,\"rank\":0,\"row\":1,\"column\":1,\"bank\":0}\n"
               "{\"socket\":0,\n"
               "{\"summary\":{\"records\":1}}\n"
               "{\"socket\":\"0x0\",\"mc\":\"0\",\"channel\":\"1\",\"dimm\":0,\"rank\":0,\"row\":\"0x400\","
               "\"column\":\"0x90\",\"bank\":0,\"bankGroup\":0,\"chipId\":0}\n");
  ToolRun run = RunTool("reverse --json --input " + file, Stderr::Dropped);
  EXPECT_EQ(run.exitCode, 1);
  std::vector<json> r = JsonLines(run.out);
  ASSERT_EQ(r.size(), 5u) << run.out;  // the summary record gives none
  // The same location is used throughout this test: row 1024 is 0x400 and column 144 is 0x90, in
  // either notation.
  EXPECT_EQ(r[0]["address"], 0x40001240u);
  EXPECT_NE(r[1]["error"].get<std::string>().find("no \"channel\""), std::string::npos) << r[1];
  EXPECT_NE(r[2]["error"].get<std::string>().find("negative"), std::string::npos) << r[2];
  EXPECT_NE(r[3]["error"].get<std::string>().find("syntax error"), std::string::npos) << r[3];
  // Index 4 is the sixth input line, since the summary line before it gave no record.
  EXPECT_EQ(r[4]["address"], 0x40001240u) << "numbers as strings go through the number parser";

  // The columns are in another order than translate's own, so the header has to decide which value
  // is which. The third row has nine values for ten columns, so the last column, the chip id, is
  // the one missing.
  const std::string csv = TempFile("locations.csv",
                                   "rank,dimm,channel,mc,socket,row,column,bank,bankGroup,chipId\n"
                                   "0,0,1,0,0,0x400,0x90,0,0,0\n"
                                   "0,0,1,0,0,1024,\"144\",0,0,0\n"
                                   "0,0,1,0,0,01024,144,0,0\n"       // no chip id: no default guessed
                                   "0,0,1,0,4,0x400,0x90,0,0,0\n");  // socket 4: not on this platform
  ToolRun rows = RunTool("reverse --json --input " + csv, Stderr::Dropped);
  std::vector<json> c = JsonLines(rows.out);
  ASSERT_EQ(c.size(), 4u) << rows.out;
  EXPECT_EQ(c[0]["address"], 0x40001240u);
  EXPECT_EQ(c[1]["address"], 0x40001240u);
  EXPECT_EQ(c[2]["status"], "not a location");
  EXPECT_EQ(c[2]["error"], "no \"chipId\" (255 where the DIMM is not DDR4)");
  EXPECT_EQ(c[3]["status"], "not a location");
  EXPECT_EQ(c[3]["error"], "socket 4 is not on this platform; sockets: 0..1");
  EXPECT_EQ(c[3]["line"], 5);
  std::remove(file.c_str());
  std::remove(csv.c_str());
}

// Files written on another system end their lines in CR LF: each input form reads them as the
// same lines, the CSV header's last column name included.
TEST(TranslateStream, CrLfLineEndsReadAsTheSameLines) {
  const std::string location = "{\"socket\":0,\"mc\":0,\"channel\":1,\"dimm\":0,\"rank\":0,\"row\":1024,"
                               "\"column\":144,\"bank\":0,\"bankGroup\":0,\"chipId\":0}";
  struct Case {
    const char *name;
    const char *command;  // the input file follows
    std::string text;     // lines ended by LF
    // The expected count is fixed in the table, because comparing the two runs alone would also
    // pass if both printed nothing. The CSV case has two lines but one record, since the header
    // gives none.
    size_t records;
  };
  const Case cases[] = {
      {"addresses", "translate --json --decimal --input ", "0x40001240\n4096\n", 2},
      {"log field", "translate --json --field 3 --hex --input ", "mce: addr 40001240 status\nmce: addr 1000 x\n", 2},
      {"location records", "reverse --json --input ", location + "\n" + location + "\n", 2},
      {"CSV with a header", "reverse --json --input ",
       "socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId\n0,0,1,0,0,1024,144,0,0,0\n", 1},
  };
  for (const Case &c : cases) {
    std::string crlf;
    // Each LF becomes CR LF and other characters are copied, so the two files differ in their line
    // ends only.
    for (char ch : c.text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::string unixFile = TempFile("lf.txt", c.text), dosFile = TempFile("crlf.txt", crlf);
    ToolRun lf = RunTool(c.command + unixFile, Stderr::Joined);
    ToolRun dos = RunTool(c.command + dosFile, Stderr::Joined);
    EXPECT_EQ(lf.exitCode, 0) << c.name << ": " << lf.out;
    EXPECT_EQ(dos.exitCode, 0) << c.name << ": " << dos.out;
    std::vector<json> expected = JsonLines(lf.out), got = JsonLines(dos.out);
    ASSERT_EQ(expected.size(), c.records) << c.name << ": " << lf.out;
    ASSERT_EQ(got.size(), c.records) << c.name << ": " << dos.out;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i]["status"], "EFI_SUCCESS") << c.name << ": " << got[i];
      // The whole record is compared, "input" included, so a CR left on the end of a token would
      // show even where the address came out right.
      EXPECT_EQ(got[i], expected[i]) << c.name;
    }
    std::remove(unixFile.c_str());
    std::remove(dosFile.c_str());
  }
}

TEST(TranslateStream, BadUsageExitsWithTwo) {
  // These are an unknown format, two formats at once, a field number below 1, a file together with
  // an address, both number bases, a location with parts missing, and a file together with a
  // location. Exit code 2 sets them apart from runs that merely met bad records.
  for (const char *args :
       {"translate --format xml 0", "translate --json --format csv 0", "translate --field 0 0",
        "translate --input /dev/null 0", "translate --hex --decimal 0", "reverse --socket 0 --mc 0",
        "reverse --input /dev/null --socket 0 --mc 0 --channel 0 --dimm 0 --rank 0 --row 0 --column 0 --bank 0"}) {
    EXPECT_EQ(RunTool(args).exitCode, 2) << args;
  }
  // An input that cannot be read is a bad input file.
  for (const char *input : {"/nonexistent/file", "/tmp"}) {
    ToolRun run = RunTool(std::string("translate --input ") + input, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << input;
    EXPECT_NE(run.out.find(input), std::string::npos) << run.out;
    EXPECT_EQ(RunTool(std::string("reverse --input ") + input).exitCode, 2) << input;
  }
}

// Logs print hex without 0x more often than decimal: bare digits in a stream are never guessed.
TEST(TranslateStream, BareDigitsInAStreamAreNeverGuessed) {
  // The address is token 5. The second line has only three tokens, so it gives a record without an
  // address and does not stop the run.
  const std::string log = TempFile("bare.log", "mem: corrected error at 0x1234D640\n"
                                               "mem: scrub done\n"
                                               "mem: corrected error at 40001240\n"
                                               "mem: corrected error at 0x1234D740\n");
  ToolRun refused = RunTool("translate --json --field 5 --input " + log, Stderr::Joined);
  // Code 2, not 1: a number that could be read two ways ends the run, where a merely unreadable
  // line would give a record.
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  const std::vector<std::string> lines = Lines(refused.out);
  ASSERT_EQ(lines.size(), 3u) << refused.out;  // two records, then the refusal; nothing from line 3 on
  EXPECT_EQ(json::parse(lines[0])["input"], "0x1234D640") << "0x needs neither option";
  EXPECT_EQ(
      lines[2],
      "orvik-ras: line 3: \"40001240\" has no 0x: add --hex if the log prints hex, --decimal if it prints decimal");
  struct Told {
    const char *option;
    uint64_t address;
  };
  // The same eight digits give two different addresses, which is why the tool asks. The line that
  // has 0x reads as hex under either option.
  for (const Told &t : {Told{"--hex", 0x40001240}, Told{"--decimal", 40001240}}) {
    ToolRun run = RunTool(std::string("translate --json --field 5 ") + t.option + " --input " + log);
    const std::vector<json> records = JsonLines(run.out);
    // With the base known the run goes to the end, and the short second line counts among the four
    // records.
    ASSERT_EQ(records.size(), 4u) << t.option << ": " << run.out;
    EXPECT_EQ(records[2]["address"], t.address) << t.option;
    EXPECT_EQ(records[0]["address"], 0x1234D640u) << t.option;
  }
  // The user typed an argument: decimal or 0x, as ever; "-" among them is a stream.
  EXPECT_EQ(JsonLines(RunTool("translate --json 40001240").out).at(0)["address"], 40001240u);
  ToolRun dash = RunTool("translate --json 0x0 - < " + TempFile("digits.txt", "4096\n"), Stderr::Joined);
  EXPECT_EQ(dash.exitCode, 2) << dash.out;
  EXPECT_NE(dash.out.find("line 1: \"4096\" has no 0x"), std::string::npos) << dash.out;
  std::remove(log.c_str());
}

TEST(TranslateStream, AByteOrderMarkIsIgnoredAndCompressedInputRefused) {
  const std::string bom = "\xEF\xBB\xBF";
  ToolRun translated = RunTool("translate --json --input " + TempFile("bom.txt", bom + "0x40001240\n"));
  EXPECT_EQ(translated.exitCode, 0) << translated.out;
  // The echoed input must not contain the three mark bytes either, or they would travel on to the
  // next stage.
  EXPECT_EQ(JsonLines(translated.out).at(0)["input"], "0x40001240");
  // A spreadsheet's CSV starts with one; its header must still name the columns.
  ToolRun reversed = RunTool("reverse --json --input " +
                             TempFile("bom.csv", bom + "socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId\n"
                                                       "0,0,1,0,0,0x400,0x90,0,0,0\n"));
  EXPECT_EQ(reversed.exitCode, 0) << reversed.out;
  EXPECT_EQ(JsonLines(reversed.out).at(0)["address"], 0x40001240u);

  // The length is given because the data has zero bytes; without it the string would end before
  // the first of them.
  const std::string gzip = TempFile("log.gz", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  // Both commands are tried on a file, and translate also on standard input, where there is no
  // file name to judge by.
  for (const std::string command : {"translate --input " + gzip, "reverse --input " + gzip, "translate < " + gzip}) {
    ToolRun run = RunTool(command, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << command;
    EXPECT_NE(run.out.find(": compressed input: pipe it through zcat"), std::string::npos) << run.out;
  }
}

// CSV is one table: a line column, and the summary elsewhere.
TEST(TranslateStream, CsvHasALineColumnAndItsSummaryGoesElsewhere) {
  const std::string file = TempFile("csv.txt", "0x40001240\n\nzz\n0x1234D640\n");
  ToolRun run = RunTool("translate --format csv --summary --input " + file);  // stderr dropped
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 4u) << run.out;  // the header and three records, no summary table
  EXPECT_EQ(rows[0].substr(0, 11), "input,line,");
  EXPECT_EQ(rows[1].substr(0, 13), "0x40001240,1,");
  EXPECT_EQ(rows[2].substr(0, 5), "zz,3,");
  EXPECT_EQ(rows[3].substr(0, 13), "0x1234D640,4,");
  ToolRun joined = RunTool("translate --format csv --summary --input " + file, Stderr::Joined);
  // A total fills only the first and last of the eight columns, so six empty ones lie between the
  // name and the 3.
  EXPECT_NE(joined.out.find("summary,socket,mc,channel,dimm,rank,label,count\nrecords,,,,,,,3\n"), std::string::npos)
      << "on standard error: " << joined.out;

  // Built by hand and not with TempFile, because the tool itself has to create this file.
  const std::string summary = ::testing::TempDir() + "orvik-stream-" + std::to_string(getpid()) + "-summary.csv";
  ToolRun toFile = RunTool("translate --format csv --summary-file " + summary + " --input " + file, Stderr::Joined);
  // With stderr joined, this shows that the summary is on neither stream once it has a file of its
  // own.
  EXPECT_EQ(toFile.out.find("summary,"), std::string::npos) << toFile.out;
  std::ifstream written(summary);
  std::string header;
  std::getline(written, header);
  EXPECT_EQ(header, "summary,socket,mc,channel,dimm,rank,label,count");
  // --summary-only still prints the summary alone, where the records would go.
  ToolRun only = RunTool("translate --format csv --summary-only --input " + file);
  EXPECT_EQ(Lines(only.out).at(0), "summary,socket,mc,channel,dimm,rank,label,count") << only.out;
  std::remove(file.c_str());
  std::remove(summary.c_str());
}

// A live pipeline: each record comes out as soon as its line went in, the input still open.
TEST(TranslateStream, RecordsLeaveAPipeAsTheirLinesArrive) {
  // The first pipe carries lines to the tool and the second carries its records back. In each
  // pair, index 0 is the reading end and index 1 the writing end.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must not keep the writing end of its own input. If it did, it would never see the
    // end of that input, even after the parent closes its end.
    close(in[1]);
    close(out[0]);
    execl(kTool.c_str(), kTool.c_str(), "translate", "--json", "--field", "2", static_cast<char *>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and buffered output copied from
    // the test process, and 127 fails the status check at the end.
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy closed, the tool holds the only writing ends. If it dies, read returns
  // 0 and the test fails at once.
  close(out[1]);
  std::string got;
  for (const char *line : {"mce 0x40001240\n", "mce 0x1234D640\n"}) {
    ASSERT_EQ(write(in[1], line, strlen(line)), ssize_t(strlen(line)));
    size_t lines = size_t(std::count(got.begin(), got.end(), '\n'));
    // Waits until one more newline has arrived before the next line is sent. A tool that held its
    // records back until the input ended would never get there, and poll would run into its limit.
    while (size_t(std::count(got.begin(), got.end(), '\n')) == lines) {
      pollfd p{out[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "no record within 10 s of its line; so far: " << got;
      char buffer[4096];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      // A read may return part of a record or more than one, so the bytes are gathered and
      // newlines are counted, not reads.
      got.append(buffer, size_t(n));
    }
  }
  // Ends the tool's input. This has to come before waitpid, or the tool would wait for more lines
  // while the test waits for the tool.
  close(in[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(out[0]);
  // WEXITSTATUS has a meaning only after a normal exit, so that is tested first; death by a signal
  // fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<json> r = JsonLines(got);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["input"], "0x1234D640");
}

}  // namespace
