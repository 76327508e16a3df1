// The one-time channel measurement as it runs at boot (or when the shared area comes late):
// the clock factor, the counter readings, the gate and the cache flush.
#include <gtest/gtest.h>

#include "driver/mailbox/ChannelSampling.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

using orvik::emu::CsrKey;

TEST(MailboxSampling, ClockSecondsBecomeTheRateFactor) {
  // The factor shows through the rate command: selector 0 gives factor x the entry's rate.
  struct Case {
    uint8_t bcd;
    uint64_t factor;
  };
  for (const Case &C : {Case{0x00, 1}, Case{0x59, 59}, Case{0x07, 7}, Case{0x30, 30}}) {
    MailboxRig Rig;
    ASSERT_EQ(Rig.Boot(MailboxPlatform(), C.bcd), EFI_SUCCESS);
    orvik::emu::SetRate(*Rig.area, 1, 1000);
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 0);
    EXPECT_EQ(Rig.RateResult(), C.factor * 1000) << "BCD 0x" << std::hex << int(C.bcd);
  }
}

TEST(MailboxSampling, SecondsAreReadWithTheNmiBitKept) {
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x12, [](Emulator &E) { E.Io().SetCmosIndex(0x8B); }), EFI_SUCCESS);
  bool SawIndexWrite = false;
  for (const auto &Access : Rig.emu->Io().Log()) {
    if (Access.write && Access.port == 0x70) {
      EXPECT_EQ(Access.value, 0x80);  // register 0, NMI still disabled
      SawIndexWrite = true;
    }
  }
  EXPECT_TRUE(SawIndexWrite);
}

TEST(MailboxSampling, ReadingsBecomeScaledSamples) {
  struct Case {
    uint8_t channel;
    uint32_t first;
    uint32_t second;
    uint64_t sample;
  };
  const Case Cases[] = {
      {0, 100, 1734, 100},
      {1, 42, 42, 0xFFFFFFFFull * 100 / 1634},
      {2, 0xFFFFFFF0u, 5, 1},
  };
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x01,
                     [&](Emulator &E) {
                       for (const Case &C : Cases) orvik::emu::ScriptChannelCounter(E, 0, C.channel, {C.first, C.second});
                       orvik::emu::SetChannelCounter(E, 0, 3, 0, 6536);  // 1634 counts in 250 ms
                     }),
            EFI_SUCCESS);
  for (const Case &C : Cases) EXPECT_EQ(Rig.Sample(0, C.channel), C.sample) << "channel " << int(C.channel);
  EXPECT_EQ(Rig.Sample(0, 3), 100u);
  EXPECT_EQ(Rig.Sample(1, 0), 0u);  // node 1 is not there
}

TEST(MailboxSampling, GateClosesForTheMeasurementOnlyWhenSamplingIsEnabled) {
  for (uint8_t Enable : {uint8_t{1}, uint8_t{0}, uint8_t{2}}) {
    PlatformModel Model = MailboxPlatform();
    Model.setup.channelSamplingEnable = Enable;
    MailboxRig Rig;
    ASSERT_EQ(Rig.Boot(std::move(Model)), EFI_SUCCESS);
    auto &Registers = Rig.emu->Registers();
    if (Enable != 1) {
      EXPECT_EQ(Registers.WritesToCsr(CSR_CHANNEL_SAMPLE_GATE), 0u) << "enable " << int(Enable);
      EXPECT_NE(Rig.Sample(0, 0), 0u);  // measured all the same
      continue;
    }
    // Nodes 0 and 2, four channels each: closed, then opened again.
    EXPECT_EQ(Registers.WritesToCsr(CSR_CHANNEL_SAMPLE_GATE), 16u);
    for (uint8_t Node : {uint8_t{0}, uint8_t{2}}) {
      for (uint8_t Channel = 0; Channel < 4; Channel++) {
        EXPECT_EQ(Registers.Peek(CsrKey{Node, Channel, CSR_CHANNEL_SAMPLE_GATE}) & CHANNEL_SAMPLE_GATE_OPEN,
                  CHANNEL_SAMPLE_GATE_OPEN);
      }
    }
    std::vector<uint32_t> GateWrites;
    for (const auto &Access : Registers.Log()) {
      if (Access.kind == orvik::emu::RegisterFile::AccessKind::Write && Access.key.csr == CSR_CHANNEL_SAMPLE_GATE &&
          Access.key.node == 0 && Access.key.channel == 0) {
        GateWrites.push_back(Access.value & CHANNEL_SAMPLE_GATE_OPEN);
      }
    }
    EXPECT_EQ(GateWrites, (std::vector<uint32_t>{0, CHANNEL_SAMPLE_GATE_OPEN}));
  }
}

