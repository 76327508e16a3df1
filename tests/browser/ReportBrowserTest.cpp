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

#include "emulator/host/DataDirectory.h"
#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/ToolRunner.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;

struct Shell {
  int exitCode = -1;
  std::string out;
};

Shell RunShell(const std::string &command) {
  Shell run;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string &text, const std::regex &pattern) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// Headless Chromium with a profile of its own, so runs in parallel do not share one.
class Browser {
 public:
  explicit Browser(const fs::path &work) : profile_(work / "profile") {}
  static std::string Program() {
    const char *named = std::getenv("ORVIK_CHROMIUM");
    if (named != nullptr && *named != 0) return named;
    for (const char *candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
      if (fs::exists(candidate)) return candidate;
    }
    return "";
  }
  // Output of the page's action (stdout), with the browser's log (stderr) in Log.
  Shell Run(const std::string &action, const fs::path &page, const fs::path &log) const {
    return RunShell(Program() +
                    " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run "
                    "--user-data-dir=" +
                    profile_.string() + " --enable-logging=stderr --v=0 " + action + " 'file://" + page.string() +
                    "' 2>'" + log.string() + "'");
  }
  // Why Chromium cannot run at all here, or "".
  std::string Unusable(const fs::path &work) const {
    if (Program().empty()) return "no chromium program (install the Debian package chromium: make deps)";
    fs::path blank = work / "blank.html";
    std::ofstream(blank) << "<!DOCTYPE html><title>t</title><p>ok</p>";
    Shell probe = Run("--dump-dom", blank, work / "probe.log");
    if (probe.exitCode != 0 || probe.out.find("<p>ok</p>") == std::string::npos) {
      return Program() + " does not start headless (exit " + std::to_string(probe.exitCode) +
             "): " + ReadText(work / "probe.log").substr(0, 600);
    }
    return "";
  }

 private:
  fs::path profile_;
};

// Console lines the browser logs for the page: any is a fault, the page has no script.
std::vector<std::string> ConsoleLines(const std::string &log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class ReportInBrowser : public testing::TestWithParam<std::string> {};

TEST_P(ReportInBrowser, LoadsCleanAndHoldsThePlatform) {
  const std::string name = GetParam();
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / name;
  fs::remove_all(work);
  fs::create_directories(work);
  Browser chromium(work);
  const std::string why = chromium.Unusable(work);
  if (!why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not checked in a browser: " << why;

  const fs::path page = work / (name + ".html");
  const fs::path platformFile = fs::path(ORVIK_SOURCE_DIR) / "platforms" / (name + ".json");
  ToolRun made =
      RunTool("report --html '" + page.string() + "' --platform '" + platformFile.string() + "'", Stderr::Joined);
  ASSERT_EQ(made.exitCode, 0) << made.out;

  Shell dom = chromium.Run("--dump-dom", page, work / "dom.log");
  ASSERT_EQ(dom.exitCode, 0) << ReadText(work / "dom.log");
  EXPECT_EQ(ConsoleLines(ReadText(work / "dom.log")), std::vector<std::string>{});
  EXPECT_NE(dom.out.find("<section id=\"saved-config\">"), std::string::npos) << "the page did not load whole";

  const emu::PlatformModel model = emu::LoadPlatformFile(platformFile.string());
  size_t present = 0;
  for (const emu::NodeModel &node : model.nodes) {
    for (const emu::ChannelModel &channel : node.channels) {
      for (const emu::DimmModel &dimm : channel.dimms) present += node.enabled && channel.enabled && dimm.present;
    }
  }
  const size_t slots = model.nodes.size() * RAS_CHANNELS_PER_NODE * RAS_DIMMS_PER_CHANNEL;
  EXPECT_EQ(Count(dom.out, std::regex("<td class=\"dimm[ \"]")), slots);
  EXPECT_EQ(Count(dom.out, std::regex("data-present=\"1\"")), present);
  EXPECT_EQ(Count(dom.out, std::regex("<g class=\"range\"")), emu::BuildAddressMap(model).ranges.size());

  const fs::path shot = work / (name + ".png");
  Shell screenshot =
      chromium.Run("--window-size=1280,2400 --screenshot='" + shot.string() + "'", page, work / "shot.log");
  ASSERT_EQ(screenshot.exitCode, 0) << ReadText(work / "shot.log");
  EXPECT_EQ(ConsoleLines(ReadText(work / "shot.log")), std::vector<std::string>{});
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 10000u) << "an empty screenshot";
}

TEST(ReportScenario, OverflowStormLoadsCleanWithItsErrorCharts) {
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / "scenario";
  fs::remove_all(work);
  fs::create_directories(work);
  Browser chromium(work);
  const std::string why = chromium.Unusable(work);
  if (!why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not checked in a browser: " << why;
  const fs::path page = work / "overflow-storm.html";
  ToolRun made = RunTool(
      "report --html '" + page.string() + "' --scenario '" + ORVIK_SOURCE_DIR + "/scenarios/overflow-storm.json'",
      Stderr::Joined);
  ASSERT_EQ(made.exitCode, 0) << made.out;
  Shell dom = chromium.Run("--dump-dom", page, work / "dom.log");
  ASSERT_EQ(dom.exitCode, 0) << ReadText(work / "dom.log");
  EXPECT_EQ(ConsoleLines(ReadText(work / "dom.log")), std::vector<std::string>{});
  EXPECT_GT(Count(dom.out, std::regex("<figure class=\"chart\"")), 0u);
  EXPECT_GT(Count(dom.out, std::regex("<tr><td>[0-9]+</td><td>inject")), 0u);
}

TEST(ReportPrint, DefaultPlatformPrintsToPdf) {
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / "print";
  fs::remove_all(work);
  fs::create_directories(work);
  Browser chromium(work);
  const std::string why = chromium.Unusable(work);
  if (!why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not printed: " << why;
  const fs::path page = work / "default.html", pdf = work / "default.pdf";
  ToolRun made = RunTool("report --html '" + page.string() + "'", Stderr::Joined);
  ASSERT_EQ(made.exitCode, 0) << made.out;
  Shell print = chromium.Run("--no-pdf-header-footer --print-to-pdf='" + pdf.string() + "'", page, work / "print.log");
  ASSERT_EQ(print.exitCode, 0) << ReadText(work / "print.log");
  EXPECT_EQ(ConsoleLines(ReadText(work / "print.log")), std::vector<std::string>{});
  const std::string document = ReadText(pdf);
  ASSERT_EQ(document.rfind("%PDF-", 0), 0u);
  // The whole page prints, over several sheets.
  EXPECT_GT(Count(document, std::regex("/Type /Page\\b")), 2u);
}

std::vector<std::string> ShippedPlatforms() { return orvik::emu::ShippedPlatformNames(); }

INSTANTIATE_TEST_SUITE_P(Shipped, ReportInBrowser, testing::ValuesIn(ShippedPlatforms()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param;
                           for (char &c : name) c = std::isalnum((unsigned char)c) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace orvik::test
