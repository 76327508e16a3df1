// The request commands of software SMIs 0xF1 and 0xF2, as code outside SMM sees them.
#include <gtest/gtest.h>

#include "driver/mailbox/ChannelSampling.h"
#include "driver/mailbox/MailboxDispatch.h"
#include "driver/platform/RasRegisters.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

using orvik::emu::CsrKey;

class MailboxDispatch : public ::testing::Test {
 protected:
  // The BCD seconds 0x03 give the driver its factor 3. The rate and counter tests have that 3 in
  // their expected numbers, so a change here must be made there too.
  void SetUp() override { ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x03), EFI_SUCCESS); }
  MailboxRig Rig;
};

// An entry equal to the count is still served, so 3 of 3 passes and 4 of 3 gives code 6. Index 35
// is a second limit that a larger count does not lift: 35 of 40 passes, 36 of 40 does not.
TEST_F(MailboxDispatch, EntryIndexUpToEntryCountIsServed) {
  Rig.SetEntryCount(3);
  Rig.area->area->EntryState[3] = 1;
  struct Case {
    uint16_t count;
    uint16_t entry;
    uint8_t code;
  };
  for (const Case &c :
       {Case{3, 3, 0}, Case{3, 4, 6}, Case{0, 0, 0}, Case{40, 35, 0}, Case{40, 36, 6}, Case{0xFFFF, 0xFFFF, 6}}) {
    Rig.SetEntryCount(c.count);
    // 0x77 is a marker: a served request replaces it with the entry's state, a refused one returns
    // it untouched. The handler status is success both ways, so the refusal shows in the result
    // code.
    EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_GET_STATE, c.entry, 0x77), EFI_SUCCESS);
    EXPECT_EQ(Rig.ResultCode(), c.code) << c.entry << " of " << c.count;
    EXPECT_EQ(Rig.Req().Status & 1, 0) << c.entry;
    if (c.code == 0) EXPECT_EQ(Rig.Req().Value, Rig.area->area->EntryState[c.entry]);
    if (c.code != 0) EXPECT_EQ(Rig.Req().Value, 0x77);
  }
}

TEST_F(MailboxDispatch, SetStateFollowsValueAndCurrentState) {
  struct Case {
    uint8_t value;
    uint8_t before;
    uint8_t after;
    uint8_t valueOut;
    uint8_t code;
    uint8_t inProgress;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
      {1, 0, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0},        // already on: reports the state
      {1, 7, 7, 7, 0, 0},                            // any non-zero state is reported as it is
      {0, 7, 7, 0, 0, 1},                            // an unknown state is left, the request stays open
      {2, 0, 0, 2, 1, 0}, {0xFF, 1, 1, 0xFF, 1, 0},  // not a state: unrecognised
  };
  for (const Case &c : cases) {
    Rig.area->area->EntryState[2] = c.before;
    // The status argument defaults to 0x01, so bit 0 is set before the handler runs. An inProgress
    // of 1 therefore means the bit was left set, as for value 0 on state 7.
    Rig.Request(MAILBOX_COMMAND_SET_STATE, 2, c.value);
    EXPECT_EQ(Rig.area->area->EntryState[2], c.after) << int(c.value) << " on " << int(c.before);
    EXPECT_EQ(Rig.Req().Value, c.valueOut) << int(c.value) << " on " << int(c.before);
    EXPECT_EQ(Rig.ResultCode(), c.code) << int(c.value) << " on " << int(c.before);
    EXPECT_EQ(Rig.Req().Status & 1, c.inProgress) << int(c.value) << " on " << int(c.before);
  }
}

TEST_F(MailboxDispatch, EarlierResultCodeNeverMarksALaterSuccessAndCallerBitsStay) {
  // Bits [2:1] are the caller's; a code 6 left from an earlier request is cleared.
  Rig.Request(MAILBOX_COMMAND_GET_STATE, 1, 0, static_cast<uint8_t>((6 << 3) | 0x07));
  // 0x37 went in: code 6, both caller bits and bit 0. Success leaves 0x06, the caller bits alone.
  EXPECT_EQ(Rig.Req().Status, 0x06);
  Rig.Request(9, 1, 0, 0x03);
  EXPECT_EQ(Rig.Req().Status, static_cast<uint8_t>((1 << 3) | 0x02));  // unknown command
  Rig.Request(MAILBOX_COMMAND_GET_STATE, 1, 0, 0xFF, 0xF2);            // 0xF2 is the same service
  EXPECT_EQ(Rig.Req().Status, 0x06);
}

