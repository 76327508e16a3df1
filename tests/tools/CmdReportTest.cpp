// `orvik-ras report --html` on every shipped platform: a self-contained page under 1 MB that
// draws what the platform has.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "emulator/host/DataDirectory.h"
#include "tests/support/ToolRunner.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a page that was never written fails
// the searches for its sections instead of stopping the test here.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test processes that run at the same time apart. Within one process the name
// must differ between files that exist together.
fs::path TempPage(const std::string &name) {
  return fs::temp_directory_path() / ("orvik-report-" + std::to_string(::getpid()) + "-" + name + ".html");
}

// The first reference to anything but a fragment of the page itself, or "": nothing is fetched.
std::string OutsideReference(const std::string &html) {
  // The first character of the value may be neither # nor a quote, so href='#dimms' and an empty
  // href='' pass, while src='a.png' is returned whole, attribute name included, for the failure
  // message.
  std::smatch reference;
  const std::regex external("(src|href|xlink:href)=['\"]([^#'\"][^'\"]*)['\"]");
  return std::regex_search(html, reference, external) ? reference.str() : "";
}

std::vector<std::string> ShippedPlatforms() { return orvik::emu::ShippedPlatformNames(); }

TEST(CmdReportTest, EveryShippedPlatformGivesASelfContainedPageUnderOneMegabyte) {
  for (const std::string &name : ShippedPlatforms()) {
    SCOPED_TRACE(name);
    // The page goes to a file here, which covers the path that writes one; the tests that pass -
    // read the page from standard output.
    const fs::path page = TempPage(name);
    ToolRun run =
        RunTool("report --html " + page.string() + " --platform " + ORVIK_SOURCE_DIR + "/platforms/" + name + ".json",
                Stderr::Joined);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string html = ReadText(page);
    // Removed as soon as it is read. The checks below work on the copy in memory, so a failed one
    // leaves no page in the temporary directory.
    fs::remove(page);
    EXPECT_LT(html.size(), 1000000u);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(OutsideReference(html), "");
    // The ids are matched with single quotes, exactly as the page writes its attributes. A change
    // of quoting in the page breaks these searches even if the sections are still there.
    for (const char *section : {"platform", "address-map", "interleave", "dimms", "patrol", "errors", "saved-config"}) {
      EXPECT_NE(html.find(std::string("<section id='") + section + "'"), std::string::npos) << section;
    }
  }
}

TEST(CmdReportTest, DefaultPlatformShowsTheWalkTheHoleAndTheInterleave) {
  ToolRun run = RunTool("report --html -");
  ASSERT_EQ(run.exitCode, 0);
  const std::string &html = run.out;
  // The pass masks keep the engine off DIMM 1 rank 0 (engine rank 4) on every channel.
  for (unsigned node : {0u, 2u}) {
    // Nodes 0 and 2 with four channels each make eight lines, and each must appear with the same
    // rank lists.
    for (unsigned channel = 0; channel < 4; channel++) {
      const std::string line = "node " + std::to_string(node) + " channel " + std::to_string(channel) +
                               ": visited ranks 0, 1, 5; not walked by design: 4";
      EXPECT_NE(html.find(line), std::string::npos) << line;
    }
  }
  EXPECT_NE(html.find("A full walk: 12 engine-done SMIs"), std::string::npos);
  EXPECT_NE(html.find("<g class='hole' data-range='1'>"), std::string::npos);
  EXPECT_NE(html.find("top of memory 0x040080000000"), std::string::npos);
  // Four channels at 64 bytes: lines 0, 1, 2, 3 of node 0 land on channels 0, 1, 2, 3.
  const size_t strip = html.find("<figure class='strip' data-range='0'>");
  // Without this stop a missing strip would leave strip at npos, and the iterator arithmetic below
  // would start outside the page.
  ASSERT_NE(strip, std::string::npos);
  std::vector<std::string> labels;
  // The iterator keeps a pointer to the expression, so it has to be a named object that outlives
  // the loop.
  const std::regex cell("class='cell'>([^<]*)</text>");
  // Starting at the strip's figure skips cells drawn earlier on the page, and stopping at five
  // labels keeps later ones out of the comparison.
  for (auto it = std::sregex_iterator(html.begin() + strip, html.end(), cell);
       it != std::sregex_iterator() && labels.size() < 5; ++it) {
    labels.push_back((*it)[1]);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"0.0", "0.1", "0.2", "0.3", "0.0"}));
  // S3 entry rewrote every chunk and the CRC holds.
  EXPECT_NE(html.find("CRC after S3: stored "), std::string::npos);
  // The search above only proves that a stored CRC is printed; the absence of this word anywhere
  // on the page is what proves that no comparison failed.
  EXPECT_EQ(html.find("MISMATCH"), std::string::npos);
  EXPECT_NE(
      html.find("The next boot on the same variables: entry EFI_SUCCESS, configuration read back EFI_SUCCESS, CRC "
                "valid, byte for byte what S3 entry stored."),
      std::string::npos);
}

