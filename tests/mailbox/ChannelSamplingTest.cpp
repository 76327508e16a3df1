// The one-time channel measurement as it runs at boot (or when the shared area comes late):
// the clock factor, the counter readings, the gate and the cache flush.
#include <gtest/gtest.h>

#include "driver/mailbox/ChannelSampling.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

using orvik::emu::CsrKey;

// Boots once for each BCD value of the clock's seconds and reads the factor back indirectly: with
// a rate of 1000 the answer is factor x 1000. 0x59 must decode to 59, not to 89, so the answer is
// 59000. Zero seconds must give 1, because a factor of 0 would turn every rate into 0.
TEST(MailboxSampling, ClockSecondsBecomeTheRateFactor) {
  // The factor shows through the rate command: selector 0 gives factor x the entry's rate.
  struct Case {
    uint8_t bcd;
    uint64_t factor;
  };
  for (const Case &c : {Case{0x00, 1}, Case{0x59, 59}, Case{0x07, 7}, Case{0x30, 30}}) {
    MailboxRig rig;
    ASSERT_EQ(rig.Boot(MailboxPlatform(), c.bcd), EFI_SUCCESS);
    orvik::emu::SetRate(*rig.area, 1, 1000);
    rig.Request(MAILBOX_COMMAND_RATE, 1, 0);
    EXPECT_EQ(rig.RateResult(), c.factor * 1000) << "BCD 0x" << std::hex << int(c.bcd);
  }
}

// Boots with the CMOS index at 0x8B, which is register 0x0B with bit 7 set. On port 0x70 that bit
// disables NMIs, so selecting the seconds register must write 0x80; a plain 0x00 would enable NMIs
// again during boot.
TEST(MailboxSampling, SecondsAreReadWithTheNmiBitKept) {
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform(), 0x12, [](Emulator &e) { e.Io().SetCmosIndex(0x8B); }), EFI_SUCCESS);
  // The check in the loop runs only for index writes, so a log without one would pass unnoticed if
  // this flag were not tested at the end.
  bool sawIndexWrite = false;
  for (const auto &access : rig.emu->Io().Log()) {
    if (access.write && access.port == 0x70) {
      EXPECT_EQ(access.value, 0x80);  // register 0, NMI still disabled
      sawIndexWrite = true;
    }
  }
  EXPECT_TRUE(sawIndexWrite);
}

TEST(MailboxSampling, ReadingsBecomeScaledSamples) {
  struct Case {
    uint8_t channel;
    uint32_t first;
    uint32_t second;
    uint64_t sample;
  };
  const Case cases[] = {
      {0, 100, 1734, 100},
      {1, 42, 42, 262849895},  // unmoved: a full wrap, 4294967295 x 100 / 1634
      {2, 0xFFFFFFF0u, 5, 1},
  };
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform(), 0x01,
                     [&](Emulator &e) {
                       for (const Case &c : cases)
                         orvik::emu::ScriptChannelCounter(e, 0, c.channel, {c.first, c.second});
                       orvik::emu::SetChannelCounter(e, 0, 3, 0, 6536);  // 1634 counts in 250 ms
                     }),
            EFI_SUCCESS);
  for (const Case &c : cases) EXPECT_EQ(rig.Sample(0, c.channel), c.sample) << "channel " << int(c.channel);
  EXPECT_EQ(rig.Sample(0, 3), 100u);
  EXPECT_EQ(rig.Sample(1, 0), 0u);  // node 1 is not there
}

