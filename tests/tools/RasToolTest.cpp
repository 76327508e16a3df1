// The tool's inject and smi subcommands, run as a firmware engineer would.
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::ToolRun;

// Runs inject, smi and boot and checks the exit code and the JSON or text they print. Stderr is
// dropped here so that stdout parses as JSON; tests that look for an error message call the shared
// runner with stderr joined instead. Some tests use the tool's default platform and others name a
// platform file from the source tree. No variable file is handed from one run to another, so each
// run stands alone.
ToolRun RunTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Dropped); }

// The result goes before the subcommand, where the tool takes its global options.
std::string Platform(const char *name) {
  return std::string("--platform ") + ORVIK_SOURCE_DIR + "/platforms/" + name + ".json";
}

TEST(RasTool, InjectShowsTheOverflowTheFailedDeviceAndBothLockstepTags) {
  ToolRun run = RunTool(Platform("four-socket-3dpc") + " --json inject --node 2 --channel 0 --rank 6 --device 20");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  nlohmann::json j = nlohmann::json::parse(run.out);
  // The counter overflows on the first error past the threshold, so a threshold of 10 gives 11.
  EXPECT_EQ(j["overflowAtError"], j["threshold"].get<int>() + 1);
  ASSERT_EQ(j["errorSmis"].size(), 1u);
  const nlohmann::json &node = j["errorSmis"][0]["nodes"][0];
  EXPECT_EQ(node["node"], 2);
  EXPECT_EQ(node["overflows"], nlohmann::json::parse(R"([{"channel": 0, "logicalRank": 6}])"));
  EXPECT_EQ(node["tagged"], true);
  // The error goes in on channel 0, yet the failed device is on channel 1: a lockstep pair numbers
  // its devices 0 to 35, and 20 is past the first channel's 18.
  EXPECT_EQ(node["lastFailedDevice"], nlohmann::json::parse(R"({"channel": 1, "dimm": 2, "rank": 0})"));
  ASSERT_EQ(node["tags"].size(), 2u);
  EXPECT_EQ(node["tags"][0]["channel"], 0);
  EXPECT_EQ(node["tags"][1]["channel"], 1);
  EXPECT_EQ(node["tags"][1]["logicalRank"], 6);
  // 0x94 is 0x80 plus 0x14, the device number 20; the text form below shows the same bit turn 0x03
  // into 0x83.
  EXPECT_EQ(node["tags"][1]["after"], "0x94");

  ToolRun text = RunTool("inject --node 0 --channel 1 --rank 0 --device 3");
  ASSERT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("DEVICE_TAG channel 1 logical rank 0: 0x03 -> 0x83"), std::string::npos) << text.out;
}

TEST(RasTool, InjectAtAnAddressUsesTheRankItTranslatesTo) {
  ToolRun run = RunTool("--json inject --address 0x1234D600 --device 9");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["translation"]["status"], "EFI_SUCCESS");
  // The node, channel and rank were not given on the command line, so these values come from the
  // translation of the address.
  EXPECT_EQ(j["node"], 0);
  EXPECT_EQ(j["channel"], 0);
  EXPECT_EQ(j["logicalRank"], 1);
  EXPECT_EQ(j["after"]["deviceTag"], "0x89");

  // A well-formed address that no memory answers to ends with 1. The calls below end with 2, as
  // their arguments conflict, are incomplete or name a device the rank lacks.
  ToolRun outside = test::RunTool("inject --address 0x200000000000 --device 9", test::Stderr::Joined);
  EXPECT_EQ(outside.exitCode, 1) << outside.out;
  EXPECT_NE(outside.out.find("does not translate"), std::string::npos) << outside.out;
  EXPECT_EQ(RunTool("inject --address 0x1234D600 --node 0 --device 9").exitCode, 2);
  EXPECT_EQ(RunTool("inject --node 0 --device 9").exitCode, 2);
  EXPECT_EQ(RunTool("inject --address 0x1234D600 --device 20").exitCode, 2) << "x4 ranks have 18 devices";
}

// One controller per socket: nodes 4 and 6 cannot be tagged, but each overflow is taken, so the
// second overflow raises a second error SMI.
TEST(RasTool, InjectOnNodesFourAndSixSignalsEveryOverflow) {
  for (int node : {4, 6}) {
    ToolRun run = RunTool(Platform("four-socket-3dpc") + " --json inject --node " + std::to_string(node) +
                          " --channel 1 --rank 0 --device 3 --count 22");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    nlohmann::json j = nlohmann::json::parse(run.out);
    // 22 errors are twice 11, so the last one is itself an overflow; this is why the counter reads
    // 0 at the end.
    EXPECT_EQ(j["overflowsAtErrors"], nlohmann::json::parse("[11, 22]")) << node;
    ASSERT_EQ(j["errorSmis"].size(), 2u) << node;
    for (const nlohmann::json &smi : j["errorSmis"]) {
      // The mask has the bit of the node's number set: 1 << 4 is 0x10 and 1 << 6 is 0x40.
      EXPECT_EQ(smi["nodeMask"], node == 4 ? "0x10" : "0x40");
      EXPECT_EQ(smi["nodes"][0]["tagged"], false);
      EXPECT_EQ(smi["nodes"][0]["tags"].size(), 0u);
      EXPECT_EQ(smi["nodes"][0]["lastFailedDevice"], nlohmann::json::parse(R"({"channel": 1, "dimm": 0, "rank": 0})"));
    }
    EXPECT_EQ(j["after"]["counter"], 0) << node;
    EXPECT_EQ(j["after"]["overflowStatus"], "0x00") << node;
  }
}

