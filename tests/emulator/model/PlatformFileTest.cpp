/*
 * Tests the loader and the dump of platform files against each other. Most cases start from one
 * small platform text, change a single spot by text replacement, and load the result. Bad files
 * must come back as a PlatformLoadError carrying the file, the place and the problem, while good
 * ones are judged by the model or by their dump. Since the dump is itself a loadable platform
 * file, several tests load it again and expect the same bytes, which catches fields lost on either
 * side.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "emulator/EffectivePlatform.h"
#include "emulator/host/HostFile.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/BootedPlatform.h"

using namespace orvik;

namespace {
// A one-node platform; each bad case edits one spot of it.
std::string SmallPlatform() {
  return R"({
  "name": "small",
  "nodes": [
    {"node": 0, "enabled": 1, "controllerMode": 1, "dramType": 12, "rasModeFlags": 0, "rasEnableFlags": "0x05",
     "channels": [
       {"enabled": 1, "channelFlags": 0, "dimmCount": 1, "rankPresentMask": "0x03",
        "dimms": [{"present": 1, "wideDeviceRanks": 1, "dimmFlags": 0, "rankEnabled": [1, 1, 0, 0],
                   "rowBits": 16, "columnBits": 10, "ranks": 2}]}
     ]}
  ],
  "csrs": [{"node": 0, "channel": 255, "csr": "0x0B0040B0", "value": 3}]
})";
}

// Changes the first match only, so `from` has to be long enough to pick out the right one: "node":
// 0 also occurs in the csrs entry. If nothing matches, the failure is recorded and the text comes
// back unchanged.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// `place` must match exactly. It is a path of keys and indexes, or "line N" when the text could
// not be parsed and there is no path to give.
struct BadFile {
  const char *what;
  std::string text;
  std::string place;
  std::string problem;  // a part of the message
};
}  // namespace

TEST(PlatformFileLoad, SmallFileReadsNumbersAndHexStrings) {
  emu::PlatformModel m = emu::LoadPlatformText(SmallPlatform(), "small.json");
  ASSERT_EQ(m.nodes.size(), 1u);
  EXPECT_EQ(m.nodes[0].rasEnableFlags, 0x05);
  EXPECT_EQ(m.nodes[0].channels[0].rankPresentMask, 0x03);
  EXPECT_EQ(m.nodes[0].channels[0].dimms[0].rowBits, 16);
  // The file lists one channel, but the node has a slot for the others too, and those read as
  // disabled.
  EXPECT_EQ(m.nodes[0].channels[1].enabled, 0);
  ASSERT_EQ(m.csrs.size(), 1u);
  EXPECT_EQ(m.csrs[0].csr, 0x0B0040B0u);
  EXPECT_EQ(m.csrs[0].value, 3u);
  // The text has no setup section, so this comes from the loader's default.
  EXPECT_TRUE(m.setup.present);
}

TEST(PlatformFileLoad, BadFilesAreRefusedWithFilePlaceAndProblem) {
  const std::string good = SmallPlatform();
  // Every text has one fault, so the reported place is unambiguous. Where a key is misspelt, the
  // unknown key wins over the missing one: with "nodes" turned into "notes" the error is at /notes
  // with a suggestion, not a missing key at the root.
  std::vector<BadFile> cases = {
      {"bad JSON", Replace(good, "\"dramType\": 12,", "\"dramType\": 12"), "line 4", "syntax error"},
      {"missing key", Replace(good, "\"dramType\": 12, ", ""), "/nodes/0", "missing key \"dramType\""},
      {"node 9", Replace(good, "\"node\": 0, \"enabled\"", "\"node\": 9, \"enabled\""), "/nodes/0/node", "node 9"},
      {"channel 4",
       Replace(good, "{\"enabled\": 1, \"channelFlags\"", "{\"channel\": 4, \"enabled\": 1, \"channelFlags\""),
       "/nodes/0/channels/0/channel", "channel 4 is out of range"},
      {"DIMM slot 3", Replace(good, "{\"present\": 1,", "{\"slot\": 3, \"present\": 1,"),
       "/nodes/0/channels/0/dimms/0/slot", "DIMM slot 3 is out of range"},
      {"mistyped value", Replace(good, "\"dramType\": 12", "\"dramType\": [12]"), "/nodes/0/dramType",
       "expected a number"},
      {"value too wide", Replace(good, "\"rasModeFlags\": 0", "\"rasModeFlags\": 256"), "/nodes/0/rasModeFlags",
       "out of range"},
      {"row bits", Replace(good, "\"rowBits\": 16", "\"rowBits\": 19"), "/nodes/0/channels/0/dimms/0/rowBits",
       "19 is out of range; expected an integer in 12..18"},
      {"unknown key", Replace(good, "\"dimmCount\"", "\"dimmCont\""), "/nodes/0/channels/0/dimmCont",
       "did you mean \"dimmCount\""},
      {"csr channel", Replace(good, "\"channel\": 255", "\"channel\": 7"), "/csrs/0/channel", "channel 7"},
      {"bad hex", Replace(good, "\"0x0B0040B0\"", "\"0x0B0G40B0\""), "/csrs/0/csr", "not a number"},
      {"no nodes", Replace(good, "\"nodes\"", "\"notes\""), "/notes", "did you mean \"nodes\""},
      {"DRAM name", Replace(good, "\"dramType\": 12", "\"dramType\": \"DDR\""), "/nodes/0/dramType",
       "unknown DRAM type \"DDR\"; did you mean"},
      {"mode name", Replace(good, "\"controllerMode\": 1", "\"controllerMode\": \"spilt\""), "/nodes/0/controllerMode",
       "did you mean \"split\""},
      {"rank twice", Replace(good, "\"rankPresentMask\": \"0x03\"", "\"rankPresentMask\": [0, 1, 1]"),
       "/nodes/0/channels/0/rankPresentMask/2", "rank 1 is listed twice"},
      {"rank 8", Replace(good, "\"rankPresentMask\": \"0x03\"", "\"rankPresentMask\": [0, 8]"),
       "/nodes/0/channels/0/rankPresentMask/1", "out of range"},
      {"unclosed comment", Replace(good, "\"name\"", "/* \"name\""), "line 12", "missing closing '*/'"},
      {"key twice", Replace(good, "\"dramType\": 12,", "\"dramType\": 12, \"dramType\": 12,"), "/nodes/0/dramType",
       "key \"dramType\" is given twice in this object"},
  };
  // Refused while parsing, before anything copies the value recursively.
  std::string deepPlace = "/deep";
  // The root object is level 1 and the list at /deep level 2, so 63 further steps lead to level
  // 65, the first one past the limit.
  for (int level = 1; level < 64; level++) deepPlace += "/0";
  // As many closing as opening brackets, so the text is valid JSON and its depth is the one thing
  // to refuse.
  cases.push_back(
      {"nesting",
       Replace(good, "\"csrs\"", "\"deep\": " + std::string(10000, '[') + std::string(10000, ']') + ", \"csrs\""),
       deepPlace, "nested deeper than 64 levels of objects and lists"});
  // Every section names the closest key of its own, the same way.
  for (auto [section, body, place, hint] :
       {std::tuple{"errors", R"({"treshold": 3})", "/errors/treshold", "threshold"},
        std::tuple{"memoryConfig", R"({"chunkSize": 4096, "rank": []})", "/memoryConfig/rank", "ranks"},
        std::tuple{"mailbox", R"({"entries": [{"node": 0, "chanel": 1}]})", "/mailbox/entries/0/chanel", "channel"},
        std::tuple{"mailbox", R"({"counterRat": 5})", "/mailbox/counterRat", "counterRate"},
        std::tuple{"layout", R"({"lowMemoryTops": 5})", "/layout/lowMemoryTops", "lowMemoryTop"}}) {
    // Puts the section in front of "csrs" at the top level, where the small platform has none of
    // these sections.
    cases.push_back({section, Replace(good, "\"csrs\"", std::string("\"") + section + "\": " + body + ", \"csrs\""),
                     place, std::string("did you mean \"") + hint + "\"?"});
  }
  for (auto &c : cases) {
    try {
      emu::LoadPlatformText(c.text, "bad.json");
      // Recorded without stopping, so one accepted file does not hide the results of the remaining
      // cases.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const emu::PlatformLoadError &e) {
      std::string message = e.what();
      EXPECT_EQ(e.file, "bad.json") << c.what;
      EXPECT_EQ(e.place, c.place) << c.what << ": " << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << c.what << ": " << message;
      // rfind with position 0 tests for a prefix: the message has to begin with file, place and a
      // colon each, in that order.
      EXPECT_EQ(message.rfind("bad.json: " + c.place + ": ", 0), 0u) << message;
    }
  }
}

