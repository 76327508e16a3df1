// The report of every shipped platform opened in headless Chromium: it loads without a console
// message, its DOM holds one DIMM cell per slot and one band range per address-map range, and
// a screenshot is written beside the build.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

// Has the report tool write HTML pages, opens them in headless Chromium and checks what comes
// back: the dumped DOM, the browser's log, a screenshot, a PDF or measured label positions. Each
// test empties a work folder of its own and then asks Browser::Unusable, skipping itself when
// Chromium cannot start. Browser calls go through RunShell, which returns stdout and the exit
// code, while the log lands in a file that ConsoleLines searches. MeasureLayout adds a script to a
// copy of the page and gets its findings back as JSON inside the DOM dump.
struct Shell {
  int exitCode = -1;
  std::string out;
};

// Only stdout comes through the pipe; a command that wants its stderr kept must redirect it
// itself.
Shell RunShell(const std::string &command) {
  Shell run;
  FILE *pipe = popen(command.c_str(), "r");
  // The exit code is still -1 here, so callers that expect 0 see a failed start as a failure.
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  // The pipe is drained to its end before pclose, so the child can finish writing, and bytes are
  // appended by count, so zero bytes survive.
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code. A child ended by a signal has no exit code and
  // is reported as -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Binary mode keeps PDF bytes as they are. A file that cannot be opened reads as an empty string,
// not as an error.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matches that do not overlap; the default-built iterator marks the end of the sequence.
size_t Count(const std::string &text, const std::regex &pattern) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// Headless Chromium with a profile of its own, so runs in parallel do not share one.
class Browser {
 public:
  explicit Browser(const fs::path &work) : profile_(work / "profile") {}
  // A non-empty ORVIK_CHROMIUM wins and is returned without checking that the file exists.
  // Otherwise the first of the two usual paths that exists is taken, and an empty string means
  // none was found.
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
    // The action goes in front of the page's URL, and stderr is sent to the log file so that a DOM
    // dump on stdout is not mixed with log lines.
    return RunShell(Program() +
                    " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run "
                    "--user-data-dir=" +
                    profile_.string() + " --enable-logging=stderr --v=0 " + action + " 'file://" + page.string() +
                    "' 2>'" + log.string() + "'");
  }
  // Why Chromium cannot run at all here, or "".
  std::string Unusable(const fs::path &work) const {
    // Checked before the probe, since with an empty program name the shell command would begin
    // with an option.
    if (Program().empty()) return "no chromium program (install the Debian package chromium: make deps)";
    fs::path blank = work / "blank.html";
    // The unnamed stream is closed at the end of this statement, so the page is on disk before the
    // browser opens it.
    std::ofstream(blank) << "<!DOCTYPE html><title>t</title><p>ok</p>";
    Shell probe = Run("--dump-dom", blank, work / "probe.log");
    // An installed browser may still fail to start, so the probe needs both exit code 0 and the
    // paragraph back in the dumped DOM.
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
    // Chromium tags messages from a page's console with this mark in its log; its other log lines
    // are passed over.
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The parameter is a platform's name, which serves both as the work folder's name and as the stem
// of its JSON file.
class ReportInBrowser : public testing::TestWithParam<std::string> {};

TEST_P(ReportInBrowser, LoadsCleanAndHoldsThePlatform) {
  const std::string name = GetParam();
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / name;
  // Files of an earlier run must go first, or an old screenshot could satisfy the checks at the
  // end of the test.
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
  // Worked out from the platform file, independently of the page. A DIMM adds 1 only if its node
  // and channel are enabled too, so a present DIMM in a disabled channel adds 0.
  size_t present = 0;
  for (const emu::NodeModel &node : model.nodes) {
    for (const emu::ChannelModel &channel : node.channels) {
      for (const emu::DimmModel &dimm : channel.dimms) present += node.enabled && channel.enabled && dimm.present;
    }
  }
  // Slots are counted for each node at full size, whether or not its channels are enabled or
  // filled, since empty slots get a cell as well.
  const size_t slots = model.nodes.size() * RAS_CHANNELS_PER_NODE * RAS_DIMMS_PER_CHANNEL;
  // The class name must end in a quote or a space: "dimm" alone and "dimm" followed by further
  // classes both count, a longer name such as "dimms" does not.
  EXPECT_EQ(Count(dom.out, std::regex("<td class=\"dimm[ \"]")), slots);
  EXPECT_EQ(Count(dom.out, std::regex("data-present=\"1\"")), present);
  EXPECT_EQ(Count(dom.out, std::regex("<g class=\"range\"")), emu::BuildAddressMap(model).ranges.size());

  const fs::path shot = work / (name + ".png");
  // This is a second start of the browser that loads the page afresh, so it has its own log and
  // the console check is repeated on it.
  Shell screenshot =
      chromium.Run("--window-size=1280,2400 --screenshot='" + shot.string() + "'", page, work / "shot.log");
  ASSERT_EQ(screenshot.exitCode, 0) << ReadText(work / "shot.log");
  EXPECT_EQ(ConsoleLines(ReadText(work / "shot.log")), std::vector<std::string>{});
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 10000u) << "an empty screenshot";
}

// Asks only that error charts and injection rows are there at all; their exact number is left to
// the scenario file.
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
  // Matches a table row whose first cell is a plain number and whose second begins with "inject".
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
  // The page count below searches these raw bytes for page objects. The word boundary in its
  // pattern keeps the page tree's "/Type /Pages" from being counted as a page.
  const std::string document = ReadText(pdf);
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test.
  ASSERT_EQ(document.rfind("%PDF-", 0), 0u);
  // The whole page prints, over several sheets.
  EXPECT_GT(Count(document, std::regex("/Type /Page\\b")), 2u);
}

