// The pure arithmetic of the channel measurement and the counter accumulators.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/mailbox/ChannelSampling.h"
#include "driver/mailbox/CounterAccumulator.h"

namespace {

struct BcdCase {
  uint8_t bcd;
  uint8_t factor;
};

TEST(MailboxSampleFactor, BcdSecondsBecomeBinaryAndNeverZero) {
  const BcdCase cases[] = {{0x00, 1}, {0x01, 1}, {0x09, 9}, {0x10, 10}, {0x37, 37}, {0x59, 59}};
  for (const auto &testCase : cases) {
    EXPECT_EQ(SampleFactorFromBcd(testCase.bcd), testCase.factor) << "BCD 0x" << std::hex << int(testCase.bcd);
  }
}

struct SampleCase {
  uint32_t first;
  uint32_t second;
  uint64_t sample;
};

TEST(MailboxChannelSample, ElapsedCountScaledBy100Over1634) {
  const SampleCase cases[] = {
      {100, 1734, 100},     // plain difference: 1634 x 100 / 1634
      {7, 7, 262849895},    // unmoved counts as a full wrap: 4294967295 x 100 / 1634
      {0xFFFFFFF0u, 5, 1},  // wrapped: 0xFFFFFFFF - 0xFFFFFFF0 + 5 = 20 counts, 2000 / 1634
      {0, 0xFFFFFFFFu, 262849895},
      {1734, 100, 262849795},  // 4294967295 - 1734 + 100 = 4294965661 counts
  };
  for (const auto &testCase : cases) {
    EXPECT_EQ(ScaleChannelSample(testCase.first, testCase.second), testCase.sample)
        << testCase.first << " then " << testCase.second;
  }
}

TEST(MailboxCounterAccumulator, UnchangedReadingKeepsTotalAndWrapAddsOneFullStep) {
  const uint8_t factor = 59;
  const uint64_t full = CounterFullStep(factor);
  EXPECT_EQ(full, 3877035961u);  // 59 x 2^32 = 253403070464, x 25 / 1634
  COUNTER_ACCUMULATOR accumulator = {};
  const uint64_t high = ScaleCounterReading(0xF0000000u, factor);
  const uint64_t low = ScaleCounterReading(0x00001000u, factor);
  EXPECT_EQ(high, 3634721214u);  // 4026531840 x 59 x 25 = 5939134464000, / 1634
  EXPECT_EQ(low, 3697u);         // 4096 x 1475 = 6041600, / 1634
  EXPECT_EQ(AdvanceCounterAccumulator(&accumulator, high, full), high);
  EXPECT_EQ(AdvanceCounterAccumulator(&accumulator, high, full), high);
  EXPECT_EQ(AdvanceCounterAccumulator(&accumulator, low, full), full + low);
  EXPECT_EQ(accumulator.Wraps, 1u);
}

TEST(MailboxCounterAccumulator, BackwardsTotalIsRebasedOnThePreviousOne) {
  // A previous total above what the registers now give (for example after the entry was
  // moved to another channel) must not make the reported counter fall.
  struct Case {
    COUNTER_ACCUMULATOR before;
    uint64_t current;
    uint64_t total;
    COUNTER_ACCUMULATOR after;
  };
  const uint64_t full = CounterFullStep(1);
  const Case cases[] = {
      // Cur >= Last: D = 100, T = 5100 > Cur: carry T - Cur.
      {{1000, 0, 0, 0, 5000}, 1100, 5100, {1100, 0, 0, 4000, 5100}},
      // Cur > T: base Cur - T (Total 600 - 550 = 50 < 100, D = 100, T = 200).
      {{500, 0, 550, 0, 100}, 600, 200, {600, 0, 400, 0, 200}},
      // Cur above T through a large base already held: Total = Cur + 0 - 900 < Previous.
      {{100, 0, 900, 0, 200}, 1000, 1100, {1000, 0, 0, 100, 1100}},
  };
  for (const auto &c : cases) {
    COUNTER_ACCUMULATOR accumulator = c.before;
    EXPECT_EQ(AdvanceCounterAccumulator(&accumulator, c.current, full), c.total);
    EXPECT_EQ(accumulator.Last, c.after.Last);
    EXPECT_EQ(accumulator.Wraps, c.after.Wraps);
    EXPECT_EQ(accumulator.Base, c.after.Base);
    EXPECT_EQ(accumulator.Carry, c.after.Carry);
    EXPECT_EQ(accumulator.Previous, c.after.Previous);
  }
}

TEST(MailboxCounterAccumulator, WrapDuringCorrectionUsesTheFullWidthDistance) {
  // Previous above the total with a reading below the last one: D = 0xFFFFFFFF - Last + Cur.
  COUNTER_ACCUMULATOR accumulator = {300, 0, 0, 0, 0};
  accumulator.Previous = CounterFullStep(1) * 3;  // far above Wraps x Full + Cur
  const uint64_t previous = accumulator.Previous;
  const uint64_t total = AdvanceCounterAccumulator(&accumulator, 200, CounterFullStep(1));
  EXPECT_EQ(total, previous + 4294967195u);  // 4294967295 - 300 + 200
  EXPECT_EQ(accumulator.Wraps, 0u);
  EXPECT_EQ(accumulator.Carry, total - 200);
  EXPECT_EQ(accumulator.Base, 0u);
}

}  // namespace
