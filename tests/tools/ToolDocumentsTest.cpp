// The man page and the bash completion the build writes with `orvik-ras --write-docs DIR`,
// checked against the commands and options the tool's own --help shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;
using orvik::test::RunTool;
using orvik::test::Stderr;

namespace {

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first word of each line of the --help section that starts with Heading.
std::vector<std::string> HelpSection(const std::string &help, const std::string &heading) {
  std::vector<std::string> words;
  std::istringstream lines(help);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == heading) {
      inside = true;
    } else if (inside && (line.empty() || line[0] != ' ')) {
      inside = false;
    } else if (inside && line.size() > 2 && line[2] != ' ') {
      std::istringstream fields(line);
      std::string word;
      fields >> word;
      words.push_back(word);
    }
  }
  return words;
}

struct Command {
  std::vector<std::string> subcommands;
  std::vector<std::string> options;  // long names, --help left out
};

// Every command path ("" for the tool itself) with what its --help lists.
void WalkHelp(const std::string &path, std::map<std::string, Command> &out) {
  orvik::test::ToolRun help = RunTool(path + (path.empty() ? "" : " ") + "--help", Stderr::Dropped);
  ASSERT_EQ(help.exitCode, 0) << path;
  Command &command = out[path];
  command.subcommands = HelpSection(help.out, "Subcommands:");
  for (const std::string &names : HelpSection(help.out, "Options:")) {
    std::istringstream aliases(names);  // "-h,--help", "--stream-version,--version"
    for (std::string name; std::getline(aliases, name, ',');)
      if (name.rfind("--", 0) == 0 && name != "--help") command.options.push_back(name);
  }
  for (const std::string &sub : std::vector<std::string>(command.subcommands))
    WalkHelp(path.empty() ? sub : path + " " + sub, out);
}

std::string RoffEscaped(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The words the completion's case entry for Path echoes in Function.
std::set<std::string> CompletionWords(const std::string &script, const std::string &function, const std::string &path) {
  const size_t body = script.find(function + "() {");
  const std::string entry = "    \"" + path + "\") echo \"";
  const size_t at = script.find(entry, body);
  if (body == std::string::npos || at == std::string::npos) return {"(no entry)"};
  const size_t start = at + entry.size();
  std::istringstream words(script.substr(start, script.find('"', start) - start));
  std::set<std::string> out;
  for (std::string word; words >> word;) out.insert(word);
  return out;
}

class ToolDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvik-docs-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    ASSERT_EQ(RunTool("--write-docs " + folder_.string(), Stderr::Joined).exitCode, 0);
    man_ = ReadFile(folder_ / "orvik-ras.1");
    completion_ = ReadFile(folder_ / "orvik-ras.bash");
    WalkHelp("", commands_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
  std::string man_, completion_;
  std::map<std::string, Command> commands_;
};

TEST_F(ToolDocuments, ManPageHasASectionForEveryCommandWithEachOfItsOptions) {
  ASSERT_GT(commands_.size(), 20u) << "the help walk found the nested commands";
  EXPECT_EQ(man_.rfind(".TH ORVIK\\-RAS 1 ", 0), 0u);
  for (const auto &[path, command] : commands_) {
    if (path.empty()) continue;
    const std::string heading = ".SS \"orvik\\-ras " + RoffEscaped(path) + "\"\n";
    const size_t start = man_.find(heading);
    ASSERT_NE(start, std::string::npos) << path;
    const std::string section = man_.substr(start, man_.find("\n.S", start + heading.size()) - start);
    // Each option is named on a ".B" line: "--bytes NUMBER", "--stream-version, --version NUMBER".
    std::string labels;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(".B ", 0) == 0) labels += line.substr(2) + ",\n";
    for (const std::string &option : command.options) {
      const std::string name = " " + RoffEscaped(option);
      EXPECT_TRUE(labels.find(name + " ") != std::string::npos || labels.find(name + ",") != std::string::npos)
          << path << " " << option << " in\n"
          << labels;
    }
  }
  // Every minus is escaped, or man would print it as a hyphen that cannot be searched for.
  for (size_t at = man_.find('-'); at != std::string::npos; at = man_.find('-', at + 1))
    EXPECT_EQ(man_[at - 1], '\\') << man_.substr(at - std::min<size_t>(at, 30), 60);
  for (const char *section : {".SH GLOBAL OPTIONS", ".SH COMMANDS", ".SH EXIT STATUS"})
    EXPECT_NE(man_.find(section), std::string::npos) << section;
}

TEST_F(ToolDocuments, CompletionOffersEachCommandsSubcommandsAndOptions) {
  for (const auto &[path, command] : commands_) {
    EXPECT_EQ(CompletionWords(completion_, "_orvik_ras_commands", path),
              std::set<std::string>(command.subcommands.begin(), command.subcommands.end()))
        << "'" << path << "'";
    std::set<std::string> options(command.options.begin(), command.options.end());
    options.insert("--help");
    EXPECT_EQ(CompletionWords(completion_, "_orvik_ras_options", path), options) << "'" << path << "'";
  }
}

// Run in bash: after a file option the files of the folder, after a value option nothing,
// after a command its subcommands.
TEST_F(ToolDocuments, CompletionCompletesFilesOnlyWhereAFileIsAsked) {
  std::ofstream(folder_ / "store.nvram") << "";
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string offered;             // one line per word offered
  };
  const Case cases[] = {
      {{"orvik-ras", "run", "--nvram", "sto"}, "store.nvram\n"},
      {{"orvik-ras", "nvram", "show", "--bytes", ""}, ""},
      {{"orvik-ras", "nvram", "sh"}, "show\n"},
      {{"orvik-ras", "smi", "--no"}, "--no-start\n--no-wait\n"},
      // Slot names and argument names come from the tool itself, so these name the built one.
      {{ORVIK_TOOL_PATH, "call", "RequestDev"}, "RequestDeviceTag\n"},
      {{ORVIK_TOOL_PATH, "--platform", "four-socket-3dpc", "call", "41", "mo"}, "mode=\n"},
  };
  for (const Case &c : cases) {
    std::string command = "cd '" + folder_.string() + "' && bash -c 'source orvik-ras.bash; COMP_WORDS=(";
    for (const std::string &word : c.words) command += " \"" + word + "\"";
    command += "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
               "; _orvik_ras; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done | sort'";
    FILE *shell = ::popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string offered;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, shell) != nullptr) offered += buffer;
    EXPECT_EQ(::pclose(shell), 0) << command;
    EXPECT_EQ(offered, c.offered) << command;
  }
}

}  // namespace