// A tagged rank is not probed again: its second overflow records no failed device, and the tool
// says so instead of repeating the first one.
TEST(RasTool, LastFailedDeviceOnlyWhenTheRequestRecordedOne) {
  // 22 errors give two overflows, as in the test above, but here the first one tags the rank.
  ToolRun run = RunTool("--json inject --node 0 --channel 0 --rank 1 --device 3 --count 22");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  nlohmann::json j = nlohmann::json::parse(run.out);
  ASSERT_EQ(j["errorSmis"].size(), 2u);
  EXPECT_EQ(j["errorSmis"][0]["nodes"][0]["lastFailedDevice"],
            nlohmann::json::parse(R"({"channel": 0, "dimm": 0, "rank": 1})"));
  // A null stands for nothing recorded, and the text form has to say the same in words.
  EXPECT_TRUE(j["errorSmis"][1]["nodes"][0]["lastFailedDevice"].is_null());
  ToolRun text = RunTool("inject --node 0 --channel 0 --rank 1 --device 3 --count 22");
  EXPECT_NE(text.out.find("no failed device recorded"), std::string::npos) << text.out;
}

TEST(RasTool, InjectWhereThePlatformHasNoMemoryNamesTheValidValues) {
  struct Case {
    const char *Arguments;
    const char *Message;
  };
  // The cases share one platform and each has one wrong value. The range in the message depends on
  // the node: the last device is 8 on node 6, 17 on node 0 and 35 on node 2.
  const Case cases[] = {
      {"--node 1 --channel 0 --rank 0 --device 3", "enabled nodes: 0, 2, 4, 6"},
      {"--node 0 --channel 0 --rank 2 --device 3", "present logical ranks: 0, 1, 4, 5, 6, 7"},
      {"--node 6 --channel 0 --rank 0 --device 9", "valid devices: 0 to 8"},
      {"--node 0 --channel 0 --rank 0 --device 18", "valid devices: 0 to 17"},
      {"--node 2 --channel 0 --rank 0 --device 36", "valid devices: 0 to 35"},
  };
  for (const Case &c : cases) {
    ToolRun run = test::RunTool(Platform("four-socket-3dpc") + " inject " + c.Arguments, test::Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << c.Arguments;
    EXPECT_NE(run.out.find(c.Message), std::string::npos) << run.out;
  }
}

TEST(RasTool, BootCountsTheDriversRootHandlersApartFromThePlatforms) {
  ToolRun run = RunTool("--json boot");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["rootHandlers"], 1) << "the pass handler";
  EXPECT_EQ(j["platformRootHandlers"], 1) << "the emulated error handler";
  // The same count on a platform with one more handler shows that the number follows the platform
  // file and is not fixed.
  ToolRun engine = RunTool(Platform("engine-handler") + " --json boot");
  EXPECT_EQ(nlohmann::json::parse(engine.out)["rootHandlers"], 2) << "the engine-event handler too";
}

TEST(RasTool, SmiStepsThePassMachine) {
  ToolRun run = RunTool("--json smi --count 4");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The output is one JSON object a line, one for each SMI, so it is parsed line by line and not
  // as a whole.
  std::istringstream lines(run.out);
  std::vector<int> states;
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["kind"], "engine-done");
    states.push_back(j["nodes"][0]["passState"].get<int>());
  }
  // Four SMIs show the cycle close: 16, 1 and 256, then 16 again.
  EXPECT_EQ(states, (std::vector<int>{16, 1, 256, 16}));
}

// The default platform leaves its engines stopped: smi starts them unless told not to, and then
// every SMI is a plain one that moves no pass machine.
TEST(RasTool, SmiNoStartLeavesStoppedEnginesStopped) {
  for (bool noStart : {false, true}) {
    ToolRun run = RunTool(std::string("--json smi --count 2") + (noStart ? " --no-start" : ""));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::istringstream lines(run.out);
    std::string line;
    int smis = 0;
    while (std::getline(lines, line)) {
      nlohmann::json j = nlohmann::json::parse(line);
      EXPECT_EQ(j["kind"], noStart ? "plain" : "engine-done") << line;
      for (const nlohmann::json &node : j["nodes"]) {
        // With --no-start the engines stay stopped and the pass state stays at 256 on each SMI;
        // otherwise they must be running.
        EXPECT_EQ(node["running"], !noStart) << line;
        if (noStart) EXPECT_EQ(node["passState"], 256) << line;
      }
      smis++;
    }
    // An empty output would skip the loop, so the SMIs are counted as well.
    EXPECT_EQ(smis, 2);
    ToolRun text = RunTool(std::string("smi --count 1") + (noStart ? " --no-start" : ""));
    // Both sides are true or false together: the message must be missing exactly when --no-start
    // was given.
    EXPECT_EQ(text.out.find("started the maintenance engine") == std::string::npos, noStart) << text.out;
  }
}

TEST(RasTool, EngineEventHandlerPlatformStopsTheEngine) {
  // The second SMI is the one looked for, so the tool has to go on stepping and then report the
  // engine stopped.
  ToolRun run = RunTool(Platform("engine-handler") + " smi --count 2");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("SMI 2 at"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("node 0: pass state 256 (pass A next), engine stopped"), std::string::npos) << run.out;
}

TEST(RasTool, BadArgumentsAreUsageErrors) {
  // A node out of range, a missing device and a count of zero are refused alike with 2.
  EXPECT_EQ(RunTool("inject --node 8 --channel 0 --rank 0 --device 1").exitCode, 2);
  EXPECT_EQ(RunTool("inject --node 0 --channel 0 --rank 0").exitCode, 2);
  EXPECT_EQ(RunTool("smi --count 0").exitCode, 2);
}

}  // namespace