// Names where people think in names, comments and a "$schema" key: the same machine as the codes.
TEST(PlatformFileLoad, NamesCommentsAndSchemaKeyReadAsTheCodes) {
  std::string named = Replace(SmallPlatform(), "\"controllerMode\": 1, \"dramType\": 12",
                              "\"controllerMode\": \"single\", /* one per socket */ \"dramType\": \"DDR4\"");
  // The line comment needs its own newline; without it, the comma after the list would become part
  // of the comment. The ranks are given as [1, 0] to show that their order does not matter.
  named = Replace(named, "\"rankPresentMask\": \"0x03\"", "\"rankPresentMask\": [1, 0]  // ranks 0 and 1\n");
  named = Replace(named, "\"name\": \"small\"", "\"$schema\": \"platform.schema.json\", \"name\": \"small\"");
  // Both versions are compared through their dumps, so a difference in any dumped field counts. It
  // also means that "$schema" leaves no trace in the output.
  std::string coded = emu::DumpEffectivePlatform(emu::LoadPlatformText(SmallPlatform(), "coded.json"));
  std::string fromNames = emu::DumpEffectivePlatform(emu::LoadPlatformText(named, "named.json"));
  EXPECT_EQ(fromNames, coded);
  // The coded file had 12, 1 and 0x03. The dump turns them into names and a rank list, bits 0 and
  // 1 giving [0, 1].
  auto node = nlohmann::json::parse(coded)["nodes"][0];
  EXPECT_EQ(node["dramType"], "DDR4");
  EXPECT_EQ(node["controllerMode"], "single");
  EXPECT_EQ(node["channels"][0]["rankPresentMask"], nlohmann::json::array({0, 1}));
  // A code without a name stays a number.
  auto odd = nlohmann::json::parse(emu::DumpEffectivePlatform(
      emu::LoadPlatformText(Replace(SmallPlatform(), "\"dramType\": 12", "\"dramType\": 7"), "odd.json")));
  EXPECT_EQ(odd["nodes"][0]["dramType"], 7);
}

