/*
 * Runs the tool's `run` command as a child process and judges it by exit code and output. The JSON
 * report must hold the sections of `kSections` in that order, each with its own verdict, and the
 * readable report must hold matching headings. Scratch files supply a variable store to reuse, a
 * platform on which one section fails, and a platform that cannot be loaded. Exit codes separate
 * the outcomes: 0 when the sections pass, 1 when one fails, 2 when the platform is refused.
 */
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>

#include "tests/support/BootedPlatform.h"

namespace {

using test::ToolRun;

// Stderr is dropped so that `out` holds stdout alone, which lets the JSON tests parse it as one
// document.
ToolRun RunTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Dropped); }

// The order matters: the tests compare entry i with section i of the report, so a new or moved
// section must change here too.
const char *const kSections[] = {"boot", "translation", "errors", "engine", "mailbox", "s3"};

TEST(RunCommand, EveryPlatformFileRunsClean) {
  for (const auto &name : orvik::test::AllPlatformNames()) {
    ToolRun r = RunTool("run --json --platform " ORVIK_SOURCE_DIR "/platforms/" + name + ".json");
    EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out;
    // With exceptions off, malformed output gives a discarded value, and the assertion below can
    // then show the platform name and the raw text.
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << name << ": not one JSON document\n" << r.out;
    EXPECT_TRUE(doc["ok"].get<bool>()) << name;
    ASSERT_EQ(doc["sections"].size(), std::size(kSections)) << name;
    for (size_t i = 0; i < std::size(kSections); i++) {
      const auto &section = doc["sections"][i];
      EXPECT_EQ(section["name"], kSections[i]) << name;
      EXPECT_TRUE(section["ok"].get<bool>()) << name << " " << kSections[i] << ": " << section["failures"].dump();
      EXPECT_GT(section["checksPassed"].get<int>(), 0) << name << " " << kSections[i];
    }
  }
}

TEST(RunCommand, ReadableReportHasEverySectionAndASummary) {
  ToolRun r = RunTool("run");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const char *heading :
       {"== 1. Boot ==", "== 2. Address translation ==", "== 3. Errors ==", "== 4. Maintenance engine ==",
        "== 5. Mailbox ==", "== 6. S3 entry ==", "== 7. Summary =="}) {
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  }
  EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
}

TEST(RunCommand, SecondRunOnTheSameStoreIsClean) {
  // The first run leaves the refreshed configuration in the file; the second finds it current.
  std::string path = test::ScratchPath("run-twice.nvram");
  std::remove(path.c_str());
  for (int run = 1; run <= 2; run++) {
    ToolRun r = RunTool("run --nvram " + path);
    EXPECT_EQ(r.exitCode, 0) << "run " << run << "\n" << r.out;
  }
  std::remove(path.c_str());
}

TEST(RunCommand, AFailedSectionBeforeTheLastFailsTheRun) {
  // No rank on channel 0 of any node: the errors section finds nothing to inject on, the
  // sections after it pass.
  nlohmann::json platform = nlohmann::json::parse(std::ifstream(ORVIK_SOURCE_DIR "/platforms/default.json"));
  // Only channel 0 loses its ranks; the other channels keep theirs, so the platform still boots
  // and the sections other than errors can pass.
  for (auto &node : platform["nodes"]) node["channels"][0]["rankPresentMask"] = 0;
  std::string path = test::ScratchPath("run-no-rank.json");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(path) << platform.dump();

  ToolRun json = RunTool("run --json --platform " + path);
  EXPECT_EQ(json.exitCode, 1) << json.out;
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out;
  EXPECT_FALSE(doc["ok"].get<bool>());
  ASSERT_EQ(doc["sections"].size(), std::size(kSections));
  for (size_t i = 0; i < std::size(kSections); i++) {
    // Each verdict must equal "this is not the errors section", so a failure that spread to a
    // later section is caught as well.
    EXPECT_EQ(doc["sections"][i]["ok"].get<bool>(), std::string(kSections[i]) != "errors") << kSections[i];
  }

  ToolRun text = test::RunTool("run --platform " + path, test::Stderr::Joined);
  EXPECT_EQ(text.exitCode, 1) << text.out;
  EXPECT_NE(text.out.find("some sections failed"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("all sections did what they should"), std::string::npos) << text.out;
  std::remove(path.c_str());
}

TEST(RunCommand, ANonBootingPlatformFailsTheRun) {
  // Two nodes claiming to be node 0 cannot be loaded: exit 2 names the file.
  std::string path = test::ScratchPath("run-bad.json");
  FILE *f = fopen(path.c_str(), "w");
  fputs("{\"name\": \"bad\", \"nodes\": [{\"node\": 0, \"enabled\": 1}, {\"node\": 0, \"enabled\": 1}]}", f);
  fclose(f);
  ToolRun r = RunTool("run --platform " + path);
  EXPECT_EQ(r.exitCode, 2) << r.out;
}

}  // namespace