TEST(CmdReportTest, PatrolSaysHowTheWalkEnded) {
  struct Case {
    const char *platform;
    const char *phrase;
  } cases[] = {
      {"default", "A full walk: 12 engine-done SMIs"},
      // The engine-event handler clears the done event before the pass handler sees it.
      {"engine-handler", "A partial walk (no engine was restarted after SMI 1)"},
      // A next-rank search that finds nothing restarts the engine at channel 3, rank 15.
      {"three-way-interleave", "node 0 channel 3: visited ranks 15 (no such rank)"},
  };
  // Each phrase belongs to one way a patrol walk can end: in full, cut short, or sent to a rank
  // that does not exist. The exit status is 0 for all three, since a walk that ends badly is a
  // finding of the report and not a failure of the command.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.platform);
    ToolRun run =
        RunTool(std::string("report --html - --platform ") + ORVIK_SOURCE_DIR + "/platforms/" + c.platform + ".json");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(c.phrase), std::string::npos);
  }
}

TEST(CmdReportTest, DimmLabelsOfThePlatformFileNameTheSlots) {
  // Starting from the tool's own dump gives a complete platform file, so the label changed below
  // is the only difference from the default platform.
  ToolRun dump = RunTool("platform dump");
  ASSERT_EQ(dump.exitCode, 0);
  nlohmann::json platform = nlohmann::json::parse(dump.out);
  // The label holds the three characters that would break the markup if copied as they are. The
  // page must turn <&> into &lt;&amp;&gt; in both places searched below. Index 1 of dimms is the
  // slot shown as D1.
  platform["nodes"][0]["channels"][0]["dimms"][1]["label"] = "CPU0_A2 <&>";
  // TempPage ends the name in .html; the extension is swapped because this file is input for the
  // tool, not a page.
  const fs::path file = TempPage("labelled").replace_extension(".json");
  std::ofstream(file) << platform.dump();
  ToolRun run = RunTool("report --html - --platform " + file.string());
  fs::remove(file);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("<div class='label'>CPU0_A2 &lt;&amp;&gt; (S0 CH0 D1)</div>"), std::string::npos);
  // Slot 0 keeps the default platform's own label.
  EXPECT_NE(run.out.find("<b>CPU0_DIMM_A1 (S0 CH0 D0)</b>, <b>CPU0_A2 &lt;&amp;&gt; (S0 CH0 D1)</b>"),
            std::string::npos);
}

