// One address's translation record through every path that reports it: translate --json on an
// argument and on a stream, CSV, a scenario step, inject's translation, run --json, and the
// location words of the text records, the scenario line and the report's step table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

using nlohmann::json;
using orvik::test::RunTool;
using orvik::test::ToolRun;

const std::string kTool = ORVIK_TOOL_PATH;

std::string TempFile(const std::string &name, const std::string &text) {
  std::string path = ::testing::TempDir() + "orvik-paths-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

// A record with every value as text, as CSV gives it.
std::map<std::string, std::string> AsText(const json &record) {
  std::map<std::string, std::string> out;
  for (auto &[key, value] : record.items()) out[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return out;
}

// The keys and values of Record but those named.
json Without(json record, std::initializer_list<const char *> keys) {
  for (const char *k : keys) record.erase(k);
  return record;
}

TEST(TranslationRecordPaths, OneAddressGivesOneRecordEverywhere) {
  // On the built-in platform 0x40001240 is socket 0 mc 0 channel 1 dimm 0 rank 0, slot CPU0_DIMM_B1.
  ToolRun argument = RunTool("translate --json 0x40001240");
  ASSERT_EQ(argument.exitCode, 0) << argument.out;
  const json want = json::parse(Lines(argument.out).at(0));
  const std::vector<std::string> keys = {"input",  "address", "addressHex", "status", "socket",
                                         "mc",     "channel", "dimm",       "rank",   "row",
                                         "column", "bank",    "bankGroup",  "chipId", "label"};
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(Lines(argument.out).at(0));
  std::vector<std::string> order;
  for (auto &[key, value] : ordered.items()) order.push_back(key);
  EXPECT_EQ(order, keys);
  EXPECT_EQ(want["label"], "CPU0_DIMM_B1");
  EXPECT_EQ(want["addressHex"], "0x000040001240");

  // The stream adds where the line came from, and nothing else.
  const std::string file = TempFile("one.txt", "# one address\n0x40001240\n");
  ToolRun stream = RunTool("translate --json --input " + file);
  ASSERT_EQ(stream.exitCode, 0) << stream.out;
  const json streamed = json::parse(Lines(stream.out).at(0));
  EXPECT_EQ(streamed["line"], 2);
  EXPECT_EQ(Without(streamed, {"line"}), want);

  // CSV: the header is the same keys, the row the same values.
  ToolRun csv = RunTool("translate --format csv --input " + file);
  ASSERT_EQ(csv.exitCode, 0) << csv.out;
  const std::vector<std::string> header = Split(Lines(csv.out).at(0)), row = Split(Lines(csv.out).at(1));
  ASSERT_EQ(header.size(), row.size()) << csv.out;
  std::map<std::string, std::string> fromCsv;
  for (size_t i = 0; i < header.size(); i++) {
    if (!row[i].empty()) fromCsv[header[i]] = row[i];
  }
  std::map<std::string, std::string> expected = AsText(want);
  expected["line"] = "2";
  EXPECT_EQ(fromCsv, expected);
  EXPECT_EQ(Lines(csv.out).at(0),
            "input,line,address,addressHex,status,socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId,label,"
            "warning,error");

  // A scenario step's record is translate --json's, input as the file wrote it.
  const std::string scenario = TempFile("paths.json", R"({"steps": [
      {"translate": {"address": "0x40001240"}},
      {"inject": {"address": "0x40001240", "device": 3}},
      {"reverse": {"socket": 0, "mc": 0, "channel": 1, "dimm": 0, "rank": 0, "row": 1024, "column": 144, "bank": 0,
                   "bankGroup": 0, "chipId": 0}}]})");
  ToolRun steps = RunTool("--json scenario " + scenario);
  ASSERT_EQ(steps.exitCode, 0) << steps.out;
  const std::vector<std::string> stepLines = Lines(steps.out);
  EXPECT_EQ(json::parse(stepLines.at(0))["record"], want);
  // inject and run write the address themselves: the same record, with that text as input.
  EXPECT_EQ(Without(json::parse(stepLines.at(1))["record"]["translation"], {"input"}), Without(want, {"input"}));
  ToolRun run = RunTool("--json run");
  ASSERT_EQ(run.exitCode, 0);
  bool seen = false;
  const json report = json::parse(run.out);
  for (const json &section : report["sections"]) {
    for (const json &step : section.value("steps", json::array())) {
      if (step.value("address", json()) != want["address"] || !step.contains("addressHex")) continue;
      EXPECT_EQ(Without(step, {"input", "reverse"}), Without(want, {"input"}));
      EXPECT_EQ(step["input"], "0x000040001240");
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "run translates 0x40001240";

  // The location in words is written one way: text records, scenario lines, the report.
  const std::string words = "socket 0 mc 0 channel 1 dimm 0 rank 0 row 0x400 column 0x90 bank 0 bank group 0 chip id 0";
  ToolRun text = RunTool("translate 0x40001240");
  EXPECT_EQ(text.out, "0x000040001240  EFI_SUCCESS  " + words + "  label CPU0_DIMM_B1\n");
  ToolRun line = RunTool("scenario " + scenario);
  EXPECT_NE(line.out.find("translate 0x000040001240 -> EFI_SUCCESS " + words + " label CPU0_DIMM_B1"),
            std::string::npos)
      << line.out;
  EXPECT_NE(line.out.find("reverse   " + words + " -> EFI_SUCCESS 0x000040001240 label CPU0_DIMM_B1"),
            std::string::npos)
      << line.out;
  ToolRun page = RunTool("report --html - --scenario " + scenario);
  EXPECT_NE(page.out.find("0x000040001240 -&gt; EFI_SUCCESS " + words), std::string::npos);
  std::remove(file.c_str());
  std::remove(scenario.c_str());
}

}  // namespace
