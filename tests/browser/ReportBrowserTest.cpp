// The report of every shipped platform opened in headless Chromium: it loads without a console
// message, its DOM holds one DIMM cell per slot and one band range per address-map range, and
// a screenshot is written beside the build.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "emulator/DataDirectory.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/ToolRunner.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;

struct Shell {
  int exitCode = -1;
  std::string out;
};

Shell RunShell(const std::string &Command) {
  Shell Run;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Run;
  std::array<char, 4096> Buffer;
  size_t Got;
  while ((Got = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) Run.out.append(Buffer.data(), Got);
  const int Status = pclose(Pipe);
  Run.exitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

size_t Count(const std::string &Text, const std::regex &Pattern) {
  return size_t(std::distance(std::sregex_iterator(Text.begin(), Text.end(), Pattern), std::sregex_iterator()));
}

// Headless Chromium with a profile of its own, so runs in parallel do not share one.
class Browser {
 public:
  explicit Browser(const fs::path &Work) : profile_(Work / "profile") {}
  static std::string Program() {
    const char *Named = std::getenv("ORVIK_CHROMIUM");
    if (Named != nullptr && *Named != 0) return Named;
    for (const char *Candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
      if (fs::exists(Candidate)) return Candidate;
    }
    return "";
  }
  // Output of the page's action (stdout), with the browser's log (stderr) in Log.
  Shell Run(const std::string &Action, const fs::path &Page, const fs::path &Log) const {
    return RunShell(Program() + " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run "
                    "--user-data-dir=" + profile_.string() + " --enable-logging=stderr --v=0 " + Action +
                    " 'file://" + Page.string() + "' 2>'" + Log.string() + "'");
  }
  // Why Chromium cannot run at all here, or "".
  std::string Unusable(const fs::path &Work) const {
    if (Program().empty()) return "no chromium program (install the Debian package chromium: make deps)";
    fs::path Blank = Work / "blank.html";
    std::ofstream(Blank) << "<!DOCTYPE html><title>t</title><p>ok</p>";
    Shell Probe = Run("--dump-dom", Blank, Work / "probe.log");
    if (Probe.exitCode != 0 || Probe.out.find("<p>ok</p>") == std::string::npos) {
      return Program() + " does not start headless (exit " + std::to_string(Probe.exitCode) + "): " +
             ReadText(Work / "probe.log").substr(0, 600);
    }
    return "";
  }

 private:
  fs::path profile_;
};

// Console lines the browser logs for the page: any is a fault, the page has no script.
std::vector<std::string> ConsoleLines(const std::string &Log) {
  std::vector<std::string> Lines;
  std::istringstream In(Log);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.find(":CONSOLE") != std::string::npos) Lines.push_back(Line);
  }
  return Lines;
}

class ReportInBrowser : public testing::TestWithParam<std::string> {};

