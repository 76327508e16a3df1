#include <gtest/gtest.h>

#include "emulator/host/DataDirectory.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/model/PlatformLint.h"

using namespace orvik;

namespace {
// One node, one channel of two dual-rank DIMMs, consistent; each case edits one spot.
const char *kPlatform = R"({
  "name": "lint",
  "description": "One socket (node 0), two dual-rank DDR4 DIMMs per channel; memory below 4 GB ends at 2 GB.",
  "nodes": [
    {"node": 0, "enabled": 1, "controllerMode": 1, "dramType": 12, "rasModeFlags": 0, "rasEnableFlags": 5,
     "channels": [
       {"enabled": 1, "channelFlags": 0, "dimmCount": 2, "rankPresentMask": [0, 1, 4, 5],
        "dimms": [{"present": 1, "wideDeviceRanks": 1, "dimmFlags": 0, "rankEnabled": [1, 1, 0, 0],
                   "rowBits": 16, "columnBits": 10, "ranks": 2},
                  {"present": 1, "wideDeviceRanks": 1, "dimmFlags": 0, "rankEnabled": [1, 1, 0, 0],
                   "rowBits": 16, "columnBits": 10, "ranks": 2}]}
     ]}
  ]
})";

// Replaces the first match only. Both DIMMs have the same rankEnabled text, so that edit changes
// DIMM 0 and leaves DIMM 1 alone, as the expected pointer /nodes/0/channels/0/dimms/0 requires.
std::string Edit(const std::string &from, const std::string &to) {
  std::string text = kPlatform;
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::vector<emu::LintWarning> Lint(const std::string &text) {
  nlohmann::json document = emu::ParsePlatformDocument(text, "lint.json");
  return emu::LintPlatform(document, emu::ParsePlatformIn(document, "lint.json"));
}
}  // namespace

TEST(PlatformLint, ConsistentFilesHaveNoWarnings) {
  EXPECT_TRUE(Lint(kPlatform).empty());
  for (const std::string &name : emu::ShippedPlatformNames()) {
    std::string path = emu::PlatformFilePath(name);
    nlohmann::json document = emu::ParsePlatformDocument(emu::ReadPlatformText(path), path);
    for (auto &w : emu::LintPlatform(document, emu::ParsePlatformIn(document, path))) {
      ADD_FAILURE() << path << ": " << w.pointer << ": " << w.warning;
    }
  }
}

TEST(PlatformLint, EachInconsistencyIsNamedAtItsPlace) {
  struct Case {
    std::string text, pointer, says;
    size_t count = 1;
  } cases[] = {
      {Edit("\"dimmCount\": 2", "\"dimmCount\": 3"), "/nodes/0/channels/0/dimmCount",
       "dimmCount is 3 but 2 DIMMs are present"},
      {Edit("[0, 1, 4, 5]", "[0, 1]"), "/nodes/0/channels/0/rankPresentMask",
       "logical ranks 0 1 but the present DIMMs' ranks give 0 1 4 5"},
      {Edit("\"controllerMode\": 1", "\"controllerMode\": 3"), "/nodes/0/controllerMode", "neither 1 (single) nor 2"},
      // The description's "DDR4" goes stale with it.
      {Edit("\"dramType\": 12", "\"dramType\": 7"), "/nodes/0/dramType", "dramType 7 has no name", 2},
      {Edit("One socket", "Two sockets"), "/description", "\"two sockets\" but 1 socket(s)"},
      {Edit("two dual-rank", "three dual-rank"), "/description", "channels hold at most 2"},
      {Edit("(node 0)", "(nodes 0 and 2)"), "/description", "the enabled nodes differ"},
      {Edit("\"dramType\": 12", "\"dramType\": 11"), "/description", "DDR4 but no enabled node is DDR4"},
      {Edit("ends at 2 GB", "ends at 3 GB"), "/description", "layout/lowMemoryTop"},
      {Edit("\"rankEnabled\": [1, 1, 0, 0]", "\"rankEnabled\": [1, 1, 1, 0]"),
       "/nodes/0/channels/0/dimms/0/rankEnabled", "3 ranks enabled on a DIMM of 2"},
      {Edit("\"name\": \"lint\",", "\"name\": \"lint\", \"errors\": {\"overflowHolds\": [{\"node\": 0, \"channel\": 0, "
                                   "\"rank\": 4}, {\"node\": 0, \"channel\": 0, \"rank\": 2}]},"),
       "/errors/overflowHolds/1", "logical rank 2 is not present; the hold is never reached"},
  };
  for (const Case &c : cases) {
    auto warnings = Lint(c.text);
    ASSERT_EQ(warnings.size(), c.count) << c.says << (warnings.empty() ? "" : ": " + warnings[0].warning);
    EXPECT_EQ(warnings[0].pointer, c.pointer) << c.says;
    EXPECT_NE(warnings[0].warning.find(c.says), std::string::npos) << warnings[0].warning;
  }
}
