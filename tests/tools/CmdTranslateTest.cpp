// `translate`, `reverse` and the address map of `platform show`, as a user runs them.
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace {

using test::ToolRun;

// Joined output lets the tests look for error text in the same string as the records, which is why
// JsonLines below has to pick the records out.
ToolRun RunTranslateTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Joined); }

// Returns one parsed object per line that starts with an opening brace, in output order. Other
// lines, such as messages from stderr, are skipped. A line that starts like an object but is
// malformed makes parse throw, which fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string &text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '{') lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

TEST(CmdTranslate, TranslateThenReverseInJson) {
  ToolRun forward = RunTranslateTool("translate 0x1234D640 --json");
  ASSERT_EQ(forward.exitCode, 0) << forward.out;
  std::vector<nlohmann::json> lines = JsonLines(forward.out);
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json &j = lines[0];
  for (const char *key : {"address", "status", "socket", "mc", "channel", "dimm", "rank", "row", "column", "bank",
                          "bankGroup", "chipId"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["status"], "EFI_SUCCESS");
  EXPECT_EQ(j["address"], 0x1234D640u);

  std::ostringstream args;
  // The JSON values are integers and stream as bare decimal digits, so they can be pasted into the
  // command line. Each field of the forward answer goes back in, and the reverse must arrive at
  // the address it came from.
  args << "reverse --json --socket " << j["socket"] << " --mc " << j["mc"] << " --channel " << j["channel"]
       << " --dimm " << j["dimm"] << " --rank " << j["rank"] << " --row " << j["row"] << " --column " << j["column"]
       << " --bank " << j["bank"] << " --bank-group " << j["bankGroup"] << " --chip-id " << j["chipId"];
  ToolRun reverse = RunTranslateTool(args.str());
  ASSERT_EQ(reverse.exitCode, 0) << reverse.out;
  lines = JsonLines(reverse.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(lines[0]["address"], 0x1234D640u);
}

TEST(CmdTranslate, FailedRecordsExitOneWhileTheBatchGoesOnAndBadUsageExitsTwo) {
  // The first address is valid and the second lies past the top of memory. Both get a record, in
  // order, and the single failure is enough to turn the exit status to 1.
  ToolRun past = RunTranslateTool("translate 0x0 0x7FFFFFFFFFFF --json");
  EXPECT_EQ(past.exitCode, 1) << past.out;
  std::vector<nlohmann::json> lines = JsonLines(past.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(lines[1]["status"], "EFI_INVALID_PARAMETER");
  // 255 is a byte of all ones, the filler of a record whose translation failed.
  EXPECT_EQ(lines[1]["socket"], 255);

  // A location the machine does not have is bad usage naming the range, not a record of all ones.
  struct Outside {
    const char *location, *message;
  };
  // Each case breaks one field and leaves the others valid, so the message can only be about that
  // field. The row is the first one too large: 17 bits reach 0x1FFFF, and 0x20000 needs an
  // eighteenth.
  for (const Outside &o : {
           Outside{"--socket 4 --mc 0 --channel 0 --dimm 0 --rank 0 --row 0 --column 0",
                   "socket 4 is not on this platform; sockets: 0..1"},
           Outside{"--socket 0 --mc 1 --channel 0 --dimm 0 --rank 0 --row 0 --column 0",
                   "mc 1 is not on socket 0; controllers: 0"},
           Outside{"--socket 0 --mc 0 --channel 0 --dimm 2 --rank 0 --row 0 --column 0",
                   "dimm 2 is not present on socket 0 mc 0 channel 0; DIMMs: 0"},
           Outside{"--socket 0 --mc 0 --channel 0 --dimm 0 --rank 2 --row 0 --column 0",
                   "rank 2 is not on socket 0 mc 0 channel 0 dimm 0; ranks: 0..1"},
           Outside{"--socket 0 --mc 0 --channel 0 --dimm 0 --rank 0 --row 0x20000 --column 0",
                   "row 0x20000 is wider than socket 0 mc 0 channel 0 dimm 0 (17 row bits: 0x0..0x1FFFF)"},
       }) {
    ToolRun range = RunTranslateTool(std::string("reverse ") + o.location + " --bank 0 --bank-group 0 --chip-id 0");
    EXPECT_EQ(range.exitCode, 2) << o.location << ": " << range.out;
    EXPECT_NE(range.out.find(o.message), std::string::npos) << o.location << ": " << range.out;
    // No status name may appear, since the refusal comes from checking the arguments and not from
    // a reverse translation that was tried and failed.
    EXPECT_EQ(range.out.find("EFI_"), std::string::npos) << range.out;
  }

  // A token that is not an address is a record of its own, not bad usage: the batch goes on.
  ToolRun banana = RunTranslateTool("translate banana 0x0");
  EXPECT_EQ(banana.exitCode, 1);
  EXPECT_NE(banana.out.find("not an address  argument 1: \"banana\" is not a number"), std::string::npos) << banana.out;
  EXPECT_NE(banana.out.find("0x000000000000  EFI_SUCCESS"), std::string::npos) << banana.out;
  // The other location fields are required; leaving them out is bad usage, not a request for
  // defaults.
  EXPECT_EQ(RunTranslateTool("reverse --socket 0").exitCode, 2);
}

// Every number the tool takes goes through the platform files' parser: 010 is ten.
TEST(CmdTranslate, ReverseFieldsReadLikePlatformFileNumbers) {
  // The text ends in the row option and a space, so each value under test is simply appended.
  const std::string location = "reverse --json --socket 0 --mc 0 --channel 1 --dimm 0 --rank 0 --column 0x90 --bank 0 "
                               "--bank-group 0 --chip-id 0 --row ";
  ToolRun decimal = RunTranslateTool(location + "1024");
  ToolRun leadingZero = RunTranslateTool(location + "01024");
  ASSERT_EQ(decimal.exitCode, 0) << decimal.out;
  ASSERT_EQ(leadingZero.exitCode, 0) << leadingZero.out;
  // Read as octal, 01024 would be row 532 and the two addresses would differ.
  EXPECT_EQ(JsonLines(leadingZero.out)[0]["address"], JsonLines(decimal.out)[0]["address"]);
  // The refused forms are a negative number, an octal prefix, a leading space, which the shell
  // quotes keep inside the argument, and a value of 33 bits.
  for (const char *bad : {"-1", "0o2000", "' 1024'", "0x1FFFFFFFF"}) {
    ToolRun refused = RunTranslateTool(location + bad);
    EXPECT_EQ(refused.exitCode, 2) << bad << ": " << refused.out;
    EXPECT_NE(refused.out.find("--row"), std::string::npos) << refused.out;
  }
  EXPECT_EQ(RunTranslateTool("mailbox get --entry -1").exitCode, 2);
}

TEST(CmdTranslate, PlatformShowPrintsTheAddressMap) {
  // The tool gets the platform file by its full path in the source tree, so the test does not
  // depend on the working directory.
  ToolRun show = RunTranslateTool("platform show --platform " + std::string(ORVIK_SOURCE_DIR) +
                                  "/platforms/three-way-interleave.json");
  ASSERT_EQ(show.exitCode, 0) << show.out;
  EXPECT_NE(show.out.find("hole below 4 GB"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("3-way over channels 0,1,2"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("8-way over DIMM 0 rank 0"), std::string::npos) << show.out;
}

}  // namespace
