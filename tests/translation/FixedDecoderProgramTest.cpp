// A small decoder program written by hand, with every expectation worked out from the decoding
// rules: two DDR4 sockets (nodes 0 and 2), one socket-interleaved range below 4 GB and one
// range for socket 1 from 4 GB to 8 GB.
#include <gtest/gtest.h>

#include <set>

#include "driver/platform/DecoderRegisters.h"
#include "driver/translation/DimmBitMaps.h"
#include "tests/support/BootedPlatform.h"
#include "tests/translation/TranslationSupport.h"

namespace orvik::test {
namespace {

struct Poke {
  uint8_t node, channel;
  uint32_t csr, value;
};

constexpr uint8_t kNode = 0xFF;  // node-level register

// SAD rules, held by both sockets: 0 covers [0, 4 GB) and alternates nodes 0 and 2 on address
// bit 6; 1 is disabled and 2 is not DRAM (both would cover everything); 3 covers up to 8 GB,
// hashed, all node 2.
const std::vector<Poke> kSourceRules = {
    {0, 0, CSR_SAD_RULE(0), 0x00000FC3},    {0, 0, CSR_SAD_INTERLEAVE_LIST(0), 0x10101010},
    {0, 0, CSR_SAD_RULE(1), 0x03FFFFC2},    {0, 0, CSR_SAD_RULE(2), 0x03FFFFC7},
    {0, 0, CSR_SAD_RULE(3), 0x00001FC1},    {0, 0, CSR_SAD_INTERLEAVE_LIST(3), 0x11111111},
    {0, 0, CSR_LOW_MEMORY_TOP, 0xFC000000},
};

const std::vector<Poke> kNode0 = {
    // Two target ways, two channels (ids 1 and 3), limit 4 GB.
    {0, kNode, CSR_TAD_RULE(0), 0x0003F50D},
    // Channel 1: two rank ways, DIMM 0 rank 0 and DIMM 1 rank 1, up to 1 GB.
    {0, 1, CSR_RIR_RULE(0), 0x90000002},
    {0, 1, CSR_RIR_ENTRY(0, 0), 0x00000000},
    {0, 1, CSR_RIR_ENTRY(0, 1), 0x00050000},
    // 14 row bits, 10 column bits.
    {0, 1, CSR_DIMM_MTR(0), 0x00004008},
    {0, 1, CSR_DIMM_MTR(1), 0x00004008},
};

const std::vector<Poke> kNode2 = {
    // Rule 0 (to 5 GB) holds only channel 1; rule 1 (to 8 GB) holds channel id 3, which the
    // remap (enable bit 3, XOR 3) turns into channel 0, at an offset of 5 GB.
    {2, 0, CSR_CH_REMAP_ENABLE, 0x8},
    {2, 0, CSR_CH_REMAP_XOR, 0x60},
    {2, kNode, CSR_TAD_RULE(0), 0x0004F001},
    {2, kNode, CSR_TAD_RULE(1), 0x0007F003},
    {2, 0, CSR_TAD_CHANNEL_OFFSET(1), 80u << 6},
    {2, 0, CSR_RIR_RULE(0), 0x80000FFE},
    {2, 0, CSR_RIR_ENTRY(0, 0), 0x00000000},
    {2, 0, CSR_DIMM_MTR(0), 0x00004008},
};

std::set<uint32_t> DecoderCsrs() {
  std::set<uint32_t> csrs = {CSR_LOW_MEMORY_TOP,  CSR_CH_REMAP_XOR, CSR_CH_DECODE_MODE,
                             CSR_CH_REMAP_ENABLE, CSR_MC_MODE,      CSR_CHANNEL_MAP_SELECT};
  for (uint32_t i = 0; i < SAD_RULE_COUNT; i++) csrs.insert({CSR_SAD_RULE(i), CSR_SAD_INTERLEAVE_LIST(i)});
  for (uint32_t i = 0; i < TAD_RULE_COUNT; i++) csrs.insert({CSR_TAD_RULE(i), CSR_TAD_CHANNEL_OFFSET(i)});
  for (uint32_t i = 0; i < RIR_RULE_COUNT; i++) {
    csrs.insert(CSR_RIR_RULE(i));
    for (uint32_t j = 0; j < RIR_WAY_COUNT; j++) csrs.insert(CSR_RIR_ENTRY(i, j));
  }
  for (uint32_t d = 0; d < 3; d++) csrs.insert(CSR_DIMM_MTR(d));
  return csrs;
}

class FixedDecoderProgram : public ::testing::Test {
 protected:
  // Boots the default platform with only the program above (plus Extra) in the decoders.
  void BootWith(const std::vector<Poke> &extra = {}, uint8_t variant = 1, uint16_t node0DramType = DRAM_TYPE_DDR4) {
    emu::PlatformModel model = PlatformFromFile("default");
    model.platformConfig.csrLayoutVariant = variant;
    model.Node(0)->dramType = node0DramType;
    booted_ = BootAfter(model, [&](emu::Emulator &machine) { ProgramDecoders(machine.Registers(), extra); });
    ASSERT_NE(booted_.table, nullptr);
  }
  static void ProgramDecoders(emu::RegisterFile &regs, const std::vector<Poke> &extra) {
    const std::set<uint32_t> decoders = DecoderCsrs();
    std::vector<emu::CsrKey> programmed;
    for (const auto &[key, value] : regs.Values()) {
      if (decoders.count(key.csr)) programmed.push_back(key);
    }
    for (const emu::CsrKey &key : programmed) regs.Poke(key, 0);
    for (const Poke &p : kSourceRules) {
      regs.Poke({p.node, p.channel, p.csr}, p.value);
      regs.Poke({uint8_t(p.node + 2), p.channel, p.csr}, p.value);
    }
    for (const auto *list : {&kNode0, &kNode2, &extra}) {
      for (const Poke &p : *list) regs.Poke({p.node, p.channel, p.csr}, p.value);
    }
  }
  EFI_STATUS Translate(uint64_t address, DimmLocation &out) { return Forward(booted_.table, address, out); }
  EFI_STATUS Untranslate(const DimmLocation &l, uint64_t &address) { return Reverse(booted_.table, l, address); }

