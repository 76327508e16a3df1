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

ToolRun RunTool(const std::string &Arguments) {
  return test::RunTool(Arguments, test::Stderr::Dropped);
}

std::string Platform(const char *Name) {
  return std::string("--platform ") + ORVIK_SOURCE_DIR + "/platforms/" + Name + ".json";
}

TEST(RasTool, InjectShowsTheOverflowTheFailedDeviceAndBothLockstepTags) {
  ToolRun Run = RunTool(Platform("four-socket-3dpc") +
                        " --json inject --node 2 --channel 0 --rank 6 --device 20");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  nlohmann::json J = nlohmann::json::parse(Run.out);
  EXPECT_EQ(J["overflowAtError"], J["threshold"].get<int>() + 1);
  ASSERT_EQ(J["errorSmis"].size(), 1u);
  const nlohmann::json &Node = J["errorSmis"][0]["nodes"][0];
  EXPECT_EQ(Node["node"], 2);
  EXPECT_EQ(Node["overflows"], nlohmann::json::parse(R"([{"channel": 0, "logicalRank": 6}])"));
  EXPECT_EQ(Node["tagged"], true);
  EXPECT_EQ(Node["lastFailedDevice"], nlohmann::json::parse(R"({"channel": 1, "dimm": 2, "rank": 0})"));
  ASSERT_EQ(Node["tags"].size(), 2u);
  EXPECT_EQ(Node["tags"][0]["channel"], 0);
  EXPECT_EQ(Node["tags"][1]["channel"], 1);
  EXPECT_EQ(Node["tags"][1]["logicalRank"], 6);
  EXPECT_EQ(Node["tags"][1]["after"], "0x94");

  ToolRun Text = RunTool("inject --node 0 --channel 1 --rank 0 --device 3");
  ASSERT_EQ(Text.exitCode, 0);
  EXPECT_NE(Text.out.find("DEVICE_TAG channel 1 logical rank 0: 0x03 -> 0x83"), std::string::npos) << Text.out;
}

TEST(RasTool, InjectAtAnAddressUsesTheRankItTranslatesTo) {
  ToolRun Run = RunTool("--json inject --address 0x1234D600 --device 9");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  nlohmann::json J = nlohmann::json::parse(Run.out);
  EXPECT_EQ(J["translation"]["status"], "EFI_SUCCESS");
  EXPECT_EQ(J["node"], 0);
  EXPECT_EQ(J["channel"], 0);
  EXPECT_EQ(J["logicalRank"], 1);
  EXPECT_EQ(J["after"]["deviceTag"], "0x89");

  ToolRun Outside = test::RunTool("inject --address 0x200000000000 --device 9", test::Stderr::Joined);
  EXPECT_EQ(Outside.exitCode, 1) << Outside.out;
  EXPECT_NE(Outside.out.find("does not translate"), std::string::npos) << Outside.out;
  EXPECT_EQ(RunTool("inject --address 0x1234D600 --node 0 --device 9").exitCode, 2);
  EXPECT_EQ(RunTool("inject --node 0 --device 9").exitCode, 2);
  EXPECT_EQ(RunTool("inject --address 0x1234D600 --device 20").exitCode, 2) << "x4 ranks have 18 devices";
}

// One controller per socket: nodes 4 and 6 cannot be tagged, but each overflow is taken, so the
// second overflow raises a second error SMI.
TEST(RasTool, InjectOnNodesFourAndSixSignalsEveryOverflow) {
  for (int Node : {4, 6}) {
    ToolRun Run = RunTool(Platform("four-socket-3dpc") + " --json inject --node " + std::to_string(Node) +
                          " --channel 1 --rank 0 --device 3 --count 22");
    ASSERT_EQ(Run.exitCode, 0) << Run.out;
    nlohmann::json J = nlohmann::json::parse(Run.out);
    EXPECT_EQ(J["overflowsAtErrors"], nlohmann::json::parse("[11, 22]")) << Node;
    ASSERT_EQ(J["errorSmis"].size(), 2u) << Node;
    for (const nlohmann::json &Smi : J["errorSmis"]) {
      EXPECT_EQ(Smi["nodeMask"], Node == 4 ? "0x10" : "0x40");
      EXPECT_EQ(Smi["nodes"][0]["tagged"], false);
      EXPECT_EQ(Smi["nodes"][0]["tags"].size(), 0u);
      EXPECT_EQ(Smi["nodes"][0]["lastFailedDevice"], nlohmann::json::parse(R"({"channel": 1, "dimm": 0, "rank": 0})"));
    }
    EXPECT_EQ(J["after"]["counter"], 0) << Node;
    EXPECT_EQ(J["after"]["overflowStatus"], "0x00") << Node;
  }
}

