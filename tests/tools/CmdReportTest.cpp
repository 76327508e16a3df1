// `orvik-ras report --html` on every shipped platform: a self-contained page under 1 MB that
// draws what the platform has.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "emulator/DataDirectory.h"
#include "tests/support/ToolRunner.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

fs::path TempPage(const std::string &Name) {
  return fs::temp_directory_path() / ("orvik-report-" + std::to_string(::getpid()) + "-" + Name + ".html");
}

std::vector<std::string> ShippedPlatforms() { return orvik::emu::ShippedPlatformNames(); }

TEST(CmdReportTest, EveryShippedPlatformGivesASelfContainedPageUnderOneMegabyte) {
  for (const std::string &Name : ShippedPlatforms()) {
    SCOPED_TRACE(Name);
    const fs::path Page = TempPage(Name);
    ToolRun Run = RunTool("report --html " + Page.string() + " --platform " + ORVIK_SOURCE_DIR + "/platforms/" + Name + ".json",
                          Stderr::Joined);
    ASSERT_EQ(Run.exitCode, 0) << Run.out;
    const std::string Html = ReadText(Page);
    fs::remove(Page);
    EXPECT_LT(Html.size(), 1000000u);
    EXPECT_EQ(Html.find("http://"), std::string::npos);
    EXPECT_EQ(Html.find("https://"), std::string::npos);
    EXPECT_EQ(Html.find("<script"), std::string::npos);
    // Nothing is fetched: every reference is a fragment of the page itself.
    std::smatch Reference;
    const std::regex External("(src|href|xlink:href)=['\"]([^#'\"][^'\"]*)['\"]");
    EXPECT_FALSE(std::regex_search(Html, Reference, External)) << Reference.str();
    for (const char *Section : {"platform", "address-map", "interleave", "dimms", "patrol", "errors", "saved-config"}) {
      EXPECT_NE(Html.find(std::string("<section id='") + Section + "'"), std::string::npos) << Section;
    }
  }
}

TEST(CmdReportTest, DefaultPlatformShowsTheWalkTheHoleAndTheInterleave) {
  ToolRun Run = RunTool("report --html -");
  ASSERT_EQ(Run.exitCode, 0);
  const std::string &Html = Run.out;
  // The pass masks keep the engine off DIMM 1 rank 0 (engine rank 4) on every channel.
  for (unsigned Node : {0u, 2u}) {
    for (unsigned Channel = 0; Channel < 4; Channel++) {
      const std::string Line = "node " + std::to_string(Node) + " channel " + std::to_string(Channel) +
                               ": visited ranks 0, 1, 5; never 4";
      EXPECT_NE(Html.find(Line), std::string::npos) << Line;
    }
  }
  EXPECT_NE(Html.find("A full walk: 12 engine-done SMIs"), std::string::npos);
  EXPECT_NE(Html.find("<g class='hole' data-range='1'>"), std::string::npos);
  EXPECT_NE(Html.find("top of memory 0x040080000000"), std::string::npos);
  // Four channels at 64 bytes: lines 0, 1, 2, 3 of node 0 land on channels 0, 1, 2, 3.
  const size_t Strip = Html.find("<figure class='strip' data-range='0'>");
  ASSERT_NE(Strip, std::string::npos);
  std::vector<std::string> Labels;
  const std::regex Cell("class='cell'>([^<]*)</text>");
  for (auto It = std::sregex_iterator(Html.begin() + Strip, Html.end(), Cell); It != std::sregex_iterator() && Labels.size() < 5; ++It) {
    Labels.push_back((*It)[1]);
  }
  EXPECT_EQ(Labels, (std::vector<std::string>{"0.0", "0.1", "0.2", "0.3", "0.0"}));
  // S3 entry rewrote every chunk and the CRC holds.
  EXPECT_NE(Html.find("CRC after S3: stored "), std::string::npos);
  EXPECT_EQ(Html.find("MISMATCH"), std::string::npos);
  EXPECT_NE(Html.find("The next boot on the same variables: entry EFI_SUCCESS, configuration read back EFI_SUCCESS, CRC "
                      "valid, byte for byte what S3 entry stored."),
            std::string::npos);
}

