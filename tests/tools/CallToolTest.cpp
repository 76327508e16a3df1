// `orvik-ras call` and the scenario `call` step: every published slot with a valid and an
// invalid argument, the same record from both, and the refusals of what cannot be called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

using nlohmann::json;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

// One call and what it must give. The form of the result picks the check: text starting with
// "EFI_" is compared with the record's status, other text with its value, and an empty one asks
// that the record says it returns nothing. Only outputs named in the JSON are compared, so "{}"
// accepts whatever contents the outputs have.
struct Case {
  std::string call;     // SLOT NAME=VALUE ... [--outside-smram], as `call` takes them
  std::string result;   // the status, or the value of a slot that returns one; "" for nothing
  std::string outputs;  // JSON: each output's record after the call, or "unchanged"
};

// On the built-in platform: node 0 enabled, node 1 not; 0x1234D600 is socket 0 mc 0 channel 0
// DIMM 0 rank 1, row 293, column 688.
const Case kCases[] = {
    {"GetCsrAddress node=1 csrAddress=0x0C014134", "0x8001FF000C014134", "{}"},
    {"GetCsrAddress node=9 csrAddress=0x0C014134", "0x8009FF000C014134", "{}"},  // handed on unchecked
    {"RasReadCsr target=0 csrAddress=0x0B0140A0", "0x40000000", "{}"},
    {"RasReadCsr target=9 csrAddress=0x0B0140A0", "0x00000000", "{}"},
    {"RasWriteCsr target=0 channel=0 csrAddress=0x0C011141 value=0x85", "EFI_SUCCESS", "{}"},
    {"RasWriteCsr target=9 channel=0 csrAddress=0x0C011141 value=0x85", "EFI_SUCCESS", "{}"},
    {"ReservedService24", "EFI_SUCCESS", "{}"},
    {"ReservedService24 node=9 value=1", "EFI_SUCCESS", "{}"},
    {"25", "", "{}"},
    {"ReservedService25 node=200 value2=7", "", "{}"},
    {"IsNodeEnabled node=0", "EFI_SUCCESS", R"({"enabled": 1})"},
    {"IsNodeEnabled node=0 --outside-smram", "EFI_SUCCESS", R"({"enabled": 1})"},
    {"IsNodeEnabled node=8", "EFI_INVALID_PARAMETER", R"({"enabled": "unchanged"})"},
    {"IsNodeEnabled node=0 enabled=null", "EFI_INVALID_PARAMETER", "{}"},
    {"ReservedService28 node=255", "EFI_SUCCESS", "{}"},
    {"ResumeMaintenanceEngine node=0", "EFI_SUCCESS", "{}"},
    {"ResumeMaintenanceEngine node=9", "EFI_SUCCESS", "{}"},
    {"ResumeMaintenanceEngine node=1", "EFI_SUCCESS", "{}"},   // a disabled node
    {"SuspendMaintenanceEngine node=0", "EFI_SUCCESS", "{}"},  // stopped: the platform leaves it so
    {"SuspendMaintenanceEngine node=9", "EFI_SUCCESS", "{}"},
    {"GetNodeEnabled node=1", "EFI_SUCCESS", R"({"enabled": 0})"},
    {"31 node=8 enabled=3", "EFI_INVALID_PARAMETER", R"({"enabled": "unchanged"})"},
    {"TranslateSystemAddress systemAddress=0x1234D600", "EFI_SUCCESS",
     R"({"socket": 0, "channel": 0, "dimm": 0, "rank": 1, "row": 293, "column": 688})"},
    {"TranslateSystemAddress systemAddress=0x200000000000 --outside-smram", "EFI_INVALID_PARAMETER",
     R"({"socket": 255, "row": 4294967295, "chipId": 255})"},
    {"35 systemAddress=0x1234D600 chipId=null", "EFI_INVALID_PARAMETER",
     R"({"socket": "unchanged", "row": "unchanged"})"},
    {"TranslateDimmAddress socket=0 mcIndex=0 channel=0 dimm=0 rank=1 row=293 column=688 bank=0 bankGroup=0 chipId=0",
     "EFI_SUCCESS", R"({"systemAddress": "0x000000001234D600"})"},
    {"TranslateDimmAddress socket=4 mcIndex=0 channel=0 dimm=0 rank=1 row=293 column=688 bank=0",
     "EFI_INVALID_PARAMETER", R"({"systemAddress": "0xFFFFFFFFFFFFFFFF"})"},
    {"36 socket=0 mcIndex=0 channel=0 dimm=0 rank=1 row=293 column=688 bank=0 systemAddress=null",
     "EFI_INVALID_PARAMETER", "{}"},
    {"InitTagEligibility", "EFI_SUCCESS", "{}"},  // the entry point called it first
    {"RequestDeviceTag node=0", "EFI_SUCCESS", R"({"tagged": 0})"},
    {"RequestDeviceTag node=0 mode=1", "EFI_SUCCESS", R"({"tagged": 0})"},
    {"RequestDeviceTag node=0 mode=2", "EFI_UNSUPPORTED", R"({"tagged": "unchanged"})"},
    {"41 node=8", "EFI_INVALID_PARAMETER", R"({"tagged": "unchanged"})"},
    {"RequestDeviceTag node=1", "EFI_SUCCESS", R"({"tagged": 0})"},  // a disabled node
    {"CheckRankErrorOverflow node=0 mode=9", "EFI_SUCCESS", R"({"found": 0})"},
    {"CheckRankErrorOverflow node=8", "EFI_INVALID_PARAMETER", R"({"found": "unchanged"})"},
    {"CheckRankErrorOverflow node=0 found=null", "EFI_INVALID_PARAMETER", "{}"},
    {"ScanErrorOverflow", "", R"({"nodeMask": "0x00000000"})"},
    {"ScanErrorOverflow nodeMask=null", "", "{}"},
    {"GetOverflowNodeMask --outside-smram", "", R"({"nodeMask": "0x00000000"})"},
    {"GetOverflowNodeMask nodeMask=null", "", "{}"},
    {"GetLastFailedDevice node=0", "", R"({"channel": 0, "dimm": 0, "rank": 0})"},
    {"GetLastFailedDevice node=8", "", R"({"channel": "unchanged", "dimm": "unchanged", "rank": "unchanged"})"},
    {"OverrideSocketCsrPair socket=0", "EFI_SUCCESS", "{}"},
    {"OverrideSocketCsrPair socket=4", "EFI_INVALID_PARAMETER", "{}"},
    {"RestoreSocketCsrPair socket=0", "EFI_SUCCESS", "{}"},
    {"47 socket=4", "EFI_INVALID_PARAMETER", "{}"},
};