// The setting decides whether the gate is moved, not whether the channels are measured. The value
// 2 is tried beside 0 to show that being nonzero is not enough to enable it.
TEST(MailboxSampling, GateClosesForTheMeasurementOnlyWhenSamplingIsEnabled) {
  for (uint8_t enable : {uint8_t{1}, uint8_t{0}, uint8_t{2}}) {
    PlatformModel model = MailboxPlatform();
    model.setup.channelSamplingEnable = enable;
    MailboxRig rig;
    ASSERT_EQ(rig.Boot(std::move(model)), EFI_SUCCESS);
    auto &registers = rig.emu->Registers();
    if (enable != 1) {
      EXPECT_EQ(registers.WritesToCsr(CSR_CHANNEL_SAMPLE_GATE), 0u) << "enable " << int(enable);
      EXPECT_NE(rig.Sample(0, 0), 0u);  // measured all the same
      continue;
    }
    // Nodes 0 and 2, four channels each: closed, then opened again.
    EXPECT_EQ(registers.WritesToCsr(CSR_CHANNEL_SAMPLE_GATE), 16u);
    // The gate must end up open on each channel. The mask leaves the register's other bits out of
    // the comparison.
    for (uint8_t node : {uint8_t{0}, uint8_t{2}}) {
      for (uint8_t channel = 0; channel < 4; channel++) {
        EXPECT_EQ(registers.Peek(CsrKey{node, channel, CSR_CHANNEL_SAMPLE_GATE}) & CHANNEL_SAMPLE_GATE_OPEN,
                  CHANNEL_SAMPLE_GATE_OPEN);
      }
    }
    // Two writes per channel would also fit opening first and closing last, so the log of one
    // channel is filtered to prove the order.
    std::vector<uint32_t> gateWrites;
    for (const auto &access : registers.Log()) {
      if (access.kind == orvik::emu::RegisterFile::AccessKind::Write && access.key.csr == CSR_CHANNEL_SAMPLE_GATE &&
          access.key.node == 0 && access.key.channel == 0) {
        gateWrites.push_back(access.value & CHANNEL_SAMPLE_GATE_OPEN);
      }
    }
    EXPECT_EQ(gateWrites, (std::vector<uint32_t>{0, CHANNEL_SAMPLE_GATE_OPEN}));
  }
}

TEST(MailboxSampling, EachControllerSamplesItsOwnRowAndSocketChannels) {
  // Two controllers per socket: the odd node holds socket channels 2 and 3 of row 1, and its
  // gates are those of socket channels 2 and 3.
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform("four-socket-split")), EFI_SUCCESS);
  auto &registers = rig.emu->Registers();
  const auto *odd = rig.emu->Model().Node(1);
  ASSERT_NE(odd, nullptr);
  ASSERT_EQ(odd->controllerMode, 2);
  for (uint8_t channel = 0; channel < 4; channel++) {
    bool oddOwns = channel >= 2;
    EXPECT_EQ(registers.Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[1][channel]}), oddOwns ? 2u : 0u) << channel;
    EXPECT_EQ(registers.Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[0][channel]}), oddOwns ? 0u : 2u) << channel;
    EXPECT_EQ(rig.Sample(1, channel) != 0, oddOwns) << channel;
    EXPECT_EQ(rig.Sample(0, channel) != 0, !oddOwns) << channel;
  }
  // The gate of each sampled channel is addressed by socket channel: closed, then open again;
  // the gates of the socket channels the other controller owns are never touched.
  for (uint8_t node : {uint8_t{0}, uint8_t{1}}) {
    for (uint8_t channel = 0; channel < 4; channel++) {
      bool owns = (node == 1) == (channel >= 2);
      CsrKey gate{node, channel, CSR_CHANNEL_SAMPLE_GATE};
      EXPECT_EQ(registers.Writes(gate), owns ? 2u : 0u) << int(node) << "/" << int(channel);
      EXPECT_EQ(registers.Peek(gate) & CHANNEL_SAMPLE_GATE_OPEN, owns ? CHANNEL_SAMPLE_GATE_OPEN : 0u)
          << int(node) << "/" << int(channel);
    }
  }

  // One controller per socket: node 0 reads row 0 for all four socket channels.
  MailboxRig one;
  ASSERT_EQ(one.Boot(MailboxPlatform()), EFI_SUCCESS);
  for (uint8_t channel = 0; channel < 4; channel++) {
    EXPECT_EQ(one.emu->Registers().Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[0][channel]}), 2u);
    EXPECT_EQ(one.emu->Registers().Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[1][channel]}), 0u);
  }
}