// A tagged rank is not probed again: its second overflow records no failed device, and the tool
// says so instead of repeating the first one.
TEST(RasTool, LastFailedDeviceOnlyWhenTheRequestRecordedOne) {
  ToolRun Run = RunTool("--json inject --node 0 --channel 0 --rank 1 --device 3 --count 22");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  nlohmann::json J = nlohmann::json::parse(Run.out);
  ASSERT_EQ(J["errorSmis"].size(), 2u);
  EXPECT_EQ(J["errorSmis"][0]["nodes"][0]["lastFailedDevice"],
            nlohmann::json::parse(R"({"channel": 0, "dimm": 0, "rank": 1})"));
  EXPECT_TRUE(J["errorSmis"][1]["nodes"][0]["lastFailedDevice"].is_null());
  ToolRun Text = RunTool("inject --node 0 --channel 0 --rank 1 --device 3 --count 22");
  EXPECT_NE(Text.out.find("no failed device recorded"), std::string::npos) << Text.out;
}

TEST(RasTool, InjectWhereThePlatformHasNoMemoryNamesTheValidValues) {
  struct Case {
    const char *Arguments;
    const char *Message;
  };
  const Case Cases[] = {
      {"--node 1 --channel 0 --rank 0 --device 3", "enabled nodes: 0, 2, 4, 6"},
      {"--node 0 --channel 0 --rank 2 --device 3", "present logical ranks: 0, 1, 4, 5, 6, 7"},
      {"--node 6 --channel 0 --rank 0 --device 9", "valid devices: 0 to 8"},
      {"--node 0 --channel 0 --rank 0 --device 18", "valid devices: 0 to 17"},
      {"--node 2 --channel 0 --rank 0 --device 36", "valid devices: 0 to 35"},
  };
  for (const Case &C : Cases) {
    ToolRun Run = test::RunTool(Platform("four-socket-3dpc") + " inject " + C.Arguments, test::Stderr::Joined);
    EXPECT_EQ(Run.exitCode, 2) << C.Arguments;
    EXPECT_NE(Run.out.find(C.Message), std::string::npos) << Run.out;
  }
}

TEST(RasTool, BootCountsTheDriversRootHandlersApartFromThePlatforms) {
  ToolRun Run = RunTool("--json boot");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  nlohmann::json J = nlohmann::json::parse(Run.out);
  EXPECT_EQ(J["rootHandlers"], 1) << "the pass handler";
  EXPECT_EQ(J["platformRootHandlers"], 1) << "the emulated error handler";
  ToolRun Engine = RunTool(Platform("engine-handler") + " --json boot");
  EXPECT_EQ(nlohmann::json::parse(Engine.out)["rootHandlers"], 2) << "the engine-event handler too";
}

TEST(RasTool, SmiStepsThePassMachine) {
  ToolRun Run = RunTool("--json smi --count 4");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  std::istringstream Lines(Run.out);
  std::vector<int> States;
  std::string Line;
  while (std::getline(Lines, Line)) {
    nlohmann::json J = nlohmann::json::parse(Line);
    EXPECT_EQ(J["kind"], "engine-done");
    States.push_back(J["nodes"][0]["passState"].get<int>());
  }
  EXPECT_EQ(States, (std::vector<int>{16, 1, 256, 16}));
}

TEST(RasTool, EngineEventHandlerPlatformStopsTheEngine) {
  ToolRun Run = RunTool(Platform("engine-handler") + " smi --count 2");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  EXPECT_NE(Run.out.find("SMI 2 at"), std::string::npos) << Run.out;
  EXPECT_NE(Run.out.find("node 0: pass state 256 (pass A next), engine stopped"), std::string::npos)
      << Run.out;
}

TEST(RasTool, BadArgumentsAreUsageErrors) {
  EXPECT_EQ(RunTool("inject --node 8 --channel 0 --rank 0 --device 1").exitCode, 2);
  EXPECT_EQ(RunTool("inject --node 0 --channel 0 --rank 0").exitCode, 2);
  EXPECT_EQ(RunTool("smi --count 0").exitCode, 2);
}

}  // namespace
