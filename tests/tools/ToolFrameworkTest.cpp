/*
 * Runs the built command-line tool as a user would and checks its exit codes, its messages about
 * mistakes and its help text. Each test hands argument strings to a local wrapper that joins
 * stderr to stdout, so one search covers normal output and error messages alike. Tests that cover
 * several commands hold them in a table and stream the command into the failure text, which tells
 * the cases apart. The tests share no state beyond the binary and the platform files in the source
 * tree.
 */
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the tool with Args (stderr joined to stdout).
using Result = test::ToolRun;

Result RunTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Joined); }
}  // namespace

TEST(ToolFramework, BootPrintsStatusTableAndSignature) {
  Result r = RunTool("boot");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("entry status: EFI_SUCCESS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"RMEM\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("word 26  IsNodeEnabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MemRasFeatureEnable 1"), std::string::npos) << r.out;
}

TEST(ToolFramework, MistakesExitTwoWithASuggestionOrTheFileAndPlace) {
  std::string bad = ::testing::TempDir() + "orvik-bad-platform.json";
  // The temporary stream is destroyed at the end of this statement, so the file is complete on
  // disk before the tool opens it. The JSON stops inside the "nodes" array, so the parser has to
  // report a line.
  std::ofstream(bad) << "{\n  \"name\": \"x\",\n  \"nodes\": [\n";
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"plaform dump", 2, "did you mean \"platform\""},
      {"platform dmp", 2, "did you mean \"dump\""},
      {"boot --jsn", 2, "did you mean --json"},
      {"run --plat default", 2, "did you mean --platform"},
      {"run --xyzzy", 2, "options are: --help, --image, --json"},
      {"boot --platform " + bad, 2, bad + ": line "},
      {"platform dump --platform /nonexistent.json", 2, "/nonexistent.json"},
      {"platform show --platform " + std::string(ORVIK_SOURCE_DIR) + "/platforms/four-socket-split.json", 0,
       "node 7: socket 3, memory controller 1"},
      {"boot --platform ras-disabled", 0, "MemRasFeatureEnable 0"},
      {"boot --help", 0, "Example:"},
      {"platform dump --help", 0, "Example:"},
  };
  // Exit code and text are checked separately: the rows with status 0 are correct commands that
  // share the table, and their text shows that they did the work.
  for (auto &c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

// Since stderr is joined, a warning printed in only one of the two runs would also break the
// equality.
TEST(ToolFramework, DumpOfBuiltInEqualsDumpOfDefaultFile) {
  Result builtIn = RunTool("platform dump");
  Result file = RunTool("platform dump --platform " + std::string(ORVIK_SOURCE_DIR) + "/platforms/default.json");
  EXPECT_EQ(builtIn.exitCode, 0);
  EXPECT_EQ(builtIn.out, file.out);
}

// Each subcommand's help names the global options it takes, and only those.
TEST(ToolFramework, EverySubcommandHelpListsItsGlobalOptions) {
  struct Case {
    std::string command;
    std::vector<std::string> listed, absent;
  } cases[] = {
      {"run", {"--platform FILE", "--json", "--nvram FILE", "--image FILE", "--linked"}, {}},
      {"s3", {"--platform FILE", "--json", "--nvram FILE"}, {}},
      {"report", {"--platform FILE", "--nvram FILE"}, {"--json"}},
      {"platform show", {"--platform FILE", "--json", "--nvram FILE", "--linked"}, {}},
      {"platform dump", {"--platform FILE", "--json"}, {"--nvram", "--linked"}},
      {"decompress", {"--json", "--image FILE", "--linked"}, {"--platform", "--nvram"}},
      {"nvram export", {"--nvram FILE", "--json"}, {"--platform", "--image"}},
      {"memconfig diff", {"--json"}, {"--platform", "--nvram"}},
  };
  for (const Case &c : cases) {
    Result r = RunTool(c.command + " --help");
    ASSERT_EQ(r.exitCode, 0) << c.command;
    size_t at = r.out.find("Global options taken here");
    ASSERT_NE(at, std::string::npos) << c.command << "\n" << r.out;
    // Cutting the text at the heading keeps an option mentioned earlier in the help from
    // satisfying, or failing, the checks below.
    std::string globals = r.out.substr(at);
    for (auto &o : c.listed)
      EXPECT_NE(globals.find("  " + o), std::string::npos) << c.command << ": " << o << "\n" << globals;
    // The absent names carry no value word, so "--nvram" is caught whatever follows it, while the
    // listed ones also check the "FILE" after the name.
    for (auto &o : c.absent)
      EXPECT_EQ(globals.find("  " + o), std::string::npos) << c.command << ": " << o << "\n" << globals;
  }
}

// Each subcommand's help says what --json gives it: one document, or JSON lines for the streams.
TEST(ToolFramework, HelpSaysWhetherJsonIsOneDocumentOrLines) {
  // The fragments include the column padding, so a change to the help layout has to be made here
  // too.
  const std::pair<std::string, std::string> cases[] = {
      {"run", "--json                      machine-readable output: one JSON document"},
      {"inject", "--json                      machine-readable output: one JSON document"},
      {"translate", "--json                      machine-readable output: JSON lines: one object per address"},
      {"reverse", "--json                      machine-readable output: JSON lines: one object per location"},
      {"scenario", "--json                      machine-readable output: JSON lines: one object per step"},
      {"smi", "--json                      machine-readable output: JSON lines: one object per SMI"},
  };
  for (const auto &[command, line] : cases) {
    Result r = RunTool(command + " --help");
    ASSERT_EQ(r.exitCode, 0) << command;
    EXPECT_NE(r.out.find(line), std::string::npos) << command << "\n" << r.out;
  }
}