TEST_P(ReportInBrowser, LoadsCleanAndHoldsThePlatform) {
  const std::string Name = GetParam();
  const fs::path Work = fs::path(ORVIK_BROWSER_OUT) / Name;
  fs::remove_all(Work);
  fs::create_directories(Work);
  Browser Chromium(Work);
  const std::string Why = Chromium.Unusable(Work);
  if (!Why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not checked in a browser: " << Why;

  const fs::path Page = Work / (Name + ".html");
  const fs::path PlatformFile = fs::path(ORVIK_SOURCE_DIR) / "platforms" / (Name + ".json");
  ToolRun Made = RunTool("report --html '" + Page.string() + "' --platform '" + PlatformFile.string() + "'", Stderr::Joined);
  ASSERT_EQ(Made.exitCode, 0) << Made.out;

  Shell Dom = Chromium.Run("--dump-dom", Page, Work / "dom.log");
  ASSERT_EQ(Dom.exitCode, 0) << ReadText(Work / "dom.log");
  EXPECT_EQ(ConsoleLines(ReadText(Work / "dom.log")), std::vector<std::string>{});
  EXPECT_NE(Dom.out.find("<section id=\"saved-config\">"), std::string::npos) << "the page did not load whole";

  const emu::PlatformModel Model = emu::LoadPlatformFile(PlatformFile.string());
  size_t Present = 0;
  for (const emu::NodeModel &Node : Model.nodes) {
    for (const emu::ChannelModel &Channel : Node.channels) {
      for (const emu::DimmModel &Dimm : Channel.dimms) Present += Node.enabled && Channel.enabled && Dimm.present;
    }
  }
  const size_t Slots = Model.nodes.size() * RAS_CHANNELS_PER_NODE * RAS_DIMMS_PER_CHANNEL;
  EXPECT_EQ(Count(Dom.out, std::regex("<td class=\"dimm[ \"]")), Slots);
  EXPECT_EQ(Count(Dom.out, std::regex("data-present=\"1\"")), Present);
  EXPECT_EQ(Count(Dom.out, std::regex("<g class=\"range\"")), emu::BuildAddressMap(Model).ranges.size());

  const fs::path Shot = Work / (Name + ".png");
  Shell Screenshot = Chromium.Run("--window-size=1280,2400 --screenshot='" + Shot.string() + "'", Page, Work / "shot.log");
  ASSERT_EQ(Screenshot.exitCode, 0) << ReadText(Work / "shot.log");
  EXPECT_EQ(ConsoleLines(ReadText(Work / "shot.log")), std::vector<std::string>{});
  ASSERT_TRUE(fs::exists(Shot));
  EXPECT_GT(fs::file_size(Shot), 10000u) << "an empty screenshot";
}

TEST(ReportScenario, OverflowStormLoadsCleanWithItsErrorCharts) {
  const fs::path Work = fs::path(ORVIK_BROWSER_OUT) / "scenario";
  fs::remove_all(Work);
  fs::create_directories(Work);
  Browser Chromium(Work);
  const std::string Why = Chromium.Unusable(Work);
  if (!Why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not checked in a browser: " << Why;
  const fs::path Page = Work / "overflow-storm.html";
  ToolRun Made = RunTool("report --html '" + Page.string() + "' --scenario '" + ORVIK_SOURCE_DIR +
                         "/scenarios/overflow-storm.json'", Stderr::Joined);
  ASSERT_EQ(Made.exitCode, 0) << Made.out;
  Shell Dom = Chromium.Run("--dump-dom", Page, Work / "dom.log");
  ASSERT_EQ(Dom.exitCode, 0) << ReadText(Work / "dom.log");
  EXPECT_EQ(ConsoleLines(ReadText(Work / "dom.log")), std::vector<std::string>{});
  EXPECT_GT(Count(Dom.out, std::regex("<figure class=\"chart\"")), 0u);
  EXPECT_GT(Count(Dom.out, std::regex("<tr><td>[0-9]+</td><td>inject")), 0u);
}

TEST(ReportPrint, DefaultPlatformPrintsToPdf) {
  const fs::path Work = fs::path(ORVIK_BROWSER_OUT) / "print";
  fs::remove_all(Work);
  fs::create_directories(Work);
  Browser Chromium(Work);
  const std::string Why = Chromium.Unusable(Work);
  if (!Why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not printed: " << Why;
  const fs::path Page = Work / "default.html", Pdf = Work / "default.pdf";
  ToolRun Made = RunTool("report --html '" + Page.string() + "'", Stderr::Joined);
  ASSERT_EQ(Made.exitCode, 0) << Made.out;
  Shell Print = Chromium.Run("--no-pdf-header-footer --print-to-pdf='" + Pdf.string() + "'", Page, Work / "print.log");
  ASSERT_EQ(Print.exitCode, 0) << ReadText(Work / "print.log");
  EXPECT_EQ(ConsoleLines(ReadText(Work / "print.log")), std::vector<std::string>{});
  const std::string Document = ReadText(Pdf);
  ASSERT_EQ(Document.rfind("%PDF-", 0), 0u);
  // The whole page prints, over several sheets.
  EXPECT_GT(Count(Document, std::regex("/Type /Page\\b")), 2u);
}

std::vector<std::string> ShippedPlatforms() { return orvik::emu::ShippedPlatformNames(); }

INSTANTIATE_TEST_SUITE_P(Shipped, ReportInBrowser, testing::ValuesIn(ShippedPlatforms()),
                         [](const testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param;
                           for (char &C : Name) C = std::isalnum((unsigned char)C) ? C : '_';
                           return Name;
                         });

}  // namespace
}  // namespace orvik::test