TEST_F(MailboxDispatch, RateIsTheFactorTimesTheSampleOrTheRecordElseAllOnes) {
  // The clock reads 3 seconds at boot: the factor is 3.
  Rig.Write64(offsetof(RAS_SHARED_AREA, ChannelSample) + (0 * 4 + 1) * 8, 0x123456789ull);
  Rig.Write64(offsetof(RAS_SHARED_AREA, ChannelSample) + (0 * 4 + 2) * 8, 0);
  orvik::emu::SetRate(*Rig.area, 1, 0x60000000u);  // x3 overflows 32 bits
  orvik::emu::SetRate(*Rig.area, 2, 0);
  orvik::emu::SetDescriptor(*Rig.area, 5, false, 0x100000);
  struct Case {
    const char *what;
    uint16_t entry;
    uint8_t selector;
    uint64_t rate;
  };
  const Case cases[] = {
      {"sample", 1, 1, 0x369D0369Bull},  // 3 x 0x123456789
      {"zero sample", 2, 1, MAILBOX_ALL_ONES},
      {"record, 32-bit product", 1, 0, 0x20000000},  // 3 x 0x60000000 = 0x120000000
      {"zero record", 2, 0, MAILBOX_ALL_ONES},
      {"record", 3, 0, 3009},  // 3 x 1003
      {"selector 2", 1, 2, MAILBOX_ALL_ONES},
      {"invalid descriptor", 5, 0, MAILBOX_ALL_ONES},
      {"invalid descriptor, sample", 5, 1, MAILBOX_ALL_ONES},
  };
  for (const Case &c : cases) {
    Rig.Write64(offsetof(RAS_SHARED_AREA, RateResult), 0x5555);
    Rig.Request(MAILBOX_COMMAND_RATE, c.entry, c.selector, 0x01);
    EXPECT_EQ(Rig.RateResult(), c.rate) << c.what;
    EXPECT_EQ(Rig.Req().Status, 0x01) << c.what;  // the rate leaves bit 0 as it was
  }
}

TEST_F(MailboxDispatch, RateOfABadLocationOrDescriptorIsAllOnes) {
  struct Case {
    const char *what;
    uint8_t node;
    uint8_t channel;
    uint16_t descriptor;
    uint8_t selector;
  };
  // The first three cases use a good descriptor and the last two a good location, so a single
  // fault explains each answer.
  const Case cases[] = {
      {"node above 7", 9, 0, 1, 1},         {"node not enabled", 1, 0, 1, 1},        {"channel above 3", 0, 4, 1, 1},
      {"descriptor above 35", 0, 0, 36, 0}, {"descriptor far out", 0, 0, 0xFFFF, 1},
  };
  for (const Case &c : cases) {
    Rig.SetEntry(6, c.node, c.channel, c.descriptor);
    Rig.Write64(offsetof(RAS_SHARED_AREA, RateResult), 0x5555);
    Rig.Request(MAILBOX_COMMAND_RATE, 6, c.selector);
    EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << c.what;
  }
}

class MailboxCounter : public MailboxDispatch {
 protected:
  // Entry 1: node 0, socket channel 1, descriptor 1. Its counter is scripted per test.
  void Script(std::vector<uint32_t> readings) { orvik::emu::ScriptChannelCounter(*Rig.emu, 0, 1, std::move(readings)); }
};