// Measures the page as the browser laid it out (a copy of it with this script added; the page
// itself has none) and writes what it found as JSON into <pre id="probe">.
constexpr const char *kLayoutProbe = R"js(
(function () {
  const r = {overlaps: [], outside: [], axisOverlaps: []};
  const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; };
  const meet = (a, b) => a[0] < b[2] - 0.5 && b[0] < a[2] - 0.5 && a[1] < b[3] - 0.5 && b[1] < a[3] - 0.5;
  const inside = (svg, b) => { const v = svg.viewBox.baseVal;
    return b[0] >= v.x - 0.5 && b[2] <= v.x + v.width + 0.5 && b[1] >= v.y - 0.5 && b[3] <= v.y + v.height + 0.5; };
  const band = document.querySelector('svg.band');
  const texts = [...band.querySelectorAll('text')].map((t) => ({t: t.textContent, b: box(t)}));
  const marks = [...band.querySelectorAll('path.brk, line.leader')].map((e) => ({t: e.getAttribute('class'), b: box(e)}));
  texts.forEach((a, i) => {
    texts.slice(i + 1).forEach((b) => { if (meet(a.b, b.b)) r.overlaps.push(a.t + ' | ' + b.t); });
    marks.forEach((m) => { if (meet(a.b, m.b)) r.overlaps.push(a.t + ' | ' + m.t); });
    if (!inside(band, a.b)) r.outside.push('band: ' + a.t);
  });
  r.tickRows = new Set([...band.querySelectorAll('text.tick')].map((t) => t.getAttribute('y'))).size;
  r.charts = [];
  document.querySelectorAll('figure.chart svg').forEach((svg) => {
    const axis = [...svg.querySelectorAll('text.step, text.step-label, text.time')].map((t) => ({t: t.textContent, b: box(t)}));
    axis.forEach((a, i) => axis.slice(i + 1).forEach((b) => { if (meet(a.b, b.b)) r.axisOverlaps.push(a.t + ' | ' + b.t); }));
    svg.querySelectorAll('text').forEach((t) => { if (!inside(svg, box(t))) r.outside.push('chart: ' + t.textContent); });
    r.charts.push({steps: [...svg.querySelectorAll('text.step')].map((t) => t.textContent),
                   labels: [...svg.querySelectorAll('text.step-label')].map((t) => t.textContent),
                   times: [...svg.querySelectorAll('text.time')].map((t) => t.textContent)});
  });
  r.sampleTimes = [...document.querySelectorAll('table.samples tbody tr td:first-child')].map((t) => t.textContent);
  r.twoFills = [...document.querySelectorAll('.rank')].filter((e) => getComputedStyle(e).backgroundImage !== 'none').length;
  r.both = document.querySelectorAll('li.rank.both').length;
  r.redNever = [...document.querySelectorAll('rect.never')].filter((e) => getComputedStyle(e).stroke === 'rgb(204, 0, 0)').length;
  const leftOut = document.querySelector('p.left-out');
  r.leftOut = leftOut ? leftOut.textContent : '';
  const header = document.querySelector('header');
  r.verdict = header.children[1].classList.contains('verdict') ? header.children[1].textContent : '';
  const out = document.createElement('pre');
  out.id = 'probe';
  out.textContent = JSON.stringify(r);
  document.body.appendChild(out);
})();
)js";

