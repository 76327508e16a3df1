// The platform file's "memoryConfig" section.
#include <gtest/gtest.h>

#include "emulator/model/MemoryConfigModel.h"

namespace {

using orvik::emu::MemoryConfigModel;
using orvik::emu::ParseMemoryConfig;
using orvik::emu::PlatformFileError;

TEST(MemoryConfigModelTest, AbsentSectionGivesDefaults) {
  MemoryConfigModel model;
  // A null section has to overwrite this value, not leave it standing.
  model.chunkSize = 5;
  ParseMemoryConfig(nullptr, "/memoryConfig", model);
  EXPECT_EQ(model, MemoryConfigModel{});
}

TEST(MemoryConfigModelTest, DumpLoadsBackToTheSameModel) {
  const nlohmann::json section = nlohmann::json::parse(R"({
    "present": true, "chunkSize": "0x2000",
    "ranks": [{"socket": 1, "channel": 2, "dimm": 0, "rank": 3, "tag": "0x85", "tagIndex": 3}],
    "channels": [{"socket": 0, "channel": 1, "tagMode": 1, "tagged": 1, "taggedDevice": 9}]})");
  MemoryConfigModel model;
  ParseMemoryConfig(&section, "/memoryConfig", model);
  EXPECT_EQ(model.chunkSize, 0x2000u);
  ASSERT_EQ(model.ranks.size(), 1u);
  EXPECT_EQ(model.ranks[0].tag, 0x85);
  // A field left out stays empty rather than 0, and the round trip below has to keep that
  // difference.
  EXPECT_FALSE(model.ranks[0].device.has_value());
  const nlohmann::json dumped = orvik::emu::DumpMemoryConfig(model);
  MemoryConfigModel again;
  ParseMemoryConfig(&dumped, "/memoryConfig", again);
  EXPECT_EQ(again, model);
}

// text is the section that provokes the error, pointer the JSON pointer the error must carry.
struct BadSection {
  const char *text;
  const char *pointer;
};

TEST(MemoryConfigModelTest, BadSectionsNameThePlace) {
  // 136827 is one byte more than the 136826-byte saved configuration block, and tag 256 is one
  // more than a byte holds. Key names are case-sensitive, so chunksize is unknown. A missing rank
  // is reported at its list entry, since the key itself has no place.
  const BadSection cases[] = {
      {R"({"chunkSize": 0})", "/memoryConfig/chunkSize"},
      {R"({"chunkSize": 136827})", "/memoryConfig/chunkSize"},
      {R"({"chunkSize": "16k"})", "/memoryConfig/chunkSize"},
      {R"({"present": 1})", "/memoryConfig/present"},
      {R"({"chunksize": 100})", "/memoryConfig/chunksize"},
      {R"({"ranks": [{"socket": 0, "channel": 0, "dimm": 3, "rank": 0}]})", "/memoryConfig/ranks/0/dimm"},
      {R"({"ranks": [{"socket": 0, "channel": 0, "dimm": 0}]})", "/memoryConfig/ranks/0"},
      {R"({"ranks": [{"socket": 0, "channel": 0, "dimm": 0, "rank": 0, "tag": 256}]})", "/memoryConfig/ranks/0/tag"},
      {R"({"channels": [{"socket": 4, "channel": 0}]})", "/memoryConfig/channels/0/socket"},
      {R"({"channels": {}})", "/memoryConfig/channels"},
  };
  for (const BadSection &testCase : cases) {
    // Parsed outside the try block, since only the refusal of well-formed JSON is under test.
    const nlohmann::json section = nlohmann::json::parse(testCase.text);
    MemoryConfigModel model;
    try {
      ParseMemoryConfig(&section, "/memoryConfig", model);
      // Records the failure and goes on, so one accepted section does not hide the results of the
      // others.
      ADD_FAILURE() << testCase.text << " was accepted";
    } catch (const PlatformFileError &error) {
      EXPECT_EQ(error.pointer, testCase.pointer) << testCase.text << ": " << error.what();
    }
  }
}

}  // namespace