TEST(CmdReportTest, PatrolSaysHowTheWalkEnded) {
  struct Case {
    const char *platform;
    const char *phrase;
  } Cases[] = {
      {"default", "A full walk: 12 engine-done SMIs"},
      // The engine-event handler clears the done event before the pass handler sees it.
      {"engine-handler", "A partial walk (no engine was restarted after SMI 1)"},
      // A next-rank search that finds nothing restarts the engine at channel 3, rank 15.
      {"three-way-interleave", "node 0 channel 3: visited ranks 15 (no such rank)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.platform);
    ToolRun Run = RunTool(std::string("report --html - --platform ") + ORVIK_SOURCE_DIR + "/platforms/" + C.platform + ".json");
    ASSERT_EQ(Run.exitCode, 0);
    EXPECT_NE(Run.out.find(C.phrase), std::string::npos);
  }
}

TEST(CmdReportTest, DimmLabelsOfThePlatformFileNameTheSlots) {
  ToolRun Dump = RunTool("platform dump");
  ASSERT_EQ(Dump.exitCode, 0);
  nlohmann::json Platform = nlohmann::json::parse(Dump.out);
  Platform["nodes"][0]["channels"][0]["dimms"][1]["label"] = "CPU0_A2 <&>";
  const fs::path File = TempPage("labelled").replace_extension(".json");
  std::ofstream(File) << Platform.dump();
  ToolRun Run = RunTool("report --html - --platform " + File.string());
  fs::remove(File);
  ASSERT_EQ(Run.exitCode, 0);
  EXPECT_NE(Run.out.find("<div class='label'>CPU0_A2 &lt;&amp;&gt; (S0 CH0 D1)</div>"), std::string::npos);
  // Slot 0 keeps the default platform's own label.
  EXPECT_NE(Run.out.find("<b>CPU0_DIMM_A1 (S0 CH0 D0)</b>, <b>CPU0_A2 &lt;&amp;&gt; (S0 CH0 D1)</b>"), std::string::npos);
}

TEST(CmdReportTest, StripAtAChosenAddressIncludingTheTopOfTheAddressSpace) {
  struct Case {
    const char *at;
    const char *caption;
    const char *firstCell;
  } Cases[] = {
      {"0x100000000", "Range #2 from 0x000100000000: first 256 B, 4 lines", "0x000100000000: node 0 (socket 0 mc 0) channel 0"},
      {"0xFFFFFFFFFFFFFFFF", "Past the top of memory from 0xFFFFFFFFFFFFFFC0: first 64 B, 1 line",
       "0xFFFFFFFFFFFFFFC0: EFI_INVALID_PARAMETER"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.at);
    ToolRun Run = RunTool(std::string("report --html - --strip-bytes 256 --strip-at ") + C.at);
    ASSERT_EQ(Run.exitCode, 0);
    EXPECT_EQ(Run.out.find("<figure class='strip'"), Run.out.rfind("<figure class='strip'")) << "one strip only";
    EXPECT_NE(Run.out.find(C.caption), std::string::npos);
    EXPECT_NE(Run.out.find(C.firstCell), std::string::npos);
  }
}

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(fs::path(ORVIK_SOURCE_DIR) / "scenarios")) {
    if (Entry.path().extension() == ".json") Names.push_back(Entry.path().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(CmdReportTest, EveryShippedScenarioGivesASelfContainedPageWithItsSteps) {
  for (const std::string &File : ShippedScenarios()) {
    SCOPED_TRACE(File);
    ToolRun Run = RunTool("report --html - --scenario " + File);
    ASSERT_EQ(Run.exitCode, 0);
    const std::string &Html = Run.out;
    EXPECT_LT(Html.size(), 1000000u);
    EXPECT_EQ(Html.find("http://"), std::string::npos);
    EXPECT_EQ(Html.find("https://"), std::string::npos);
    EXPECT_NE(Html.find("<section id='scenario'>"), std::string::npos);
    EXPECT_NE(Html.find(" expectations, all held."), std::string::npos);
    EXPECT_EQ(Html.find("FAILED"), std::string::npos);
  }
}

TEST(CmdReportTest, OverflowStormDrawsTheRanksCountersOverflowsAndTags) {
  ToolRun Run = RunTool("report --html - --scenario overflow-storm");
  ASSERT_EQ(Run.exitCode, 0);
  const std::string &Html = Run.out;
  EXPECT_NE(Html.find("<figure class='chart' data-rank='0-1-0'>"), std::string::npos);
  EXPECT_NE(Html.find("class='mark'>tag d9</text>"), std::string::npos);
  EXPECT_NE(Html.find("class='mark'>overflow</text>"), std::string::npos);
  // The rank's device stays tagged after the run.
  EXPECT_NE(Html.find("<b>TAGGED</b> device 9"), std::string::npos);
}

TEST(CmdReportTest, AFailedExpectationIsOnThePageAndTheExitStatus) {
  const fs::path File = TempPage("false-expectation").replace_extension(".json");
  std::ofstream(File) << R"({"name": "false", "steps": [
      {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 7}},
      {"expect": {"pointer": "/after/counter", "op": "==", "value": 99}}]})";
  const fs::path Page = TempPage("false-expectation");
  ToolRun Run = RunTool("report --html " + Page.string() + " --scenario " + File.string(), Stderr::Joined);
  const std::string Html = ReadText(Page);
  fs::remove(File);
  fs::remove(Page);
  EXPECT_EQ(Run.exitCode, 1) << Run.out;
  EXPECT_NE(Run.out.find("1 of 1 expectations failed"), std::string::npos) << Run.out;
  EXPECT_NE(Html.find("<b>1 FAILED</b>"), std::string::npos);
  EXPECT_NE(Html.find("/after/counter == 99: FAILED (actual 0)"), std::string::npos);
}

TEST(CmdReportTest, AnUnwritablePageFailsAndLeavesNothingBehind) {
  const fs::path Folder = fs::temp_directory_path() / ("orvik-report-missing-" + std::to_string(::getpid()));
  ToolRun Run = RunTool("report --html " + (Folder / "page.html").string(), Stderr::Joined);
  EXPECT_EQ(Run.exitCode, 1) << Run.out;
  EXPECT_NE(Run.out.find((Folder / "page.html").string() + ": cannot create a temporary file beside it: No such file or directory"),
            std::string::npos)
      << Run.out;
  EXPECT_FALSE(fs::exists(Folder));
}

}  // namespace
}  // namespace orvik::test