  BootedPlatform booted_;
};

// Address 0x1234D600: list index 0 -> node 0; channel slot (bits 8:7) 0 -> channel 1; channel
// address = address / 4 = 0x48D3580; rank way (bit 13) 1 -> DIMM 1 rank 1; rank address
// 0x2469580 (bits 25 22 18 17 15 12 10 8 7) -> row bits 1 6 9, bank 1, bank group 2,
// column bits 4 5 7 9, chip id 0.
const DimmLocation kNode0Location = {0, 0, 1, 1, 1, 0x242, 0x2B0, 1, 2, 0};
// Address 0x142469580: rule 3 -> node 2; TAD rule 1 -> channel id 3 remapped to 0; channel
// address = address - 5 GB = 0x2469580 = rank address of DIMM 0 rank 0.
const DimmLocation kNode2Location = {1, 0, 0, 0, 0, 0x242, 0x2B0, 1, 2, 0};

TEST_F(FixedDecoderProgram, DecodesHandComputedAddresses) {
  BootWith();
  struct Case {
    uint64_t address;
    DimmLocation location;
  } cases[] = {{0x1234D600, kNode0Location}, {0x1234D63F, kNode0Location}, {0x142469580, kNode2Location}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    DimmLocation found;
    ASSERT_EQ(Translate(c.address, found), EFI_SUCCESS);
    EXPECT_EQ(found, c.location);
    uint64_t back = 0;
    // Node 2's round trip needs the reverse source search to skip the non-DRAM rule, its TAD
    // search to pass over rule 0 (no channel 0) and to undo the channel remap.
    EXPECT_EQ(Untranslate(c.location, back), EFI_SUCCESS);
    EXPECT_EQ(back, c.address & ~0x3Full);
  }
}

TEST_F(FixedDecoderProgram, AddressesNoRuleTakesFailWithWhatWasDecodedSoFar) {
  BootWith();
  DimmLocation none;
  DimmLocation found;
  // Past every DRAM limit: nothing decoded.
  EXPECT_EQ(Translate(0x200000000, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found, none);
  // Rules 1 and 2 cover 4 GB but are disabled or not DRAM: rule 3 sends it to socket 1, whose
  // TAD rule 0 holds only channel 1, which has no rank rules.
  EXPECT_EQ(Translate(0x100000000, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found.socket, 1);
  EXPECT_EQ(found.mc, 0);
  EXPECT_EQ(found.channel, 1);
  EXPECT_EQ(found.dimm, 0xFF);
}

TEST_F(FixedDecoderProgram, NoNodeMeansNoNodeRegisterAccess) {
  BootWith();
  DimmLocation found;
  ASSERT_EQ(Translate(0x1234D600, found), EFI_SUCCESS);
  booted_->Registers().ClearLog();
  ASSERT_EQ(Translate(0x300000000, found), EFI_INVALID_PARAMETER);
  for (const auto &access : booted_->Registers().Log()) {
    EXPECT_LT(access.key.node, RAS_MAX_NODES) << std::hex << access.key.csr;
    EXPECT_EQ(access.key.csr >> 24, 0x01u) << "only the source rules are read";
  }
}

TEST_F(FixedDecoderProgram, ThreeWaySlotIgnoresGranularityAndHash) {
  for (uint32_t mode : {0x000000u, 0x200000u, 0x400000u, 0x600000u}) {
    SCOPED_TRACE(mode);
    // Rule 0 sends everything to node 0, three channel ways with ids 2, 0, 3.
    BootWith({{0, 0, CSR_SAD_INTERLEAVE_LIST(0), 0},
              {0, kNode, CSR_TAD_RULE(0), 0x0003F232},
              {0, 0, CSR_CH_DECODE_MODE, mode}});
    // 0x1000000 >> 6 = 0x40000, which is 1 mod 3.
    const uint8_t expected[] = {0, 3, 2, 0, 3, 2};
    for (int i = 0; i < 6; i++) {
      DimmLocation found;
      Translate(0x1000000 + 0x40 * i, found);
      EXPECT_EQ(found.channel, expected[i]) << i;
    }
  }
}

TEST_F(FixedDecoderProgram, LowSixOrSevenBitsPassThrough) {
  // Two channel ways, both channel 1: address bit 6 is either a channel bit (64-byte
  // granularity, dropped) or passes into the channel address (128-byte), where it is column
  // bit 3 of the DIMM.
  struct Case {
    uint32_t mode;
    uint32_t columnDelta;
  } cases[] = {{0x000000, 0}, {0x400000, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    BootWith({{0, 0, CSR_SAD_INTERLEAVE_LIST(0), 0},
              {0, kNode, CSR_TAD_RULE(0), 0x0003F105},
              {0, 0, CSR_CH_DECODE_MODE, c.mode}});
    DimmLocation plain, odd;
    ASSERT_EQ(Translate(0x1234D600, plain), EFI_SUCCESS);
    ASSERT_EQ(Translate(0x1234D640, odd), EFI_SUCCESS);
    EXPECT_EQ(odd.column, plain.column + c.columnDelta);
    EXPECT_EQ(odd.row, plain.row);
  }
}

TEST_F(FixedDecoderProgram, RankInterleaveFieldsAreReadAtTheLayoutsWidth) {
  // 0x9234D600: channel address 0x248D3580, above 512 MB; rank way 1.
  struct Case {
    const char *name;
    uint8_t variant;
    uint32_t rule, entry;
    EFI_STATUS status;
    uint8_t dimm, rank;
  } cases[] = {
      // Limit 0x1000 only in the wide field: the narrow one reads 0 and nothing matches.
      {"wide limit, narrow layout", 1, 0x90002000, 0x00050000, EFI_INVALID_PARAMETER, 0xFF, 0xFF},
      {"wide limit, wide layout", 2, 0x90002000, 0x00500000, EFI_SUCCESS, 1, 1},
      // Entry bit 16: offset bit 14 of the wide field (past the rank address), rank target bit 0
      // of the narrow one.
      {"bit 16, wide layout", 2, 0x90002000, 0x00510000, EFI_INVALID_PARAMETER, 1, 1},
      {"bit 16, narrow layout", 1, 0x90000FFE, 0x00010000, EFI_SUCCESS, 0, 1},
      {"rank target 10", 1, 0x90000FFE, 0x000A0000, EFI_INVALID_PARAMETER, 0xFF, 0xFF},
      {"rank target 11, wide", 2, 0x90002000, 0x00B00000, EFI_INVALID_PARAMETER, 0xFF, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BootWith({{0, 1, CSR_RIR_RULE(0), c.rule}, {0, 1, CSR_RIR_ENTRY(0, 1), c.entry}}, c.variant);
    DimmLocation found;
    EXPECT_EQ(Translate(0x9234D600, found), c.status);
    EXPECT_EQ(found.dimm, c.dimm);
    EXPECT_EQ(found.rank, c.rank);
  }
}

TEST_F(FixedDecoderProgram, OffsetsLargerThanTheAddressFail) {
  // A channel offset of 64 MB under a 16 MB address, and a rank offset of 64 MB under a 4 MB
  // channel address, would wrap; both stages refuse.
  BootWith({{0, 1, CSR_TAD_CHANNEL_OFFSET(0), 1u << 6}});
  DimmLocation found;
  EXPECT_EQ(Translate(0x1000000, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found.channel, 1);
  EXPECT_EQ(found.dimm, 0xFF);

  BootWith({{0, 1, CSR_RIR_ENTRY(0, 0), 1u << 2}});
  EXPECT_EQ(Translate(0x1000000, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found.dimm, 0);
  EXPECT_EQ(found.row, 0xFFFFFFFFu);
}

TEST_F(FixedDecoderProgram, NonDdr4NodeHasNoBankGroupOrChipId) {
  BootWith({}, 1, 11);
  DimmLocation found;
  ASSERT_EQ(Translate(0x1234D600, found), EFI_SUCCESS);
  EXPECT_EQ(found.bankGroup, 0xFF);
  EXPECT_EQ(found.chipId, 0xFF);
  // The non-DDR4 maps of the same rank address: row bits 1 7 10 (address bits 15 22 25), bank
  // bits 1 2 (17 18), column as before.
  EXPECT_EQ(found.bank, 0b110);
  EXPECT_EQ(found.row, 0x0482u);
  EXPECT_EQ(found.column, 0x2B0u);
  uint64_t back = 0;
  EXPECT_EQ(Untranslate(found, back), EFI_SUCCESS);
  EXPECT_EQ(back, 0x1234D600u);
}

TEST_F(FixedDecoderProgram, ReverseNeverLandsInTheHoleBelow4Gb) {
  // Memory below 4 GB ends at 64 MB: the node 0 candidate lies in the hole and fits no rule.
  BootWith({{0, 0, CSR_LOW_MEMORY_TOP, 0}});
  uint64_t address = 0;
  EXPECT_EQ(Untranslate(kNode0Location, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, ~0ull);
}

TEST_F(FixedDecoderProgram, UnreachableLocationReturnsTheCandidate) {
  BootWith();
  // Column bit 0 sits on rank-address bit 3, below the 64-byte line.
  DimmLocation odd = kNode0Location;
  odd.column |= 1;
  uint64_t address = 0;
  EXPECT_EQ(Untranslate(odd, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, 0x1234D608u);
  // A bank the DDR4 map cannot hold (bit 2).
  DimmLocation bank = kNode0Location;
  bank.bank = 5;
  EXPECT_EQ(Untranslate(bank, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, 0x1234D600u);
}

TEST_F(FixedDecoderProgram, ReverseMissesFailWithAllOnes) {
  BootWith();
  uint64_t address = 0;
  // No rank interleave entry holds DIMM 0 rank 1 on node 0 channel 1.
  DimmLocation missing = kNode0Location;
  missing.dimm = 0;
  EXPECT_EQ(Untranslate(missing, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, ~0ull);
  // No DIMM in slot 2.
  missing.dimm = 2;
  EXPECT_EQ(Untranslate(missing, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, ~0ull);
}

TEST_F(FixedDecoderProgram, TwelveRowBitsOrThirteenWithElevenColumnBitsAreUnsupported) {
  // 12 row bits; 13 row bits with 11 column bits.
  for (uint32_t mtr : {0x4000u, 0x4005u}) {
    SCOPED_TRACE(mtr);
    BootWith({{0, 1, CSR_DIMM_MTR(1), mtr}});
    DimmLocation found;
    EXPECT_EQ(Translate(0x1234D600, found), EFI_UNSUPPORTED);
    uint64_t address = 0;
    EXPECT_EQ(Untranslate(kNode0Location, address), EFI_UNSUPPORTED);
    EXPECT_EQ(address, ~0ull);
  }
}

TEST_F(FixedDecoderProgram, GeometriesOutsideTheMapsFail) {
  // DDR4 has no column bit above 9 and high-row maps only for Bit1 + ColBits - 10 of 0 or 1.
  struct Case {
    const char *name;
    uint32_t mtr, mcMode;
  } cases[] = {{"19 row bits", 0x401C, 0},
               {"DDR4 chip id at 13 row bits", 0x4004, 0},
               {"DDR4 11 column bits", 0x4009, 0},
               {"DDR4 high rows past the table", 0x4009, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BootWith({{0, 1, CSR_DIMM_MTR(1), c.mtr}, {0, kNode, CSR_MC_MODE, c.mcMode}});
    DimmLocation found;
    EXPECT_EQ(Translate(0x1234D600, found), EFI_INVALID_PARAMETER);
    EXPECT_EQ(found.dimm, 1);
    EXPECT_EQ(found.row, 0xFFFFFFFFu);
    uint64_t address = 0;
    EXPECT_EQ(Untranslate(kNode0Location, address), EFI_INVALID_PARAMETER);
    EXPECT_EQ(address, ~0ull);
  }
}

TEST_F(FixedDecoderProgram, BadArgumentsAreRefusedBeforeAnyAccess) {
  BootWith();
  struct Case {
    uint8_t socket, mc, channel, dimm, rank;
  } cases[] = {{4, 0, 1, 1, 1}, {0, 2, 1, 1, 1}, {0, 0, 4, 1, 1}, {0, 0, 1, 3, 1}, {0, 0, 1, 1, 4}};
  for (const Case &c : cases) {
    DimmLocation l = kNode0Location;
    l.socket = c.socket, l.mc = c.mc, l.channel = c.channel, l.dimm = c.dimm, l.rank = c.rank;
    uint64_t reads = booted_->Registers().TotalReads();
    uint64_t address = 0;
    EXPECT_EQ(Untranslate(l, address), EFI_INVALID_PARAMETER);
    EXPECT_EQ(address, ~0ull);
    EXPECT_EQ(booted_->Registers().TotalReads(), reads);
  }
  EXPECT_EQ(booted_.table->TranslateDimmAddress(0, 0, 1, 1, 1, 0x242, 0x2B0, 1, 2, 0, nullptr), EFI_INVALID_PARAMETER);
  UINT8 b = 0;
  UINT32 w = 0;
  EXPECT_EQ(booted_.table->TranslateSystemAddress(0x1234D600, &b, &b, &b, &b, &b, &w, &w, &b, &b, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(booted_.table->TranslateSystemAddress(0x1234D600, nullptr, &b, &b, &b, &b, &w, &w, &b, &b, &b),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace orvik::test
