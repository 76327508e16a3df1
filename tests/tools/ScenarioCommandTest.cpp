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
using orvik::test::JsonLines;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

// Directory iteration has no specified order, so the paths are sorted to make the runs and their
// failure messages come in the same order each time.
std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(std::string(ORVIK_SOURCE_DIR) + "/scenarios")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A scenario file of Text in the test's temporary folder.
std::string WriteScenario(const std::string &name, const std::string &text) {
  // The process id keeps test processes running side by side from overwriting each other's files.
  // Within one process the same name gives the same path, so a later call replaces the earlier
  // text.
  const std::string path = ::testing::TempDir() + "orvik-scenario-" + std::to_string(::getpid()) + "-" + name + ".json";
  std::ofstream(path) << text;
  return path;
}

TEST(ScenarioCommand, EveryShippedScenarioRunsCleanInTextAndJson) {
  const std::vector<std::string> files = ShippedScenarios();
  // Without a lower bound, an empty scenarios folder would leave the loop with nothing to run and
  // the test would pass.
  ASSERT_GE(files.size(), 5u);
  for (const std::string &file : files) {
    ToolRun text = RunTool("scenario " + file, Stderr::Joined);
    EXPECT_EQ(text.exitCode, 0) << file << "\n" << text.out;
    EXPECT_EQ(text.out.find("FAILED"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("all held"), std::string::npos) << text.out;

    // The second run leaves stderr out, because each line of the output is parsed as JSON.
    ToolRun json = RunTool("--json scenario " + file);
    ASSERT_EQ(json.exitCode, 0) << file << "\n" << json.out;
    std::vector<nlohmann::json> lines = JsonLines(json.out);
    ASSERT_GE(lines.size(), 2u) << file;
    size_t checks = 0;
    // The last line is the summary, so the loop stops one short of it; the size check above keeps
    // `lines.back()` valid.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
      const nlohmann::json &step = lines[i];
      ASSERT_TRUE(step.contains("step") && step.contains("kind")) << step.dump();
      // A step that acts carries a `record` object, while an expect step carries a list of
      // `expectations` instead.
      if (step["kind"] != "expect") {
        EXPECT_TRUE(step["record"].is_object()) << step.dump();
        continue;
      }
      for (const auto &check : step["expectations"]) {
        EXPECT_TRUE(check["held"].get<bool>()) << file << ": " << check.dump();
        checks++;
      }
    }
    const nlohmann::json &summary = lines.back();
    EXPECT_TRUE(summary["ok"].get<bool>()) << file;
    // The summary's own count must match the checks counted from the step lines, so an expectation
    // that was dropped from the output shows up. The next line rules out a scenario that checks
    // nothing.
    EXPECT_EQ(summary["expectations"], checks) << file;
    EXPECT_GT(checks, 0u) << file;
  }
}

TEST(ScenarioCommand, TheTagOfAnInjectIsSavedAtS3AndReadBackAfterTheReboot) {
  ToolRun run = RunTool("--json scenario " ORVIK_SOURCE_DIR "/scenarios/tags-survive-s3.json");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // Holds the kinds of the acting steps seen so far, which tells where in the campaign an
  // expectation stands.
  std::vector<std::string> order;
  bool savedAfterS3 = false, savedAfterReboot = false;
  for (const nlohmann::json &step : JsonLines(run.out)) {
    // The closing summary line has no `kind` and is passed over.
    if (!step.contains("kind")) continue;
    if (step["kind"] != "expect") {
      order.push_back(step["kind"]);
      continue;
    }
    for (const auto &check : step["expectations"]) {
      // Only checks on the saved copy of a tag count here; other sources and other pointers in the
      // same scenario are ignored.
      if (!check["expect"].contains("tag") || check["pointer"] != "/saved") continue;
      EXPECT_TRUE(check["held"].get<bool>()) << check.dump();
      // The flag set next depends on the steps before the check. With `order` at inject, s3 the
      // last step is "s3" and no reboot has happened, so `savedAfterS3` is set. With inject, s3,
      // reboot the condition is false and `savedAfterReboot` is set. The parentheses around the
      // conditional make its result the target of the assignment, and `order.back()` needs an
      // acting step to have come first.
      EXPECT_EQ(check["actual"], 0x94) << check.dump();
      (order.back() == "s3" && std::count(order.begin(), order.end(), "reboot") == 0 ? savedAfterS3
                                                                                     : savedAfterReboot) = true;
    }
  }
  // Both flags are needed because the loop passes if no check matches the filter; they prove that
  // the value was looked at on each side of the reboot.
  EXPECT_TRUE(savedAfterS3);
  EXPECT_TRUE(savedAfterReboot);
}

