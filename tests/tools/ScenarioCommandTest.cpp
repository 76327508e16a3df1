// `orvik-ras scenario`: the shipped campaigns run clean in text and JSON, a false expectation
// fails and is named, a bad file is refused with its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> Files;
  for (const auto &Entry : fs::directory_iterator(std::string(ORVIK_SOURCE_DIR) + "/scenarios")) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::vector<nlohmann::json> JsonLines(const std::string &Out) {
  std::vector<nlohmann::json> Lines;
  std::istringstream In(Out);
  std::string Line;
  while (std::getline(In, Line)) Lines.push_back(nlohmann::json::parse(Line));
  return Lines;
}

// A scenario file of Text in the test's temporary folder.
std::string WriteScenario(const std::string &Name, const std::string &Text) {
  const std::string Path = ::testing::TempDir() + "orvik-scenario-" + std::to_string(::getpid()) + "-" + Name + ".json";
  std::ofstream(Path) << Text;
  return Path;
}

TEST(ScenarioCommand, EveryShippedScenarioRunsCleanInTextAndJson) {
  const std::vector<std::string> Files = ShippedScenarios();
  ASSERT_GE(Files.size(), 5u);
  for (const std::string &File : Files) {
    ToolRun Text = RunTool("scenario " + File, Stderr::Joined);
    EXPECT_EQ(Text.exitCode, 0) << File << "\n" << Text.out;
    EXPECT_EQ(Text.out.find("FAILED"), std::string::npos) << Text.out;
    EXPECT_NE(Text.out.find("all held"), std::string::npos) << Text.out;

    ToolRun Json = RunTool("--json scenario " + File);
    ASSERT_EQ(Json.exitCode, 0) << File << "\n" << Json.out;
    std::vector<nlohmann::json> Lines = JsonLines(Json.out);
    ASSERT_GE(Lines.size(), 2u) << File;
    size_t Checks = 0;
    for (size_t I = 0; I + 1 < Lines.size(); I++) {
      const nlohmann::json &Step = Lines[I];
      ASSERT_TRUE(Step.contains("step") && Step.contains("kind")) << Step.dump();
      if (Step["kind"] != "expect") {
        EXPECT_TRUE(Step["record"].is_object()) << Step.dump();
        continue;
      }
      for (const auto &Check : Step["expectations"]) {
        EXPECT_TRUE(Check["held"].get<bool>()) << File << ": " << Check.dump();
        Checks++;
      }
    }
    const nlohmann::json &Summary = Lines.back();
    EXPECT_TRUE(Summary["ok"].get<bool>()) << File;
    EXPECT_EQ(Summary["expectations"], Checks) << File;
    EXPECT_GT(Checks, 0u) << File;
  }
}

TEST(ScenarioCommand, TheTagOfAnInjectIsSavedAtS3AndReadBackAfterTheReboot) {
  ToolRun Run = RunTool("--json scenario " ORVIK_SOURCE_DIR "/scenarios/tags-survive-s3.json");
  ASSERT_EQ(Run.exitCode, 0) << Run.out;
  std::vector<std::string> Order;
  bool SavedAfterS3 = false, SavedAfterReboot = false;
  for (const nlohmann::json &Step : JsonLines(Run.out)) {
    if (!Step.contains("kind")) continue;
    if (Step["kind"] != "expect") {
      Order.push_back(Step["kind"]);
      continue;
    }
    for (const auto &Check : Step["expectations"]) {
      if (!Check["expect"].contains("tag") || Check["pointer"] != "/saved") continue;
      EXPECT_TRUE(Check["held"].get<bool>()) << Check.dump();
      EXPECT_EQ(Check["actual"], 0x94) << Check.dump();
      (Order.back() == "s3" && std::count(Order.begin(), Order.end(), "reboot") == 0 ? SavedAfterS3 : SavedAfterReboot) = true;
    }
  }
  EXPECT_TRUE(SavedAfterS3);
  EXPECT_TRUE(SavedAfterReboot);
}

TEST(ScenarioCommand, AFalseExpectationFailsAndIsNamed) {
  const std::string File = WriteScenario("false", R"({"steps": [
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"label": "wrong on purpose", "expect": [
      {"pointer": "/after/counter", "op": "==", "value": 0},
      {"pointer": "/threshold", "op": "==", "value": 2}
    ]}
  ]})");
  ToolRun Text = RunTool("scenario " + File, Stderr::Joined);
  EXPECT_EQ(Text.exitCode, 1) << Text.out;
  EXPECT_NE(Text.out.find("step 2 (/steps/1/expect/1): /threshold == 2: FAILED (actual 10)"),
            std::string::npos)
      << Text.out;
  EXPECT_NE(Text.out.find("1 failed"), std::string::npos) << Text.out;

  ToolRun Json = RunTool("--json scenario " + File);
  EXPECT_EQ(Json.exitCode, 1);
  std::vector<nlohmann::json> Lines = JsonLines(Json.out);
  ASSERT_EQ(Lines.size(), 3u) << Json.out;
  const nlohmann::json &Failed = Lines[1]["expectations"][1];
  EXPECT_FALSE(Failed["held"].get<bool>());
  EXPECT_EQ(Failed["expected"], 2);
  EXPECT_EQ(Failed["actual"], 10);
  EXPECT_EQ(Lines[2]["failed"], 1);
}

