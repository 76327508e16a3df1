// The layout section: what memory initialisation refuses to program, and the automatic map.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/BootedPlatform.h"

namespace orvik::emu {
namespace {

using json = nlohmann::json;

// Swaps the layout section of the default platform and keeps the rest, so each layout is judged
// against that platform's nodes, channels and DIMMs.
std::string WithLayout(const json &layout) {
  json doc = json::parse(DefaultPlatformText());
  doc["layout"] = layout;
  return doc.dump();
}

TEST(DecoderLayout, RefusedLayoutsNameThePlace) {
  // `place` is the exact path of the offending value and `problem` a part of the message. Targets
  // {0, 2, 0} fail at index 2, where 0 comes up again, not at its first mention. A low memory top
  // of 0x7FF00000 is 2047 MB, which 64 MB does not divide. In the wider interleave case the second
  // region would start at 0x1080000000, 2 GB beyond the first one's size of 0x1000000000.
  struct Case {
    const char *name;
    json layout;
    const char *place;
    const char *problem;
  } cases[] = {
      {"three targets", {{"regions", {{{"targets", {0, 2, 0}}}}}}, "/layout/regions/0/targets/2", "listed twice"},
      {"odd target count", {{"regions", {{{"targets", json::array()}}}}}, "/layout/regions/0/targets", "1, 2, 4 or 8"},
      {"disabled target", {{"regions", {{{"targets", {1}}}}}}, "/layout/regions/0/targets/0", "not enabled"},
      {"granularity",
       {{"controllers", {{{"node", 0}, {"granularity", 96}}}}},
       "/layout/controllers/0/granularity",
       "64 or 128"},
      {"index mode against granularity",
       {{"controllers", {{{"node", 0}, {"granularity", 128}}, {{"node", 2}, {"granularity", 128}}}},
        {"regions", {{{"targets", {0, 2}}, {"indexMode", 0}}}}},
       "/layout/regions/0/indexMode",
       "128-byte"},
      {"three channels on two targets",
       {{"regions", {{{"targets", {0, 2}}, {"channels", {0, 1, 2}}}}}},
       "/layout/regions/0/channels",
       "single target"},
      {"too large", {{"regions", {{{"targets", {0}}, {"size", "0x100000000000"}}}}}, "/layout/regions/0/size", "left"},
      {"low memory top", {{"lowMemoryTop", "0x7FF00000"}}, "/layout/lowMemoryTop", "64 MB"},
      {"unknown key",
       {{"regions", {{{"targets", {0}}, {"sizes", 1}}}}},
       "/layout/regions/0/sizes",
       "did you mean \"size\""},
      {"three ways across the hole",
       {{"regions", {{{"targets", {0}}, {"channels", {0, 1, 2}}}}}},
       "/layout/regions/0",
       "the range at 0x0 of "},
      {"wider interleave after a narrower one",
       {{"regions", {{{"targets", {0}}, {"channels", {0}}, {"size", "0x1000000000"}}, {{"targets", {0}}}}}},
       "/layout/regions/1",
       "cannot start at 0x1080000000; put the wider interleave first"},
      {"remap without an inverse",
       {{"controllers", {{{"node", 0}, {"remapEnable", 1}, {"remapXor", 1}}}}},
       "/layout/controllers",
       "remaps to channel 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadPlatformText(WithLayout(c.layout), "bad.json");
      // Reached only if the load returned, which means the bad layout was taken.
      ADD_FAILURE() << "accepted";
    } catch (const PlatformLoadError &e) {
      EXPECT_EQ(e.place, c.place) << e.what();
      EXPECT_NE(e.problem.find(c.problem), std::string::npos) << e.what();
    }
  }
}

// `again` starts from defaults, so a field that the dump leaves out shows up as a difference
// wherever a platform sets it to something else.
TEST(DecoderLayout, LayoutDumpsAndLoadsBack) {
  for (const std::string &name : test::AllPlatformNames()) {
    SCOPED_TRACE(name);
    PlatformModel model = test::PlatformFromFile(name);
    LayoutModel again;
    json dumped = DumpLayout(model.layout);
    ParseLayout(&dumped, "/layout", again);
    EXPECT_EQ(again, model.layout);
  }
}

// Without listed ranges, three populated channels become a two-way and a one-way range (three
// ways would not split at the hole), and a rank without a rank target keeps no addresses.
TEST(DecoderLayout, AutomaticMapCoversWhatCanBeDecoded) {
  PlatformModel model = LoadDefaultPlatform();
  // With no regions listed, BuildAddressMap has to choose the ranges itself.
  model.layout.regions.clear();
  NodeModel &node = *model.Node(0);
  // Switching off channel 3 leaves three channels to spread over, which no two-way or four-way
  // split covers alone.
  node.channels[3].enabled = 0;
  // Copies the DIMM of slot 0 into slot 2 and gives it four ranks, more than the channel has rank
  // targets left for.
  DimmModel third = node.channels[0].dimms[0];
  third.ranks = 4;
  node.channels[0].dimms[2] = third;
  AddressMap map = BuildAddressMap(model);
  // An assertion, since the next line indexes the first range.
  ASSERT_GE(map.ranges.size(), 3u);
  EXPECT_EQ(map.ranges[0].channels, (std::vector<uint8_t>{0, 1}));
  const ChannelPlan &channel0 = map.channels.at({0, 0});
  // Two ranks of the channel get no target; the first one reported is rank 2 of the DIMM just
  // added.
  ASSERT_EQ(channel0.unmapped.size(), 2u);
  EXPECT_NE(channel0.unmapped[0].find("DIMM 2 rank 2"), std::string::npos);
  // Capacity must leave out the unmapped ranks, or channel 0 could not come out fully used.
  // Equality also means that no decodable memory is left over on the other channels.
  for (const auto &[key, plan] : map.channels) EXPECT_EQ(plan.used, plan.capacity);
  // Channel 2 is left for a one-way range. It is looked for among all ranges because the test
  // fixes the position of the first range only.
  bool single = false;
  for (const RangePlan &r : map.ranges)
    single |= (r.targets == std::vector<uint8_t>{0} && r.channels == std::vector<uint8_t>{2});
  EXPECT_TRUE(single);
}

}  // namespace
}  // namespace orvik::emu