TEST(ScenarioCommand, AFalseExpectationFailsAndIsNamed) {
  // The first expectation is true and the second false, so the step shows that one failure is
  // enough and that only the false one is named.
  const std::string file = WriteScenario("false", R"({"steps": [
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"label": "wrong on purpose", "expect": [
      {"pointer": "/after/counter", "op": "==", "value": 0},
      {"pointer": "/threshold", "op": "==", "value": 2}
    ]}
  ]})");
  ToolRun text = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(text.exitCode, 1) << text.out;
  // The message gives the place twice: "step 2" counts from one, while the pointer
  // `/steps/1/expect/1` counts from zero and leads to the second step's second expectation.
  EXPECT_NE(text.out.find("step 2 (/steps/1/expect/1): /threshold == 2: FAILED (actual 10)"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1 failed"), std::string::npos) << text.out;

  ToolRun json = RunTool("--json scenario " + file);
  EXPECT_EQ(json.exitCode, 1);
  std::vector<nlohmann::json> lines = JsonLines(json.out);
  // One line each for the inject step, the expect step and the summary.
  ASSERT_EQ(lines.size(), 3u) << json.out;
  const nlohmann::json &failed = lines[1]["expectations"][1];
  EXPECT_FALSE(failed["held"].get<bool>());
  // The numbers are kept apart as `expected` and `actual`, so a script can read both without
  // parsing the sentence of the text report.
  EXPECT_EQ(failed["expected"], 2);
  EXPECT_EQ(failed["actual"], 10);
  EXPECT_EQ(lines[2]["failed"], 1);
}

// Reading 0 where the platform has nothing would let a campaign pass while checking nothing.
TEST(ScenarioCommand, AnExpectationOnSomethingAbsentFailsAsAbsent) {
  // `source` is the inside of an expectation object, with its pointer if it needs one, and
  // `problem` is the complete message the report must carry. The messages also list what is
  // present, so they depend on the default platform's enabled nodes and ranks.
  struct Case {
    const char *source, *problem;
  } cases[] = {
      {R"("counter": {"node": 1, "channel": 0, "rank": 0})",
       "absent: node 1 is not enabled on this platform; enabled nodes: 0, 2"},
      {R"("tag": {"node": 0, "channel": 0, "rank": 7}, "pointer": "/value")",
       "absent: rank 7 is not present on node 0 channel 0; present logical ranks: 0, 1, 4, 5"},
      {R"("register": {"node": 3, "csr": "0x0C0041D8"})",
       "absent: node 3 is not enabled on this platform; enabled nodes: 0, 2"},
      {R"("engine": {"node": 1}, "pointer": "/passState")",
       "absent: node 1 is not enabled on this platform; enabled nodes: 0, 2"},
      {R"("passState": {"node": 3})", "absent: node 3 is not enabled on this platform; enabled nodes: 0, 2"},
  };
  for (const Case &c : cases) {
    // Every case compares with 0, the very value that a careless read of an absent item would
    // give; the check must still come out as not held.
    const std::string file = WriteScenario(
        "absent", std::string(R"({"steps": [{"expect": {)") + c.source + R"(, "op": "==", "value": 0}}]})");
    ToolRun json = RunTool("--json scenario " + file);
    EXPECT_EQ(json.exitCode, 1) << c.source << "\n" << json.out;
    std::vector<nlohmann::json> lines = JsonLines(json.out);
    // The absent item fails its expectation instead of stopping the tool: there is a line for the
    // step and then the summary.
    ASSERT_EQ(lines.size(), 2u) << json.out;
    const nlohmann::json &check = lines[0]["expectations"][0];
    EXPECT_FALSE(check["held"].get<bool>()) << c.source;
    EXPECT_EQ(check["problem"], c.problem) << c.source;
  }
}

TEST(ScenarioCommand, AStepThatCannotRunStopsTheScenario) {
  // The inject cannot run because its address does not translate. The smi step after it has an
  // expectation of its own, which gives the final count something to report as not run.
  const std::string file = WriteScenario("outside", R"({"steps": [
    {"inject": {"address": "0x200000000000", "device": 9}},
    {"smi": {}, "expect": {"pointer": "/count", "op": "==", "value": 1}}
  ]})");
  // Stderr is joined because the test looks both for the report and for the failure message
  // printed beside it.
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("could not run: inject: address 0x200000000000 does not translate"), std::string::npos)
      << run.out;
  // This is how the report would begin the line of step 2, so its absence shows that the scenario
  // ended at the failed step.
  EXPECT_EQ(run.out.find(" 2  smi"), std::string::npos) << run.out;
  // The counts say what was left unchecked, and the failure on stderr says why.
  EXPECT_NE(run.out.find("1 step, 0 expectations: 0 failed; stopped at step 1, which could not run: 1 of the file's "
                         "2 steps and 1 of its 1 expectations not run"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("step 1 (/steps/0) could not run: inject: address 0x200000000000"), std::string::npos)
      << run.out;
}