TEST(PlatformFileLoad, MissingFileIsRefused) {
  // A file that cannot be opened is a HostFileError, a different type from the PlatformLoadError
  // for bad content, so callers have to handle both.
  EXPECT_THROW(emu::LoadPlatformFile("/nonexistent/platform.json"), emu::HostFileError);
}

TEST(PlatformFileDump, EveryPlatformRoundTripsToTheSameBytes) {
  for (auto &name : test::AllPlatformNames()) {
    emu::PlatformModel model = test::PlatformFromFile(name);
    // The first dump is not compared with the shipped file, which may leave out defaults or use
    // other spellings. What must hold is that a dump loads back to the same dump.
    std::string first = emu::DumpEffectivePlatform(model);
    std::string second = emu::DumpEffectivePlatform(emu::LoadPlatformText(first, name + " dump"));
    EXPECT_EQ(first, second) << name;
  }
}

// An absent DIMM may give part of its geometry; the dump leaves out what was not given, so it
// loads back (found by fuzzing: a dumped "rowBits": 0 was refused on reload).
TEST(PlatformFileDump, AnAbsentDimmWithPartOfItsGeometryLoadsBack) {
  // Adds a second, absent DIMM with a rank count but no row or column bits.
  const std::string text = Replace(SmallPlatform(), R"("ranks": 2}])",
                                   R"("ranks": 2}, {"present": 0, "wideDeviceRanks": 1, "ranks": 2}])");
  const std::string first = emu::DumpEffectivePlatform(emu::LoadPlatformText(text, "partial.json"));
  const auto absent = nlohmann::json::parse(first)["nodes"][0]["channels"][0]["dimms"][1];
  // A given row count has to be in 12..18, so a missing one cannot be written as 0. Leaving the
  // key out is what keeps the dump loadable, while the rank count that was given stays.
  EXPECT_FALSE(absent.contains("rowBits") || absent.contains("columnBits")) << absent;
  EXPECT_EQ(absent["ranks"], 2);
  EXPECT_EQ(emu::DumpEffectivePlatform(emu::LoadPlatformText(first, "partial dump")), first);
}