TEST(CmdReportTest, StripAtAChosenAddressIncludingTheTopOfTheAddressSpace) {
  struct Case {
    const char *at;
    const char *caption;
    const char *firstCell;
  } cases[] = {
      {"0x100000000", "Range #2 from 0x000100000000: first 256 B, 4 lines",
       "0x000100000000: node 0 (socket 0 mc 0) channel 0"},
      {"0xFFFFFFFFFFFFFFFF", "Past the top of memory from 0xFFFFFFFFFFFFFFC0: first 64 B, 1 line",
       "0xFFFFFFFFFFFFFFC0: EFI_INVALID_PARAMETER"},
  };
  // The strip starts on a 64-byte line. 0x100000000 is already on one, and 256 bytes give 256 / 64
  // = 4 lines. 0xFFFFFFFFFFFFFFFF goes down to 0xFFFFFFFFFFFFFFC0, where only 64 bytes are left
  // before the address space ends, so the same request yields one line and must not wrap round to
  // address 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    ToolRun run = RunTool(std::string("report --html - --strip-bytes 256 --strip-at ") + c.at);
    ASSERT_EQ(run.exitCode, 0);
    // The first and last match coincide when there is a single strip. They would also coincide if
    // there were none, both being npos; the caption search that follows rules that out.
    EXPECT_EQ(run.out.find("<figure class='strip'"), run.out.rfind("<figure class='strip'")) << "one strip only";
    EXPECT_NE(run.out.find(c.caption), std::string::npos);
    EXPECT_NE(run.out.find(c.firstCell), std::string::npos);
  }
}

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(fs::path(ORVIK_SOURCE_DIR) / "scenarios")) {
    // Other files in the folder are passed over. The full path is kept, so the tool finds the
    // scenario whatever its working directory is.
    if (entry.path().extension() == ".json") names.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting makes the runs and their failure messages
  // come in the same order on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CmdReportTest, EveryShippedScenarioGivesASelfContainedPageWithItsSteps) {
  for (const std::string &file : ShippedScenarios()) {
    SCOPED_TRACE(file);
    ToolRun run = RunTool("report --html - --scenario " + file);
    ASSERT_EQ(run.exitCode, 0);
    const std::string &html = run.out;
    EXPECT_LT(html.size(), 1000000u);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_EQ(OutsideReference(html), "");
    EXPECT_NE(html.find("<section id='scenario'>"), std::string::npos);
    // This text and the absence of FAILED are checked together: the first shows that expectations
    // were evaluated and counted, the second that no single one is marked as failed elsewhere on
    // the page.
    EXPECT_NE(html.find(" expectations, all held."), std::string::npos);
    EXPECT_EQ(html.find("FAILED"), std::string::npos);
  }
}

// One definition of a step: a step's inline expect is part of it, on the page as on the command line.
TEST(CmdReportTest, ThePageCountsStepsAndExpectationsAsScenarioDoes) {
  // The same scenario goes through both commands, and both must count 5 steps and 17 expectations.
  // The wording differs slightly, with a colon after the count on the command line and a comma on
  // the page.
  ToolRun page = RunTool("report --html - --scenario overflow-storm");
  ToolRun line = RunTool("scenario overflow-storm");
  ASSERT_EQ(page.exitCode, 0);
  ASSERT_EQ(line.exitCode, 0);
  EXPECT_NE(line.out.find("5 steps, 17 expectations: all held"), std::string::npos) << line.out;
  EXPECT_NE(page.out.find("</b>: 5 steps, 17 expectations, all held."), std::string::npos);
  // One row per step: the five steps, each with its own expectations.
  const std::regex row("<tr(?: class='failed')?><td>(\\d+)</td>");
  std::vector<std::string> numbers;
  const size_t start = page.out.find("<table class='steps'>");
  // substr throws when its start is npos, so a missing table has to end the test here with a
  // readable failure.
  ASSERT_NE(start, std::string::npos);
  // The text is cut at the first closing tag after the start, so numbered rows of other tables
  // cannot be counted as steps.
  const std::string table = page.out.substr(start, page.out.find("</table>", start) - start);
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it)
    numbers.push_back((*it)[1]);
  // Comparing the whole list catches a missing row, a doubled row and a wrong order at once.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_NE(page.out.find("first overflow]</td><td>"), std::string::npos);
  EXPECT_NE(page.out.find("<td>5 held</td>"), std::string::npos) << "the first step's inline expectations";
}