// Splits at whitespace and knows no quoting, so a value in kCases must not contain a space.
std::vector<std::string> Words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The case as a scenario step's call object.
json StepOf(const Case &c) {
  const std::vector<std::string> words = Words(c.call);
  // A braced list of pairs that start with a string becomes a JSON object, so this begins as
  // {"slot": "IsNodeEnabled"}. A slot given by number, such as "41", stays a string.
  json call = {{"slot", words[0]}};
  for (size_t i = 1; i < words.size(); i++) {
    // The command line flag has no NAME=VALUE form; in a step it becomes the "records" member.
    if (words[i] == "--outside-smram") {
      call["records"] = "outside";
      continue;
    }
    // Each remaining word must contain '='. For "node=8", equals is 4, the value is "8" and the
    // name is "node".
    const size_t equals = words[i].find('=');
    const std::string value = words[i].substr(equals + 1);
    // Values stay strings, which lets hexadecimal such as 0x1234D600 through, as JSON has no
    // hexadecimal numbers. The word null becomes a real JSON null, the step's way to pass a null
    // pointer.
    call[words[i].substr(0, equals)] = value == "null" ? json() : json(value);
  }
  return {{"call", call}};
}

// Checks one record from the tool against its case: first the result, then where each output was
// placed, then the contents the case names. The call text is added to each message because all
// cases share these lines.
void CheckRecord(const Case &c, const json &record) {
  // rfind with position 0 can only match at the start, so this is a prefix test.
  if (c.result.rfind("EFI_", 0) == 0) {
    EXPECT_EQ(record["status"], c.result) << c.call;
  } else if (!c.result.empty()) {
    EXPECT_EQ(record["value"], c.result) << c.call;
  } else {
    EXPECT_EQ(record["returns"], "nothing") << c.call;
  }
  // Without the flag, outputs are expected in SMRAM.
  const std::string place = c.call.find("--outside-smram") != std::string::npos ? "outside" : "smram";
  for (const auto &[name, output] : record["outputs"].items()) {
    // An output passed as a null pointer was placed nowhere, so there is no location to compare.
    if (output["in"] == "null") continue;
    EXPECT_EQ(output["in"], place) << c.call << " " << name;
  }
  const json wanted = json::parse(c.outputs);
  for (const auto &[name, want] : wanted.items()) {
    // at() throws when the record lacks an output the case names, so a misspelt or dropped output
    // fails the test instead of being passed over.
    const json &output = record.at("outputs").at(name);
    // "unchanged" is tested through the record's own flag, not a value. A slot that writes 0, as
    // GetNodeEnabled does for node 1, is thus told apart from one that writes nothing.
    if (want == "unchanged") {
      EXPECT_EQ(output["changed"], false) << c.call << " " << name;
    } else {
      // The comparison includes the JSON type: row must be the number 293, while systemAddress
      // must be the string "0x000000001234D600".
      EXPECT_EQ(output["after"], want) << c.call << " " << name;
    }
  }
}

