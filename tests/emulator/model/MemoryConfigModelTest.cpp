// The platform file's "memoryConfig" section.
#include <gtest/gtest.h>

#include "emulator/model/MemoryConfigModel.h"

namespace {

using orvik::emu::MemoryConfigModel;
using orvik::emu::ParseMemoryConfig;
using orvik::emu::PlatformFileError;

TEST(MemoryConfigModelTest, AbsentSectionGivesDefaults) {
  MemoryConfigModel Model;
  Model.chunkSize = 5;
  ParseMemoryConfig(nullptr, "/memoryConfig", Model);
  EXPECT_EQ(Model, MemoryConfigModel{});
}

TEST(MemoryConfigModelTest, DumpLoadsBackToTheSameModel) {
  const nlohmann::json Section = nlohmann::json::parse(R"({
    "present": true, "chunkSize": "0x2000",
    "ranks": [{"socket": 1, "channel": 2, "dimm": 0, "rank": 3, "tag": "0x85", "tagIndex": 3}],
    "channels": [{"socket": 0, "channel": 1, "tagMode": 1, "tagged": 1, "taggedDevice": 9}]})");
  MemoryConfigModel Model;
  ParseMemoryConfig(&Section, "/memoryConfig", Model);
  EXPECT_EQ(Model.chunkSize, 0x2000u);
  ASSERT_EQ(Model.ranks.size(), 1u);
  EXPECT_EQ(Model.ranks[0].tag, 0x85);
  EXPECT_FALSE(Model.ranks[0].device.has_value());
  const nlohmann::json Dumped = orvik::emu::DumpMemoryConfig(Model);
  MemoryConfigModel Again;
  ParseMemoryConfig(&Dumped, "/memoryConfig", Again);
  EXPECT_EQ(Again, Model);
}

struct BadSection {
  const char *text;
  const char *pointer;
};

TEST(MemoryConfigModelTest, BadSectionsNameThePlace) {
  const BadSection Cases[] = {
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
  for (const BadSection &Case : Cases) {
    const nlohmann::json Section = nlohmann::json::parse(Case.text);
    MemoryConfigModel Model;
    try {
      ParseMemoryConfig(&Section, "/memoryConfig", Model);
      ADD_FAILURE() << Case.text << " was accepted";
    } catch (const PlatformFileError &Error) {
      EXPECT_EQ(Error.pointer, Case.pointer) << Case.text << ": " << Error.what();
    }
  }
}

}  // namespace