// Each step's accesses are on the page, folded, with the register names and who made them.
TEST(CmdReportTest, EachStepShowsItsTraceFolded) {
  ToolRun run = RunTool("report --html - --scenario overflow-storm");
  ASSERT_EQ(run.exitCode, 0);
  const std::string &html = run.out;
  EXPECT_NE(html.find("<details class='trace'><summary>Trace of step 1 inject [first overflow]: "), std::string::npos);
  // The browser shows a details element closed unless it has the open attribute, so one match
  // would mean a trace that starts unfolded.
  EXPECT_EQ(html.find("<details class='trace' open"), std::string::npos) << "folded by default";
  EXPECT_NE(html.find("<td>csrWrite</td><td>node 0 channel 1</td><td>DEVICE_TAG[0]</td><td>0x00000089</td>"
                      "<td>0x00000009</td><td>RequestDeviceTag (slot 41) in root handler 1</td>"),
            std::string::npos);
  // A step without accesses gets a sentence in place of an empty table.
  EXPECT_NE(html.find("Step 3 inject [sticky]: the driver made no access."), std::string::npos);
}

TEST(CmdReportTest, OverflowStormDrawsTheRanksCountersOverflowsAndTags) {
  ToolRun run = RunTool("report --html - --scenario overflow-storm");
  ASSERT_EQ(run.exitCode, 0);
  const std::string &html = run.out;
  // The chart is looked up by its data-rank attribute, then its marks by their text. The mark
  // searches cover the whole page, so they do not tie a mark to this chart.
  EXPECT_NE(html.find("<figure class='chart' data-rank='0-1-0'>"), std::string::npos);
  EXPECT_NE(html.find("class='mark'>tag d9</text>"), std::string::npos);
  EXPECT_NE(html.find("class='mark'>overflow</text>"), std::string::npos);
  // The rank's device stays tagged after the run.
  EXPECT_NE(html.find("<b>TAGGED</b> device 9"), std::string::npos);
}

TEST(CmdReportTest, AFailedExpectationIsOnThePageAndTheExitStatus) {
  const fs::path file = TempPage("false-expectation").replace_extension(".json");
  // The scenario injects one error and then expects a counter of 99. The counter is still 0 after
  // a single error, so the one expectation is sure to fail.
  std::ofstream(file) << R"({"name": "false", "steps": [
      {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 7}},
      {"expect": {"pointer": "/after/counter", "op": "==", "value": 99}}]})";
  const fs::path page = TempPage("false-expectation");
  ToolRun run = RunTool("report --html " + page.string() + " --scenario " + file.string(), Stderr::Joined);
  // The page is read before the exit status is checked, because a failed expectation must still
  // produce a complete page. Both files are then removed ahead of the checks.
  const std::string html = ReadText(page);
  fs::remove(file);
  fs::remove(page);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("1 of 1 expectations failed"), std::string::npos) << run.out;
  EXPECT_NE(html.find("<b>1 FAILED</b>"), std::string::npos);
  // The page repeats the pointer, the operator and the expected value, and adds the value found,
  // so a reader needs no second run to see why it failed.
  EXPECT_NE(html.find("/after/counter == 99: FAILED (actual 0)"), std::string::npos);
}

TEST(CmdReportTest, AnUnwritablePageFailsAndLeavesNothingBehind) {
  // This folder is deliberately never created, so the tool has no place for the temporary file it
  // writes beside the page.
  const fs::path folder = fs::temp_directory_path() / ("orvik-report-missing-" + std::to_string(::getpid()));
  ToolRun run = RunTool("report --html " + (folder / "page.html").string(), Stderr::Joined);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find((folder / "page.html").string() +
                         ": cannot create a temporary file beside it: No such file or directory"),
            std::string::npos)
      << run.out;
  // The tool must not create the missing folder on its own in order to succeed.
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvik::test