// The process id keeps test processes running side by side apart; within one process, the same
// name overwrites the earlier file.
std::string WriteFile(const std::string &name, const std::string &text) {
  const std::string path = ::testing::TempDir() + "orvik-call-" + std::to_string(::getpid()) + "-" + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before a tool
  // run opens the path.
  std::ofstream(path) << text;
  return path;
}

// Runs each case as its own tool call and keeps the records in order, then plays all cases as the
// steps of one scenario and compares record by record. The order of kCases, records and steps must
// therefore stay the same.
TEST(CallTool, EverySlotAnswersAValidAndAnInvalidArgumentAsTheToolAndAsAScenarioStep) {
  std::vector<json> records;
  json steps = json::array();
  std::set<std::string> called;
  for (const Case &c : kCases) {
    // Stderr is dropped because the output is parsed whole as JSON, and a stray message would
    // break that.
    ToolRun run = RunTool("--json call " + c.call, Stderr::Dropped);
    // Only an error status makes the tool exit with 1. A returned value such as 0x8009FF000C014134
    // or an empty result still means exit code 0.
    const bool refused = c.result.rfind("EFI_", 0) == 0 && c.result != "EFI_SUCCESS";
    EXPECT_EQ(run.exitCode, refused ? 1 : 0) << c.call << "\n" << run.out;
    records.push_back(json::parse(run.out));
    CheckRecord(c, records.back());
    // The name comes from the record, so a slot called by number, such as "31", still counts under
    // its name.
    called.insert(records.back()["name"]);
    steps.push_back(StepOf(c));
  }
  // The table reaches every slot `call --list` offers.
  ToolRun list = RunTool("--json call --list", Stderr::Joined);
  ASSERT_EQ(list.exitCode, 0) << list.out;
  for (const json &slot : json::parse(list.out)) EXPECT_EQ(called.count(slot["name"]), 1u) << slot["name"];

  // A scenario step reports the record the tool prints; none of the cases changes what a later
  // one reads.
  const std::string file = WriteFile("every-slot.json", json({{"steps", steps}}).dump());
  ToolRun scenario = RunTool("--json scenario " + file, Stderr::Joined);
  EXPECT_EQ(scenario.exitCode, 0) << scenario.out;
  std::istringstream lines(scenario.out);
  size_t step = 0;
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    // Lines without a record are not call results and must not advance step.
    if (!j.contains("record")) continue;
    // Stops before records and kCases are indexed past their end if the scenario reports too many
    // calls.
    ASSERT_LT(step, records.size());
    EXPECT_EQ(j["kind"], "call");
    EXPECT_EQ(j["record"], records[step]) << kCases[step].call;
    step++;
  }
  // Catches a scenario that reports too few calls, which the loop alone would let pass.
  EXPECT_EQ(step, records.size());
}