// With the clock factor 3 a reading r counts r x 75 / 1634, and one wrap adds 2^32 x 75 / 1634
// = 322122547200 / 1634 = 197137421.
TEST_F(MailboxCounter, UnchangedCounterGivesTheSameResultAndAWrapAddsOneFullStep) {
  Script({0x80000000u, 0x80000000u, 0x00000100u, 0x00000200u});
  const uint64_t expected[] = {
      98568710,        // 2147483648 x 75 = 161061273600, / 1634
      98568710,        // unchanged
      197137421 + 11,  // wrapped; 256 x 75 = 19200, / 1634
      197137421 + 23,  // 512 x 75 = 38400, / 1634
  };
  for (uint64_t want : expected) {
    ASSERT_EQ(Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0, 0x01), EFI_SUCCESS);
    EXPECT_EQ(Rig.CounterResult(), want);
    EXPECT_EQ(Rig.Req().Status & 1, 1);  // the counter leaves bit 0 as it was
  }
  EXPECT_EQ(Rig.area->area->LastLocation, 0x10);  // node 0, channel 1
  EXPECT_EQ(Rig.area->area->LastEntry, 1);
}

TEST_F(MailboxCounter, EngineChannelIsReported) {
  const uint8_t channel = Rig.TranslatedChannel(Rig.DescriptorAddress(1));
  Script({500, 500});
  Rig.emu->Registers().Poke(CsrKey{0, 0xFF, CSR_ENGINE_POSITION_HIGH}, static_cast<uint32_t>(channel) << 10);
  Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0);
  EXPECT_EQ(Rig.ResultCode(), 16);
  EXPECT_EQ(Rig.CounterResult(), 22u);  // 500 x 75 = 37500, / 1634
  Rig.emu->Registers().Poke(CsrKey{0, 0xFF, CSR_ENGINE_POSITION_HIGH}, static_cast<uint32_t>((channel + 1) & 3) << 10);
  Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0);
  EXPECT_EQ(Rig.ResultCode(), 0);
}

TEST_F(MailboxCounter, FailuresLeaveTheCounterResult) {
  struct Case {
    const char *what;
    uint8_t node;
    uint8_t channel;
    uint16_t descriptor;
    uint64_t address;  // of descriptor 6
    uint8_t code;
    uint64_t result;  // 0: unchanged
    bool statusOk;
  };
  const uint64_t unmapped = 0xFFFF000000000000ull;
  // Two kinds of failure: without a translated address the handler returns an error with code 5
  // and leaves the result alone; a refused location returns success with code 1 and writes all
  // ones.
  const Case cases[] = {
      {"address does not translate", 0, 1, 6, unmapped, 5, 0, false},
      {"descriptor above 35", 0, 1, 36, 0x100000, 5, 0, false},
      {"channel above 3", 0, 4, 6, 0x100000, 1, MAILBOX_ALL_ONES, true},
      {"node not enabled", 1, 1, 6, 0x100000, 1, MAILBOX_ALL_ONES, true},
      {"node above 7", 8, 1, 6, 0x100000, 1, MAILBOX_ALL_ONES, true},
  };
  for (const Case &c : cases) {
    Rig.SetEntry(6, c.node, c.channel, c.descriptor);
    orvik::emu::SetDescriptor(*Rig.area, 6, true, c.address);
    Rig.Write64(offsetof(RAS_SHARED_AREA, CounterResult), 0x1234);
    Rig.area->area->LastEntry = 0xBEEF;
    const uint64_t sampleReads = Rig.emu->Registers().ReadsOfCsr(CHANNEL_COUNTER_CSR[0][1]) +
                                 Rig.emu->Registers().ReadsOfCsr(CSR_ENGINE_POSITION_HIGH);
    EFI_STATUS status = Rig.Request(MAILBOX_COMMAND_COUNTER, 6, 0, 0x01);
    EXPECT_EQ(!EFI_ERROR(status), c.statusOk) << c.what;
    EXPECT_EQ(Rig.ResultCode(), c.code) << c.what;
    EXPECT_EQ(Rig.CounterResult(), c.result ? c.result : 0x1234) << c.what;
    EXPECT_EQ(Rig.area->area->LastEntry, 0xBEEF) << c.what;
    EXPECT_EQ(Rig.Req().Status & 1, 1) << c.what;
    // A location that is refused never reaches the registers.
    EXPECT_EQ(Rig.emu->Registers().ReadsOfCsr(CHANNEL_COUNTER_CSR[0][1]) +
                  Rig.emu->Registers().ReadsOfCsr(CSR_ENGINE_POSITION_HIGH),
              sampleReads)
        << c.what;
  }
}

}  // namespace
}  // namespace orvik::mailboxtest
