// The tool speaks the same way in every command: its help, the names a user types, what it
// completes, and what --json means.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::Stderr;

// Checks that the tool's commands agree with one another in help, suggestions, completion, JSON
// and DIMM names. Much of what is expected comes from the tool itself: one run lists commands,
// names or labels, and further runs must match that list. The helpers split output into lines,
// read subcommand names out of a help text, and run the generated bash completion in a real shell.
// Errors are read with stderr joined to the output, while JSON is parsed from plain runs.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names listed under "Subcommands:" in a help text.
std::vector<std::string> SubcommandsIn(const std::string &help) {
  std::vector<std::string> names;
  // The table ends at the first line not indented by two spaces, an empty one included, so the
  // sections after it add no names.
  bool inside = false;
  for (const std::string &line : Lines(help)) {
    if (line == "Subcommands:") {
      inside = true;
    } else if (inside && line.rfind("  ", 0) == 0) {
      // The name runs from column 2 to the next space: in "  boot  Text" the space is at 6, so
      // four characters are taken. With no space the count is huge and substr stops at the end of
      // the line.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      inside = false;
    }
  }
  return names;
}

TEST(OneVoiceTool, HelpCmdIsCmdHelpAndEveryHelpReadsAsOneTable) {
  // Holds each command and each "command subcommand" pair. A command whose help has no such table
  // adds only itself.
  std::vector<std::string> commands;
  for (const std::string &name : SubcommandsIn(RunTool("--help").out)) {
    commands.push_back(name);
    for (const std::string &sub : SubcommandsIn(RunTool(name + " --help").out)) commands.push_back(name + " " + sub);
  }
  // Guards the loop: if the help could not be read into names, there would be nothing to check.
  ASSERT_GT(commands.size(), 20u);
  for (const std::string &command : commands) {
    SCOPED_TRACE(command);
    const test::ToolRun direct = RunTool(command + " --help", Stderr::Joined);
    ASSERT_EQ(direct.exitCode, 0);
    const test::ToolRun help = RunTool("help " + command, Stderr::Joined);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, direct.out);
    // The summary is a sentence that starts with its verb, capitalised, like every other.
    const std::string summary = Lines(direct.out).at(0);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(summary[0]))) << summary;
    // Every option's description starts in the one column, none pushed onto a line of its own.
    for (const std::string &line : Lines(direct.out)) {
      EXPECT_EQ(line.find("Excludes:"), std::string::npos) << line;
      // Only option lines count, and 31 characters are needed before column 30 can be read.
      if (line.rfind("  -", 0) != 0 || line.size() < 31) continue;
      // The label ends at the first pair of blanks. For "  --json" that is column 8, so columns 8
      // to 29 must be blank and the description must start at 30. Labels that reach column 30 are
      // not held to this.
      const size_t label = line.find("  ", 2);
      if (label < 30) EXPECT_NE(line[30], ' ') << line;
      if (label < 30) EXPECT_EQ(line.substr(label, 30 - label), std::string(30 - label, ' ')) << line;
    }
  }
  const test::ToolRun unknown = RunTool("help plaform", Stderr::Joined);
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.out.find("did you mean \"platform\""), std::string::npos) << unknown.out;
}