// The mailbox's addresses in the shortest hex, as the shipped files write them, so a dump of a
// shipped platform reads like the file it came from.
TEST(PlatformFileDump, MailboxAddressesAreShortHex) {
  // Unlike the register values under "csrs", which are padded to eight digits, these have no
  // leading zeros: 0x500, not 0x00000500.
  const auto mailbox = nlohmann::json::parse(emu::DumpEffectivePlatform(test::PlatformFromFile("default")))["mailbox"];
  EXPECT_EQ(mailbox["descriptors"][0]["address"], "0x100000");
  EXPECT_EQ(mailbox["notifyIoBase"], "0x500");
  EXPECT_EQ(mailbox["counters"][0]["start"], "0xFFFFF000");
}

TEST(PlatformFileDump, ListsEveryNonZeroRegisterInFixedForm) {
  emu::PlatformModel model = emu::LoadPlatformText(SmallPlatform(), "small.json");
  // Added to the model after loading, so the dump has to cope with an entry that did not come
  // through the parser.
  model.csrs.push_back(emu::CsrValueModel{0, 1, 0x0C024080, 0});  // zero raw register, kept
  auto dump = nlohmann::json::parse(emu::DumpEffectivePlatform(model));
  bool found = false, zeroKept = false;
  for (auto &c : dump["csrs"]) {
    EXPECT_TRUE(c["csr"].is_string() && c["value"].is_string());
    // The file gave the value as the plain number 3, and the dump writes it as 0x00000003. The
    // loop searches by content, so the order of the entries is left open.
    if (c["node"] == 0 && c["channel"] == 255 && c["csr"] == "0x0B0040B0" && c["value"] == "0x00000003") found = true;
    if (c["csr"] == "0x0C024080") zeroKept = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(zeroKept);
  EXPECT_EQ(dump["nodes"][0]["channels"].size(), 1u);  // trailing empty channels are left out
  // The small file has none of these sections. The dump spells out the defaults in effect and not
  // just what was read.
  EXPECT_TRUE(dump.contains("platformConfig") && dump.contains("setup") && dump.contains("layout"));
}

// Numbers the parser cannot hold in any type reach it as another kind of exception than a
// syntax error; the loader must still refuse them in its own terms (found by fuzzing).
TEST(PlatformFileLoad, NumberBeyondEveryTypeIsRefused) {
  // The first text is a lone number with no object around it, the second a full platform with one
  // such value. 6e666 and 1e999 are both beyond the range of a double.
  for (const std::string text :
       {std::string("6e666"), Replace(SmallPlatform(), "\"dramType\": 12", "\"dramType\": 1e999")}) {
    try {
      emu::LoadPlatformText(text, "huge.json");
      ADD_FAILURE() << text << ": accepted";
    } catch (const emu::PlatformLoadError &e) {
      // Only PlatformLoadError is caught, so the JSON library's own exception would escape and
      // fail the test.
      EXPECT_EQ(e.file, "huge.json");
      EXPECT_NE(std::string(e.what()).find("number overflow"), std::string::npos) << e.what();
    }
  }
}
