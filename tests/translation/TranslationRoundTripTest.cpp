// Every platform file: addresses land where the layout put them, and come back.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/BootedPlatform.h"
#include "tests/translation/TranslationSupport.h"

namespace orvik::test {
namespace {

constexpr int kAddressesPerRange = 200;
constexpr int kLocationsPerRank = 20;

// The parameter is a platform file name; each name from AllPlatformNames runs both tests below as
// its own case.
class TranslationRoundTrip : public ::testing::TestWithParam<std::string> {};

// The emulator's map says where an address lies and the bit maps turn that into fields. The driver
// must decode the address to the same fields, then turn the fields back into the address.
TEST_P(TranslationRoundTrip, AddressesLandWhereTheLayoutPutThemAndComeBack) {
  BootedPlatform booted = BootPlatform(GetParam());
  ASSERT_NE(booted.table, nullptr);
  const emu::PlatformModel &model = booted->Model();
  emu::AddressMap map = emu::BuildAddressMap(model);
  // The fixed seed draws the same addresses on each run, so a failure can be reproduced.
  std::mt19937_64 random(0x5EED);
  for (const emu::RangePlan &range : map.ranges) {
    for (int i = 0; i < kAddressesPerRange; i++) {
      uint64_t address = range.base + (random() % (range.end - range.base));
      // The first two rounds replace the random pick with the edges of the range. The end is
      // exclusive, so the last byte is at end - 1.
      if (i == 0) address = range.base;
      if (i == 1) address = range.end - 1;
      SCOPED_TRACE(testing::Message() << GetParam() << " address 0x" << std::hex << address);
      std::optional<emu::MappedLocation> at = emu::LocateAddress(model, map, address);
      ASSERT_TRUE(at.has_value());
      DimmLocation expected = FieldsOfRankAddress(model, *at);
      DimmLocation found;
      ASSERT_EQ(Forward(booted.table, address, found), EFI_SUCCESS);
      ASSERT_EQ(found, expected);
      uint64_t back = 0;
      ASSERT_EQ(Reverse(booted.table, found, back), EFI_SUCCESS);
      // A location names a 64-byte line, not a byte, so the low six bits are lost: 0x12345 comes
      // back as 0x12340.
      ASSERT_EQ(back, address & ~0x3Full);
    }
    booted->Registers().ClearLog();
  }
}

// Starts from the DIMM side: a rank address becomes fields, the driver reverses them, and the
// emulator's map, not the forward slot, judges the resulting address.
TEST_P(TranslationRoundTrip, EveryPopulatedLocationHasOneAddress) {
  BootedPlatform booted = BootPlatform(GetParam());
  ASSERT_NE(booted.table, nullptr);
  const emu::PlatformModel &model = booted->Model();
  emu::AddressMap map = emu::BuildAddressMap(model);
  std::mt19937_64 random(0xD1AA);
  for (const auto &[key, plan] : map.channels) {
    for (const emu::RankPlan &rank : plan.ranks) {
      for (int i = 0; i < kLocationsPerRank; i++) {
        emu::MappedLocation at{key.first, key.second, rank.dimm, rank.rank, 0, (random() % rank.size) & ~0x3Full};
        // The first round takes the last 64-byte line of the rank, where a wrong size or limit
        // would show.
        if (i == 0) at.rankAddress = rank.size - 64;
        DimmLocation wanted = FieldsOfRankAddress(model, at);
        SCOPED_TRACE(testing::Message() << GetParam() << " " << wanted);
        uint64_t address = 0;
        ASSERT_EQ(Reverse(booted.table, wanted, address), EFI_SUCCESS);
        std::optional<emu::MappedLocation> back = emu::LocateAddress(model, map, address);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->node, at.node);
        EXPECT_EQ(back->channel, at.channel);
        EXPECT_EQ(back->dimm, at.dimm);
        EXPECT_EQ(back->rank, at.rank);
        EXPECT_EQ(back->rankAddress, at.rankAddress);
      }
    }
    booted->Registers().ClearLog();
  }
}

// With nodes 0 to 3 all off the source rules are read from socket 2, the first socket that can
// hold any; sockets 0 and 1 have no decoders programmed at all.
TEST(TranslationSourceSocket, NoControllerOnSocketsZeroAndOneReadsSocketTwo) {
  emu::PlatformModel model = PlatformFromFile("four-socket-split");
  for (emu::NodeModel &node : model.nodes) {
    // A node's socket is its number divided by two, so nodes 0 to 3 are sockets 0 and 1.
    if (node.node < 4) node.enabled = 0;
  }
  // Regions that target the disabled nodes must go too. Only the first target is tested, so this
  // relies on no region mixing nodes below 4 with later ones.
  std::erase_if(model.layout.regions, [](const emu::RegionLayout &r) { return r.targets.front() < 4; });
  BootedPlatform booted = Boot(model);
  ASSERT_NE(booted.table, nullptr);
  emu::AddressMap map = emu::BuildAddressMap(booted->Model());
  // With no ranges the loop below would pass without checking anything.
  ASSERT_FALSE(map.ranges.empty());
  for (const emu::RangePlan &range : map.ranges) {
    uint64_t address = range.base + 0x12340;
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << address);
    DimmLocation found;
    ASSERT_EQ(Forward(booted.table, address, found), EFI_SUCCESS);
    EXPECT_EQ(found, FieldsOfRankAddress(booted->Model(), *emu::LocateAddress(booted->Model(), map, address)));
    EXPECT_GE(found.socket, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(PlatformFiles, TranslationRoundTrip, ::testing::ValuesIn(AllPlatformNames()),
                         [](const auto &info) {
                           std::string name = info.param;
                           // GoogleTest names may hold only letters, digits and underscores, so
                           // "four-socket-split" becomes "four_socket_split".
                           for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace orvik::test