TEST(OneVoiceTool, ShippedNamesAreListedDescribedAndSuggested) {
  // Each case pairs a command that lists names with a misspelt use of one, once as an option's
  // value and once as an argument.
  struct Case {
    std::string list, typo, wanted;
  } cases[] = {
      {"platform list", "--platform four-sockt-3dpc boot", "four-socket-3dpc"},
      {"scenario --list", "scenario overflw-storm", "overflow-storm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    const test::ToolRun text = RunTool(c.list);
    ASSERT_EQ(text.exitCode, 0);
    const test::ToolRun json = RunTool(c.list + " --json");
    ASSERT_EQ(json.exitCode, 0) << json.out;
    const nlohmann::json listed = nlohmann::json::parse(json.out);
    // The text form has one line a name, in the order of the JSON, so the loop can use one index
    // for both.
    ASSERT_EQ(listed.size(), Lines(text.out).size());
    for (size_t i = 0; i < listed.size(); i++) {
      const std::string name = listed[i]["name"], description = listed[i]["description"];
      EXPECT_FALSE(description.empty()) << name;
      // A schema must not be listed as if it were a name to choose; the last check of this test
      // asks for one and expects a refusal.
      EXPECT_EQ(name.find("schema"), std::string::npos);
      EXPECT_TRUE(fs::exists(listed[i]["file"].get<std::string>())) << name;
      // The blank after the name keeps a longer name with the same beginning from matching.
      EXPECT_EQ(Lines(text.out)[i].rfind(name + " ", 0), 0u) << Lines(text.out)[i];
      EXPECT_NE(Lines(text.out)[i].find(description), std::string::npos) << Lines(text.out)[i];
    }
    const test::ToolRun typo = RunTool(c.typo, Stderr::Joined);
    EXPECT_EQ(typo.exitCode, 2);
    EXPECT_EQ(Lines(typo.out).size(), 1u) << typo.out;
    EXPECT_NE(typo.out.find("did you mean \"" + c.wanted + "\"?"), std::string::npos) << typo.out;
    // The one line of the error also has to give every name that could have been typed.
    for (const auto &entry : listed)
      EXPECT_NE(typo.out.find(entry["name"].get<std::string>()), std::string::npos) << typo.out;
  }
  EXPECT_EQ(RunTool("--platform platform.schema boot").exitCode, 2);
}

TEST(OneVoiceTool, JsonIsAFormOrRefused) {
  const test::ToolRun version = RunTool("--version --json");
  ASSERT_EQ(version.exitCode, 0) << version.out;
  const nlohmann::json j = nlohmann::json::parse(version.out);
  EXPECT_EQ(RunTool("--version").out.rfind("orvik-ras " + j["version"].get<std::string>(), 0), 0u);
  const std::string page = ::testing::TempDir() + "orvik-json-refused.html";
  // A page left by an earlier run would look as if the refused command had written it.
  fs::remove(page);
  const test::ToolRun report = RunTool("report --json --html " + page, Stderr::Joined);
  EXPECT_EQ(report.exitCode, 2);
  // The whole joined output is compared, so nothing else may be printed before the refusal.
  EXPECT_EQ(report.out, "orvik-ras: report has no JSON form; leave out --json\n");
  EXPECT_FALSE(fs::exists(page));
  EXPECT_EQ(RunTool("report --help").out.find("--json"), std::string::npos);
  // Help is text only, asked for in any of its forms.
  for (const char *help : {"--json help translate", "help translate --json", "translate --help --json"}) {
    const test::ToolRun run = RunTool(help, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << help;
    EXPECT_EQ(run.out, "orvik-ras: help has no JSON form; leave out --json\n") << help;
  }
  // Other global options are accepted before help and leave its text unchanged.
  EXPECT_EQ(RunTool("--platform default help translate").out, RunTool("translate --help").out);
}

// What the completion offers after Words (the last one is the word being completed).
std::vector<std::string> Offered(const std::string &completion, const std::string &words) {
  // Bash takes the first argument after the script as $0, here the completion file, and the others
  // as "$@". For "help plat" these are the tool, help and plat, so COMP_CWORD is 2 and points at
  // the last. The words pass through a shell unquoted, so one that holds a space would be split.
  const std::string command = "bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _orvik_ras; "
                              "printf \"%s\\n\" \"${COMPREPLY[@]}\"' " +
                              completion + " " + ORVIK_TOOL_PATH + " " + words;
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  std::vector<std::string> offered;
  for (const std::string &line : Lines(out)) {
    // With nothing to offer, printf still prints one empty line, which must not count as an offer.
    if (!line.empty()) offered.push_back(line);
  }
  return offered;
}

TEST(OneVoiceTool, CompletionOffersShippedNamesFormatsAndFiles) {
  const fs::path dir = fs::temp_directory_path() / ("orvik-completion-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Writes both the completion script and the man page, so it has to come before either is read.
  ASSERT_EQ(RunTool("--write-docs " + dir.string()).exitCode, 0);
  const std::string completion = (dir / "orvik-ras.bash").string();
  { std::ofstream(dir / "page-file.html") << ""; }
  const std::string file = (dir / "page-file.html").string();
  // An empty list means that nothing at all may be offered; otherwise the wanted name must be
  // among the offers, and others may stand beside it.
  struct Case {
    std::string words;
    std::vector<std::string> offered;
  } cases[] = {
      {"run --platform four-socket-3", {"four-socket-3dpc"}},
      {"--platform platform.sch", {}},
      {"scenario overflow-", {"overflow-storm"}},
      {"report --scenario tag-every", {"tag-every-rank"}},
      {"translate --format c", {"csv"}},
      {"help plat", {"platform"}},
      {"report --html " + (dir / "page-").string(), {file}},
      {"translate --input " + (dir / "page-").string(), {file}},
      {"nvram list --nvram " + (dir / "page-").string(), {file}},
  };
  // The man page made beside it says what the exit statuses mean as the README's table does.
  std::ifstream manFile(dir / "orvik-ras.1");
  const std::string man((std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
  // The line break after the number keeps ".B 1" from matching a longer one. Each position starts
  // a section that runs to the next, so the sections must stand in the order 1, 2, 70.
  const size_t one = man.find(".B 1\n"), two = man.find(".B 2\n"), seventy = man.find(".B 70\n");
  ASSERT_TRUE(one != std::string::npos && two != std::string::npos && seventy != std::string::npos);
  EXPECT_NE(man.substr(two, seventy - two).find("cannot be read"), std::string::npos);
  // A file that cannot be read belongs to status 2 and must not be described under 1 as well.
  EXPECT_EQ(man.substr(one, two - one).find("cannot be read"), std::string::npos);
  EXPECT_NE(man.substr(two, seventy - two).find("without \\-\\-hex or \\-\\-decimal"), std::string::npos);
  EXPECT_NE(man.substr(seventy).find("after \\-\\-timeout seconds"), std::string::npos);
  for (const Case &c : cases) {
    const std::vector<std::string> offered = Offered(completion, c.words);
    for (const std::string &want : c.offered)
      EXPECT_NE(std::find(offered.begin(), offered.end(), want), offered.end()) << c.words << ": " << want;
    // The first offer is read only when the check fails, and then there is one.
    if (c.offered.empty()) EXPECT_TRUE(offered.empty()) << c.words << ": " << offered.front();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// The DIMM labels of the platform file are the names every command gives the DIMMs.
TEST(OneVoiceTool, PlatformShowAndInjectNameTheDimmsAsTheDumpDoes) {
  {
    const std::string platform = "default";
    const nlohmann::json dump = nlohmann::json::parse(RunTool("platform dump --platform " + platform).out);
    const std::string show = RunTool("platform show --platform " + platform).out;
    // Counted because a DIMM without a label is passed over; a dump with no labels at all would
    // otherwise pass.
    size_t labels = 0;
    for (const auto &node : dump["nodes"]) {
      for (const auto &channel : node["channels"]) {
        for (size_t d = 0; d < channel["dimms"].size(); d++) {
          const auto &dimm = channel["dimms"][d];
          if (!dimm.contains("label")) continue;
          labels++;
          // The index in the dump's array is the DIMM number that show prints, as in "DIMM 0
          // (CPU0_DIMM_A1): ".
          EXPECT_NE(show.find("DIMM " + std::to_string(d) + " (" + dimm["label"].get<std::string>() + "): "),
                    std::string::npos)
              << dimm["label"];
        }
      }
    }
    EXPECT_EQ(labels, 16u);
  }
  // Checks the same label in both forms of inject, as the end of a text line and as a JSON member.
  const test::ToolRun hit = RunTool("inject --address 0x1234D600 --device 9");
  EXPECT_NE(hit.out.find("dimm 0 rank 1 (CPU0_DIMM_A1)\n"), std::string::npos) << hit.out;
  EXPECT_EQ(nlohmann::json::parse(RunTool("inject --address 0x1234D600 --device 9 --json").out)["label"],
            "CPU0_DIMM_A1");
}

}  // namespace
}  // namespace orvik