TEST(CallTool, TheImageAndTheLinkedDriverGiveTheSameRecord) {
#ifndef ORVIK_EFI_IMAGE
  GTEST_SKIP() << "no firmware image in this build";
#else
  // The calls cover a success with outputs, an error status, and a slot that returns nothing and
  // leaves its outputs alone, the last with records outside SMRAM.
  for (const char *call : {"TranslateSystemAddress systemAddress=0x1234D600", "RequestDeviceTag node=0 mode=2",
                           "GetLastFailedDevice node=8 --outside-smram"}) {
    ToolRun linked = RunTool(std::string("--linked --json call ") + call, Stderr::Dropped);
    ToolRun image = RunTool(std::string("--image ") + ORVIK_EFI_IMAGE + " --json call " + call, Stderr::Dropped);
    EXPECT_EQ(linked.exitCode, image.exitCode) << call;
    // Parsed records are compared, so spacing and member order do not matter.
    EXPECT_EQ(json::parse(linked.out), json::parse(image.out)) << call;
  }
#endif
}

// Exit code 2 marks a command the tool turns down, unlike the 1 for a slot that ran and returned
// an error. Stderr is joined so the message is found on either stream.
TEST(CallTool, WhatCannotBeCalledIsRefusedWithWhatWasMeant) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "name the slot"},
      {"RequestDevTag node=0", "did you mean RequestDeviceTag?"},
      {"21", "word 21 is reserved"},
      {"17", "holds ServiceParameter, a value and not a service"},
      {"51", "past the table's 51 words"},
      {"RequestDeviceTag nod=0", "has no argument \"nod\"; did you mean \"node\"?"},
      {"RequestDeviceTag", "RequestDeviceTag needs \"node\""},
      {"InitTagEligibility node=0", "InitTagEligibility takes no arguments"},
      {"IsNodeEnabled node=256", "node: 256 is out of range; expected an integer in 0..255"},
      {"IsNodeEnabled node=null", "node: a value, not a pointer"},
      {"IsNodeEnabled node=0 enabled=stack", "not a place or a content for enabled"},
      {"IsNodeEnabled node", "\"node\" is not NAME=VALUE"},
      {"IsNodeEnabled node=0 node=1", "node is given twice"},
      {"IsNodeEnabled node=0 --in-smram --outside-smram", "give one of them"},
  };
  for (const auto &[call, message] : cases) {
    ToolRun run = RunTool(std::string("call ") + call, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << call << "\n" << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << call << "\n" << run.out;
  }
}

TEST(CallTool, AScenarioCallStepIsRefusedAtItsPointer) {
  // A slot may be the number 41 or the string "41": both get past the slot check, so the refusal
  // names a later member. 4294967296 is 2^32, one more than 32 bits can hold.
  const std::pair<const char *, const char *> cases[] = {
      {R"({"call": {"node": 0}})", "/steps/0/call: \"slot\" is missing"},
      {R"({"call": {"slot": 41, "nde": 0}})",
       "/steps/0/call/nde: RequestDeviceTag has no argument \"nde\"; did you mean \"node\"?"},
      {R"({"call": {"slot": "41", "node": 0, "mode": 4294967296}})", "/steps/0/call/mode: 4294967296 is out of range"},
      {R"({"call": {"slot": 41, "node": 0, "records": "stack"}})",
       "/steps/0/call/records: expected \"smram\" or \"outside\""},
      {R"({"call": {"slot": true}})", "/steps/0/call/slot: expected a slot's word or name"},
  };
  for (const auto &[step, message] : cases) {
    // The step is the only one in its scenario, which is why each expected pointer starts with
    // /steps/0.
    const std::string file = WriteFile("bad.json", std::string(R"({"steps": [)") + step + "]}");
    ToolRun run = RunTool("scenario " + file, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << step << "\n" << run.out;
    // A substring is enough, so an expected message may stop early, as the one ending in "is out
    // of range" does.
    EXPECT_NE(run.out.find(message), std::string::npos) << step << "\n" << run.out;
  }
}

}  // namespace