TEST(MailboxSampling, EachControllerSamplesItsOwnRowAndSocketChannels) {
  // Two controllers per socket: the odd node holds socket channels 2 and 3 of row 1, and its
  // gate takes the node-local channel.
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform("four-socket-split")), EFI_SUCCESS);
  auto &Registers = Rig.emu->Registers();
  const auto *Odd = Rig.emu->Model().Node(1);
  ASSERT_NE(Odd, nullptr);
  ASSERT_EQ(Odd->controllerMode, 2);
  for (uint8_t Channel = 0; Channel < 4; Channel++) {
    bool OddOwns = Channel >= 2;
    EXPECT_EQ(Registers.Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[1][Channel]}), OddOwns ? 2u : 0u) << Channel;
    EXPECT_EQ(Registers.Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[0][Channel]}), OddOwns ? 0u : 2u) << Channel;
    EXPECT_EQ(Rig.Sample(1, Channel) != 0, OddOwns) << Channel;
    EXPECT_EQ(Rig.Sample(0, Channel) != 0, !OddOwns) << Channel;
  }
  EXPECT_EQ(Registers.Writes(CsrKey{1, 0, CSR_CHANNEL_SAMPLE_GATE}), 2u);
  EXPECT_EQ(Registers.Writes(CsrKey{1, 1, CSR_CHANNEL_SAMPLE_GATE}), 2u);
  EXPECT_EQ(Registers.Writes(CsrKey{1, 2, CSR_CHANNEL_SAMPLE_GATE}), 0u);

  // One controller per socket: node 0 reads row 0 for all four socket channels.
  MailboxRig One;
  ASSERT_EQ(One.Boot(MailboxPlatform()), EFI_SUCCESS);
  for (uint8_t Channel = 0; Channel < 4; Channel++) {
    EXPECT_EQ(One.emu->Registers().Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[0][Channel]}), 2u);
    EXPECT_EQ(One.emu->Registers().Reads(CsrKey{0, 0, CHANNEL_COUNTER_CSR[1][Channel]}), 0u);
  }
}

TEST(MailboxSampling, StaleSamplesAreClearedAndNothingIsWrittenPastTheTable) {
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform("four-socket-split"), 0x01,
                     [](Emulator &E) {
                       auto *B = orvik::emu::FindSharedArea(E);
                       std::memset(reinterpret_cast<uint8_t *>(B->area) + offsetof(RAS_SHARED_AREA, ChannelSample),
                                   0xA5, 32 * 8);
                     }),
            EFI_SUCCESS);
  // Split nodes own two socket channels each; the other two entries of each node are 0.
  for (uint8_t Node = 0; Node < 8; Node++) {
    for (uint8_t Channel = 0; Channel < 4; Channel++) {
      bool Owned = (Node & 1) ? Channel >= 2 : Channel < 2;
      bool Enabled = Rig.emu->Model().Node(Node) != nullptr && Rig.emu->Model().Node(Node)->enabled;
      if (!(Owned && Enabled)) EXPECT_EQ(Rig.Sample(Node, Channel), 0u) << int(Node) << "/" << int(Channel);
    }
  }
  uint64_t CommandBlock = Rig.Read64(offsetof(RAS_SHARED_AREA, CommandBlock));
  EXPECT_EQ(CommandBlock, reinterpret_cast<uint64_t>(Rig.area->commandBlock));
}

TEST(MailboxSampling, CachesAreFlushedOnEveryProcessorBeforeMeasuring) {
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform()), EFI_SUCCESS);
  auto &Cpus = Rig.emu->Cpus();
  EXPECT_EQ(Cpus.CacheFlushCount(), Cpus.Count());
  for (UINTN Cpu = 0; Cpu < Cpus.Count(); Cpu++) EXPECT_EQ(Cpus.CacheFlushCount(Cpu), 1u) << Cpu;
  for (const auto &Run : Cpus.Runs()) EXPECT_EQ(Run.path, orvik::emu::Processors::Path::Smm);
  // 2 ms settle and 250 ms for each of the two enabled nodes.
  EXPECT_GE(Rig.emu->Clock().StalledMicroseconds(), 2000u + 2 * 250000u);
}

TEST(MailboxSampling, LateSharedAreaIsSampledFromItsInstallationNotice) {
  PlatformModel Model = MailboxPlatform();
  Model.mailbox.install = orvik::emu::SharedAreaInstall::Late;
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(std::move(Model)), EFI_SUCCESS);  // not there yet: not a failure
  ASSERT_NE(Rig.area, nullptr);
  EXPECT_EQ(Rig.Sample(0, 0), 0u);
  EXPECT_EQ(Rig.emu->Cpus().CacheFlushCount(), 0u);
  EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_NOT_READY);  // no area known yet

  ASSERT_EQ(orvik::emu::InstallSharedAreaProtocol(*Rig.emu), EFI_SUCCESS);
  EXPECT_NE(Rig.Sample(0, 0), 0u);
  EXPECT_EQ(Rig.emu->Cpus().CacheFlushCount(), Rig.emu->Cpus().Count());
  ASSERT_FALSE(Rig.emu->Cpus().Runs().empty());
  for (const auto &Run : Rig.emu->Cpus().Runs()) EXPECT_EQ(Run.path, orvik::emu::Processors::Path::MpServices);
  EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_SUCCESS);
}

}  // namespace
}  // namespace orvik::mailboxtest