// The virtual clock is 64 bits of microseconds: a second wait this long would wrap it.
TEST(ScenarioCommand, AWaitPastTheClocksEndStopsTheScenario) {
  // One wait is 18446744073709 s, or 18446744073709000000 us. The clock's largest value is
  // 18446744073709551615, so the first wait leaves about half a second and the second cannot fit.
  const std::string file = WriteScenario("clock-end", R"({"steps": [
    {"wait": {"s": "18446744073709"}},
    {"wait": {"s": "18446744073709"}},
    {"smi": {}}
  ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  // Only the leading digits of the start time are matched, because the clock also holds whatever
  // time passed before the first wait ended.
  EXPECT_NE(run.out.find("could not run: wait: 18446744073709000000 us from 1844674407370"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("would pass the end of the 64-bit virtual clock"), std::string::npos) << run.out;
  // The step after the refused wait must not appear, as with any step that cannot run.
  EXPECT_EQ(run.out.find(" 3  smi"), std::string::npos) << run.out;
}

TEST(ScenarioCommand, BadFilesAreRefusedWithTheirPlace) {
  // `message` starts with a colon because it is searched for directly after the file's path. Some
  // cases sit right at a limit: 60000 + 40001 SMIs is one over 100000 and is reported at the
  // second smi step, where the total passes the limit, and a wait of 18446744073710 us is one over
  // the largest accepted value.
  struct Case {
    const char *name, *text, *message;
  } cases[] = {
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
      // The engines are nodes 0..3, for an expectation as for smi until.
      {"pass-node", R"({"steps": [{"expect": {"passState": {"node": 7}, "op": "==", "value": 0}}]})",
       ": /steps/0/expect/passState/node: 7 is out of range"},
      {"until-node", R"({"steps": [{"smi": {"until": {"node": 7, "passState": "A"}}}]})",
       ": /steps/0/smi/until/node: 7 is out of range"},
      {"steps", R"({"name": "x"})", ": \"steps\" is missing"},
      {"smi-total", R"({"steps": [{"smi": {"count": 60000}}, {"s3": {}}, {"smi": {"count": 40001}}]})",
       ": /steps/2/smi: the smi steps ask for 100001 SMIs by here; a scenario runs at most 100000 in all"},
      {"wait-us", R"({"steps": [{"wait": {"us": 18446744073710}}]})",
       ": /steps/0/wait/us: 18446744073710 is out of range; expected an integer in 0..18446744073709"},
  };
  // 10,000 levels once crashed the tool where the value was copied.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The deep list is placed once as the value and once as the operator, because each of the two is
  // read as its own key of the expectation.
  const std::string deepValue = R"({"steps": [{"s3": {}}, {"expect": {"pointer": "", "op": "==", "value": )" + deep +
                                "}}]}";
  const std::string deepOp = R"({"steps": [{"s3": {}}, {"expect": {"pointer": "", "value": 1, "op": )" + deep + "}}]}";
  // These entries point into `deepValue` and `deepOp`, so both strings must outlive the loop
  // below.
  const Case nested[] = {
      {"deep-value", deepValue.c_str(),
       ": nested deeper than 64 levels of objects and lists, the most this tool reads"},
      {"deep-op", deepOp.c_str(), ": nested deeper than 64 levels"},
  };
  // The nested cases have their own loop so that a failure prints only the first 500 characters of
  // the output, which might otherwise repeat thousands of brackets.
  for (const Case &c : nested) {
    const std::string file = WriteScenario(c.name, c.text);
    ToolRun run = RunTool("scenario " + file, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(file + c.message), std::string::npos) << c.name << "\n" << run.out.substr(0, 500);
  }
  for (const Case &c : cases) {
    const std::string file = WriteScenario(c.name, c.text);
    ToolRun run = RunTool("scenario " + file, Stderr::Joined);
    // Exit 2 means that the file was refused, unlike the 1 of a scenario that was accepted and
    // then failed.
    EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(file + c.message), std::string::npos) << c.name << "\n" << run.out;
  }
  // A file that cannot be opened gives the same exit code as one with bad content.
  EXPECT_EQ(RunTool("scenario /nonexistent/x.json").exitCode, 2);
}

TEST(ScenarioCommand, AVariableFileCarriesTheCampaignAcrossRebootsAndRuns) {
  const std::string nvram = ::testing::TempDir() + "orvik-scenario-" + std::to_string(::getpid()) + ".nvram";
  // A file left by an earlier process with the same id would already hold a tag, so the campaign
  // starts without one.
  std::remove(nvram.c_str());
  const std::string first = WriteScenario("nvram-first", R"({"steps": [
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"s3": {}},
    {"reboot": {}},
    {"expect": {"tag": {"node": 0, "channel": 0, "rank": 1}, "pointer": "/saved", "op": "==", "value": "0x89"}}
  ]})");
  // The next run boots on the file the first one left: the tag is already in it.
  const std::string second = WriteScenario("nvram-second", R"({"steps": [
    {"expect": {"tag": {"node": 0, "channel": 0, "rank": 1}, "pointer": "/saved", "op": "==", "value": "0x89"}},
    {"reboot": {}, "expect": {"pointer": "/entryStatus", "op": "==", "value": "EFI_SUCCESS"}}
  ]})");
  // The order of the two runs matters: this one creates the file that the next one reads.
  ToolRun run = RunTool("--nvram " + nvram + " scenario " + first, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  run = RunTool("--nvram " + nvram + " scenario " + second, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  std::remove(nvram.c_str());
}

TEST(ScenarioCommand, ComparisonsTakeHexStringsAsNumbers) {
  // The same value is compared in several forms: 137 is 0x89, so the tag must equal the plain
  // number, be at least "0x80" as a hex string, and match the register read as "0x89". `contains`
  // is tried on an object, where naming only `device` is enough, and on a string. The comment
  // inside the text is part of the test too, since the reader must accept it.
  const std::string file = WriteScenario("compare", R"({"steps": [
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
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  // The exit code alone covers all eight expectations, because one that does not hold would make
  // it 1.
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