TEST(ScenarioCommand, AStepThatCannotRunStopsTheScenario) {
  const std::string File = WriteScenario("outside", R"({"steps": [
    {"inject": {"address": "0x200000000000", "device": 9}},
    {"smi": {}}
  ]})");
  ToolRun Run = RunTool("scenario " + File, Stderr::Joined);
  EXPECT_EQ(Run.exitCode, 1) << Run.out;
  EXPECT_NE(Run.out.find("could not run: inject: address 0x200000000000 does not translate"), std::string::npos) << Run.out;
  EXPECT_EQ(Run.out.find(" 2  smi"), std::string::npos) << Run.out;
}

TEST(ScenarioCommand, BadFilesAreRefusedWithTheirPlace) {
  struct Case {
    const char *name, *text, *message;
  } Cases[] = {
      {"syntax", "{\"steps\": [\n  {\"s3\": {}},\n  {\"s3\" {}}\n]}", ": line 3: syntax error"},
      {"kind", R"({"steps": [{"injct": {}}]})", ": /steps/0/injct: unknown key \"injct\"; did you mean \"inject\"?"},
      {"two-kinds", R"({"steps": [{"s3": {}, "reboot": {}}]})", ": /steps/0: one kind of step at a time"},
      {"range", R"({"steps": [{"inject": {"node": 9, "channel": 0, "rank": 0, "device": 1}}]})",
       ": /steps/0/inject/node: 9 is out of range"},
      {"operator", R"({"steps": [{"s3": {}}, {"expect": {"pointer": "/crc", "op": "=", "value": 1}}]})",
       ": /steps/1/expect/op: expected one of == != < <= > >= contains"},
      {"pointer", R"({"steps": [{"s3": {}}, {"expect": {"pointer": "crc", "op": "==", "value": 1}}]})",
       ": /steps/1/expect/pointer: \"crc\" is not a JSON pointer"},
      {"first", R"({"steps": [{"expect": {"pointer": "", "op": "==", "value": 1}}]})",
       ": /steps/0/expect: no step before this expectation has a record to check"},
      {"until", R"({"steps": [{"smi": {"until": {"node": 0}}}]})", ": /steps/0/smi/until: name a \"passState\""},
      {"steps", R"({"name": "x"})", ": \"steps\" is missing"},
  };
  for (const Case &C : Cases) {
    const std::string File = WriteScenario(C.name, C.text);
    ToolRun Run = RunTool("scenario " + File, Stderr::Joined);
    EXPECT_EQ(Run.exitCode, 2) << C.name << "\n" << Run.out;
    EXPECT_NE(Run.out.find(File + C.message), std::string::npos) << C.name << "\n" << Run.out;
  }
  EXPECT_EQ(RunTool("scenario /nonexistent/x.json").exitCode, 2);
}

TEST(ScenarioCommand, AVariableFileCarriesTheCampaignAcrossRebootsAndRuns) {
  const std::string Nvram = ::testing::TempDir() + "orvik-scenario-" + std::to_string(::getpid()) + ".nvram";
  std::remove(Nvram.c_str());
  const std::string First = WriteScenario("nvram-first", R"({"steps": [
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"s3": {}},
    {"reboot": {}},
    {"expect": {"tag": {"node": 0, "channel": 0, "rank": 1}, "pointer": "/saved", "op": "==", "value": "0x89"}}
  ]})");
  // The next run boots on the file the first one left: the tag is already in it.
  const std::string Second = WriteScenario("nvram-second", R"({"steps": [
    {"expect": {"tag": {"node": 0, "channel": 0, "rank": 1}, "pointer": "/saved", "op": "==", "value": "0x89"}},
    {"reboot": {}, "expect": {"pointer": "/entryStatus", "op": "==", "value": "EFI_SUCCESS"}}
  ]})");
  ToolRun Run = RunTool("--nvram " + Nvram + " scenario " + First, Stderr::Joined);
  EXPECT_EQ(Run.exitCode, 0) << Run.out;
  Run = RunTool("--nvram " + Nvram + " scenario " + Second, Stderr::Joined);
  EXPECT_EQ(Run.exitCode, 0) << Run.out;
  std::remove(Nvram.c_str());
}

TEST(ScenarioCommand, ComparisonsTakeHexStringsAsNumbers) {
  const std::string File = WriteScenario("compare", R"({"steps": [
    // comments are allowed
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"expect": [
      {"pointer": "/after/deviceTag", "op": "==", "value": 137},
      {"pointer": "/after/deviceTag", "op": ">=", "value": "0x80"},
      {"pointer": "/after/socketErrorSignal", "op": "!=", "value": 0},
      {"pointer": "/errorSmis/0/nodes/0/tags/0", "op": "contains", "value": {"device": 9}},
      {"pointer": "/errorSmis/0/nodes/0/tagStatus", "op": "contains", "value": "SUCCESS"},
      {"register": {"node": 0, "channel": 0, "csr": "0x0C011141"}, "op": "==", "value": "0x89"},
      {"variable": "MemoryConfig0", "op": "==", "value": true},
      {"variable": "NoSuchVariable", "op": "==", "value": false}
    ]}
  ]})");
  ToolRun Run = RunTool("scenario " + File, Stderr::Joined);
  EXPECT_EQ(Run.exitCode, 0) << Run.out;
}

}  // namespace