// What the probe measured on Page in Chromium.
nlohmann::json MeasureLayout(const Browser &chromium, const fs::path &page, const fs::path &work) {
  // The copy's name is built from the page's, so pages measured in the same folder do not
  // overwrite each other's copy. The log name is shared and holds the latest measurement only.
  const fs::path probed = work / ("probed-" + page.filename().string());
  // Standing after the whole page, the script runs once the elements it queries have been parsed.
  std::ofstream(probed) << ReadText(page) << "<script>" << kLayoutProbe << "</script>";
  const Shell dom = chromium.Run("--dump-dom", probed, work / "probe.log");
  // The script's own text is in the dump too but never spells out this tag, so finding it means
  // the script reached its last step.
  const size_t at = dom.out.find("<pre id=\"probe\">");
  // The empty result is a JSON null, which callers catch by asking for an object.
  if (dom.exitCode != 0 || at == std::string::npos) return {};
  // 16 is the length of the opening tag. With the tag at 100 and the closing one at 150, the text
  // starts at 116 and is 34 characters long.
  std::string text = dom.out.substr(at + 16, dom.out.find("</pre>", at) - at - 16);
  // The dump escapes the JSON as HTML. The ampersand has to come last: a label reading "&lt;"
  // arrives as "&amp;lt;" and must end as "&lt;", but with the ampersand first it would be
  // unescaped twice and end as "<".
  for (const auto &[entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    // The search resumes behind the character just written, so an ampersand put in by the
    // replacement is not taken for the start of another entity.
    for (size_t p = text.find(entity); p != std::string::npos; p = text.find(entity, p + 1))
      text.replace(p, std::string(entity).size(), c);
  }
  // With exceptions turned off, malformed text gives a discarded value, which is not an object
  // either and so fails the same check as a null.
  return nlohmann::json::parse(text, nullptr, false);
}

// Labels never overlap one another, a break mark or a leader line, none is cut at its drawing's
// edge, and the boundary addresses take at most two rows: on every shipped platform, and on
// the errors charts of a scenario.
TEST(ReportLayout, LabelsStayApartAndInsideTheirDrawings) {
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / "layout";
  fs::remove_all(work);
  fs::create_directories(work);
  Browser chromium(work);
  const std::string why = chromium.Unusable(work);
  if (!why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report's layout is not measured: " << why;
  std::vector<std::pair<std::string, std::string>> pages;
  for (const std::string &name : orvik::emu::ShippedPlatformNames())
    pages.push_back({name, "--platform '" + std::string(ORVIK_SOURCE_DIR) + "/platforms/" + name + ".json'"});
  pages.push_back({"overflow-storm", "--scenario overflow-storm"});
  for (const auto &[name, arguments] : pages) {
    // Puts the page's name into each failure below, which would otherwise not say which platform
    // it came from.
    SCOPED_TRACE(name);
    const fs::path page = work / (name + ".html");
    ASSERT_EQ(RunTool("report --html '" + page.string() + "' " + arguments).exitCode, 0);
    const nlohmann::json layout = MeasureLayout(chromium, page, work);
    ASSERT_TRUE(layout.is_object()) << ReadText(work / "probe.log");
    // Comparing with an empty array makes a failure print the offending label pairs. The probe
    // lets boxes meet by half a unit before it calls that an overlap.
    EXPECT_EQ(layout["overlaps"], nlohmann::json::array());
    EXPECT_EQ(layout["axisOverlaps"], nlohmann::json::array());
    EXPECT_EQ(layout["outside"], nlohmann::json::array());
    // The probe counts the distinct y positions among the address labels, so this is the number of
    // rows.
    EXPECT_LE(layout["tickRows"], 2);
    // Counts rank elements whose computed background has an image, so the page's style sheet is
    // tested along with its markup.
    EXPECT_EQ(layout["twoFills"], 0);
    EXPECT_EQ(layout["redNever"], 0);
    // The probe leaves this empty unless the header's second child carries the verdict class, so
    // the verdict's place is checked as well.
    EXPECT_FALSE(layout["verdict"].get<std::string>().empty());
  }
}

// The top of the page says how the run went; the errors chart runs along the steps.
TEST(ReportLayout, VerdictStepAxisAndRanksLeftOutInWords) {
  const fs::path work = fs::path(ORVIK_BROWSER_OUT) / "verdict";
  fs::remove_all(work);
  fs::create_directories(work);
  Browser chromium(work);
  const std::string why = chromium.Unusable(work);
  if (!why.empty()) GTEST_SKIP() << "Chromium cannot run here, the report is not checked in a browser: " << why;
  const fs::path plain = work / "plain.html", storm = work / "storm.html";
  ASSERT_EQ(RunTool("report --html '" + plain.string() + "'").exitCode, 0);
  ASSERT_EQ(RunTool("report --html '" + storm.string() + "' --scenario overflow-storm").exitCode, 0);
  // Both pages are laid out before anything is compared; a failed measurement of either one stops
  // the test on the next line.
  const nlohmann::json quiet = MeasureLayout(chromium, plain, work), stormy = MeasureLayout(chromium, storm, work);
  ASSERT_TRUE(quiet.is_object() && stormy.is_object());
  EXPECT_EQ(quiet["verdict"].get<std::string>().rfind("Verdict: No scenario. The run: boot EFI_SUCCESS", 0), 0u)
      << quiet["verdict"];
  EXPECT_EQ(stormy["verdict"].get<std::string>().rfind("Verdict: Scenario held: all ", 0), 0u) << stormy["verdict"];
  // The built-in platform's engine passes over one rank of every channel by its rank order.
  EXPECT_NE(quiet["leftOut"].get<std::string>().find("By design the engine never visits 8 present ranks"),
            std::string::npos)
      << quiet["leftOut"];
  // One tick per sample with the step's number and label; the time only where it changed.
  ASSERT_FALSE(stormy["charts"].empty());
  const nlohmann::json &chart = stormy["charts"][0];
  // Taken from the first column of the page's samples table, so the chart is held against the
  // table printed beside it.
  const std::vector<std::string> times = stormy["sampleTimes"];
  // Starts at 1 because the first sample has its time written in any case. Times 0, 0, 5, 5, 9
  // give 3 labels.
  size_t changes = 1;
  for (size_t i = 1; i < times.size(); i++) changes += times[i] != times[i - 1];
  EXPECT_EQ(chart["steps"].size(), times.size());
  EXPECT_EQ(chart["steps"][0], "0");
  EXPECT_EQ(chart["labels"][0], "boot");
  EXPECT_EQ(chart["times"].size(), changes);
  // At least one rank has to carry both classes, "rank" and "both", in the scenario's page.
  EXPECT_GT(stormy["both"], 0);
}

std::vector<std::string> ShippedPlatforms() { return orvik::emu::ShippedPlatformNames(); }

INSTANTIATE_TEST_SUITE_P(Shipped, ReportInBrowser, testing::ValuesIn(ShippedPlatforms()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "two-node" becomes "two_node". Names that differ only in replaced
                           // characters would collide. The cast matters because isalnum is
                           // undefined for negative values.
                           for (char &c : name) c = std::isalnum((unsigned char)c) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace orvik::test