// The table is filled with 0xA5 before it is sampled, so an entry that is skipped instead of
// cleared would not read 0. The 32 * 8 bytes are 8 nodes of 4 channels with 8-byte samples.
TEST(MailboxSampling, StaleSamplesAreClearedAndNothingIsWrittenPastTheTable) {
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform("four-socket-split"), 0x01,
                     [](Emulator &e) {
                       auto *b = orvik::emu::FindSharedArea(e);
                       std::memset(reinterpret_cast<uint8_t *>(b->area) + offsetof(RAS_SHARED_AREA, ChannelSample),
                                   0xA5, 32 * 8);
                     }),
            EFI_SUCCESS);
  // Split nodes own two socket channels each; the other two entries of each node are 0.
  for (uint8_t node = 0; node < 8; node++) {
    for (uint8_t channel = 0; channel < 4; channel++) {
      // Even nodes own socket channels 0 and 1, odd nodes 2 and 3. Node 5 channel 1 must therefore
      // be 0, and so must all four entries of a node that is absent or disabled.
      bool owned = (node & 1) ? channel >= 2 : channel < 2;
      bool enabled = rig.emu->Model().Node(node) != nullptr && rig.emu->Model().Node(node)->enabled;
      if (!(owned && enabled)) EXPECT_EQ(rig.Sample(node, channel), 0u) << int(node) << "/" << int(channel);
    }
  }
  // This pointer lies in the same area, so a table write that ran over it would change it.
  uint64_t commandBlock = rig.Read64(offsetof(RAS_SHARED_AREA, CommandBlock));
  EXPECT_EQ(commandBlock, reinterpret_cast<uint64_t>(rig.area->commandBlock));
}

TEST(MailboxSampling, CachesAreFlushedOnEveryProcessorBeforeMeasuring) {
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform()), EFI_SUCCESS);
  auto &cpus = rig.emu->Cpus();
  // The total alone could hide one processor flushed twice and another missed, so the loop below
  // also requires exactly one flush on each.
  EXPECT_EQ(cpus.CacheFlushCount(), cpus.Count());
  for (UINTN cpu = 0; cpu < cpus.Count(); cpu++) EXPECT_EQ(cpus.CacheFlushCount(cpu), 1u) << cpu;
  for (const auto &run : cpus.Runs()) EXPECT_EQ(run.path, orvik::emu::Processors::Path::Smm);
  // 2 ms settle and 250 ms for each of the two enabled nodes.
  EXPECT_GE(rig.emu->Clock().StalledMicroseconds(), 2000u + 2 * 250000u);
}

// Covers both sides of the late installation. Before it, boot succeeds, but nothing is sampled or
// flushed and requests are refused. After it, the same measurement runs, with the flush going
// through MP services instead of the SMM path used at boot.
TEST(MailboxSampling, LateSharedAreaIsSampledFromItsInstallationNotice) {
  PlatformModel model = MailboxPlatform();
  model.mailbox.install = orvik::emu::SharedAreaInstall::Late;
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(std::move(model)), EFI_SUCCESS);  // not there yet: not a failure
  ASSERT_NE(rig.area, nullptr);
  EXPECT_EQ(rig.Sample(0, 0), 0u);
  EXPECT_EQ(rig.emu->Cpus().CacheFlushCount(), 0u);
  EXPECT_EQ(rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_NOT_READY);  // no area known yet

  // Installing the protocol is itself the trigger: no other call stands between it and the nonzero
  // sample.
  ASSERT_EQ(orvik::emu::InstallSharedAreaProtocol(*rig.emu), EFI_SUCCESS);
  EXPECT_NE(rig.Sample(0, 0), 0u);
  EXPECT_EQ(rig.emu->Cpus().CacheFlushCount(), rig.emu->Cpus().Count());
  // An empty list would let the loop below pass without checking a path.
  ASSERT_FALSE(rig.emu->Cpus().Runs().empty());
  for (const auto &run : rig.emu->Cpus().Runs()) EXPECT_EQ(run.path, orvik::emu::Processors::Path::MpServices);
  EXPECT_EQ(rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_SUCCESS);
}

}  // namespace
}  // namespace orvik::mailboxtest
