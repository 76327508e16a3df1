/*
 * Boots the driver on an emulated machine and checks what its entry point leaves behind: the
 * service table, the private record, register traffic, software-SMI registrations and the returned
 * status. Changes to the machine go in before the boot, as emulator options, a platform file or a
 * callback given to BootAfter. The assertions then read the table and the emulator's records of
 * register, port and pool activity. Those records include the boot itself, so the test about later
 * table calls takes a baseline first.
 */
#include <gtest/gtest.h>

#include <set>

#include "driver/base/Guids.h"
#include "driver/platform/DecoderRegisters.h"
#include "driver/platform/NotifyRegisters.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/host/EfiStatusName.h"
#include "tests/support/BootedPlatform.h"

using namespace orvik;

namespace {

// In the tests below CSR_NODE_ERROR_ENABLE goes with channel 255 and CSR_ERROR_SIGNAL_ROUTING with
// channel 0; another channel gives a different key.
emu::CsrKey Key(uint8_t node, uint8_t channel, uint32_t csr) { return emu::CsrKey{node, channel, csr}; }

// Prepares the platform, lets the test change the machine, then boots.
template <typename Change>
test::BootedPlatform BootAfter(const std::string &name, Change change, emu::EmulatorOptions options = {}) {
  return test::BootAfter(name.empty() ? emu::LoadDefaultPlatform() : test::PlatformFromFile(name), change, options);
}

TEST(DriverInitialization, OnlyTheListedWordsAreSet) {
  auto booted = test::BootPlatform();
  ASSERT_NE(booted.table, nullptr);
  // Indices count 8-byte words from the start of the table, so 17 is the word at byte offset 136.
  // A service added to or removed from the table must change this list too.
  const std::set<size_t> listed = {0,  17, 20, 22, 23, 24, 25, 26, 28, 29, 30,
                                   31, 35, 36, 40, 41, 42, 43, 44, 45, 46, 47};
  for (size_t word = 0; word < sizeof(RAS_SERVICE_TABLE) / 8; ++word) {
    if (listed.count(word)) {
      EXPECT_NE(booted.Word(word), 0u) << "word " << word;
    } else {
      EXPECT_EQ(booted.Word(word), 0u) << "word " << word;
    }
  }
  // The loop has already shown word 17 to be non-zero, so this places its whole value in the low
  // 32 bits.
  EXPECT_EQ(booted.Word(17) >> 32, 0u) << "high half of word 17";
  EXPECT_EQ(reinterpret_cast<RAS_HOST_INFO *>(booted.Word(0)), booted.table->HostInfo);
}

TEST(DriverInitialization, PrivateRecordHoldsSignatureHandleAndTable) {
  auto booted = test::BootPlatform();
  ASSERT_NE(booted.table, nullptr);
  // The private record is the pool block that points at the table.
  bool found = false;
  for (const auto &block : booted->Pool().LiveBlocks()) {
    // The size is checked before the cast, so no smaller block is read as a private record.
    // Another block may happen to have this size; the Interface pointer decides.
    if (block.size != sizeof(RAS_PRIVATE_DATA)) continue;
    auto *priv = reinterpret_cast<const RAS_PRIVATE_DATA *>(block.address);
    if (priv->Interface != booted.table) continue;
    found = true;
    EXPECT_EQ(priv->Signature, 0x4D454D52ull);
    EXPECT_NE(priv->Handle, nullptr);
  }
  EXPECT_TRUE(found);
}

TEST(DriverInitialization, NodeQueriesThroughTheTable) {
  auto booted = test::BootPlatform();
  ASSERT_NE(booted.table, nullptr);
  for (size_t word : {26u, 31u}) {
    auto query = booted.Slot<RAS_NODE_QUERY>(word);
    // 0xAA is neither of the answers 0 and 1, so it shows whether the query wrote the byte at all.
    // It is put back before each later call that passes the byte.
    UINT8 enabled = 0xAA;
    EXPECT_EQ(query(0, &enabled), EFI_SUCCESS);
    EXPECT_EQ(enabled, 1);
    enabled = 0xAA;
    EXPECT_EQ(query(1, &enabled), EFI_SUCCESS) << "a disabled node still answers";
    EXPECT_EQ(enabled, 0);
    enabled = 0xAA;
    EXPECT_EQ(query(8, &enabled), EFI_INVALID_PARAMETER);
    EXPECT_EQ(enabled, 0xAA) << "nothing is written for a node above 7";
    EXPECT_EQ(query(0, nullptr), EFI_INVALID_PARAMETER) << "no output to write to";
  }
}

// Kept as published: reserved slots 24 and 28 answer EFI_SUCCESS for any node, slot 25 returns
// nothing, and none of them touches a register or a port.
TEST(DriverInitialization, ReservedSlotsSucceedInAndOutOfTheNodeRangeAndTouchNothing) {
  auto booted = test::BootPlatform();
  ASSERT_NE(booted.table, nullptr);
  auto &regs = booted->Registers();
  const uint64_t before = regs.TotalReads() + regs.TotalWrites();
  booted->Io().ClearLog();
  // Node 0 is enabled and 1 disabled, 7 and 8 lie on either side of the range limit, and 255 is
  // the largest UINT8.
  for (UINT8 node : {0, 1, 7, 8, 255}) {
    EXPECT_EQ(booted.table->ReservedService24(node, CSR_NOTIFY_IO_BASE), EFI_SUCCESS) << "node " << int(node);
    booted.table->ReservedService25(node, CSR_NOTIFY_IO_BASE, 0xFFFFFFFFu);
    EXPECT_EQ(booted.table->ReservedService28(node), EFI_SUCCESS) << "node " << int(node);
  }
  EXPECT_EQ(regs.TotalReads() + regs.TotalWrites(), before);
  EXPECT_TRUE(booted->Io().Log().empty());
}

TEST(DriverInitialization, NodeSetUpWritesOnlyEnabledNodesThatNeedIt) {
  // Bit 8 is put into node 2 before the boot so that a plain overwrite shows: 0x100 with the low
  // four bits set gives 0x10F, while an overwrite would leave 0x0F.
  auto booted = BootAfter("", [](emu::Emulator &e) { e.Registers().Poke(Key(2, 255, CSR_NODE_ERROR_ENABLE), 0x100); });
  ASSERT_EQ(booted.status, EFI_SUCCESS) << emu::EfiStatusName(booted.status);
  auto &regs = booted->Registers();
  EXPECT_EQ(regs.Peek(Key(0, 255, CSR_NODE_ERROR_ENABLE)), 0x0Fu);
  EXPECT_EQ(regs.Peek(Key(2, 255, CSR_NODE_ERROR_ENABLE)), 0x10Fu) << "other bits are kept";
  // Nodes 1 and 3 are disabled although their socket partners are enabled.
  EXPECT_EQ(regs.Reads(Key(1, 255, CSR_NODE_ERROR_ENABLE)) + regs.Writes(Key(1, 255, CSR_NODE_ERROR_ENABLE)), 0u);
  EXPECT_EQ(regs.Reads(Key(3, 255, CSR_NODE_ERROR_ENABLE)) + regs.Writes(Key(3, 255, CSR_NODE_ERROR_ENABLE)), 0u);
  // The routing register is a socket register: socket s is reached at its first controller.
  EXPECT_EQ(regs.Reads(Key(0, 0, CSR_ERROR_SIGNAL_ROUTING)), 1u);
  EXPECT_EQ(regs.Reads(Key(2, 0, CSR_ERROR_SIGNAL_ROUTING)), 1u);
  EXPECT_FALSE(booted->Smi().SoftwareValues().empty()) << "a node was set up: commands registered";
}

TEST(DriverInitialization, NodesAlreadyRoutedNeedNoSetUpAndNoCommands) {
  auto booted = BootAfter("", [](emu::Emulator &e) {
    // Sockets 0 to 3 give nodes 0, 2, 4 and 6. Bit 23 is set on all four, enabled or not, so that
    // no socket is left on which the driver would start the set-up.
    for (uint8_t socket = 0; socket < 4; ++socket)
      e.Registers().Poke(Key(socket * 2, 0, CSR_ERROR_SIGNAL_ROUTING), 1u << 23);
  });
  EXPECT_EQ(booted.status, EFI_SUCCESS);
  EXPECT_EQ(booted->Registers().WritesToCsr(CSR_NODE_ERROR_ENABLE), 0u);
  EXPECT_TRUE(booted->Smi().SoftwareValues().empty());
}

TEST(DriverInitialization, FeatureOffTouchesNoSetUpRegisterAndRegistersNoCommand) {
  // The feature is off in two ways: first through a platform file, then through a missing setup
  // variable. The second run names no file, so the missing variable alone is the cause.
  for (bool omitVariable : {false, true}) {
    emu::EmulatorOptions options;
    options.omitSetupVariable = omitVariable;
    auto booted = test::BootPlatform(omitVariable ? "" : "ras-disabled", options);
    EXPECT_EQ(booted.status, EFI_SUCCESS) << omitVariable;
    EXPECT_NE(booted.table, nullptr) << "the table is still published";
    auto &regs = booted->Registers();
    EXPECT_EQ(regs.ReadsOfCsr(CSR_ERROR_SIGNAL_ROUTING) + regs.WritesToCsr(CSR_ERROR_SIGNAL_ROUTING), 0u);
    EXPECT_EQ(regs.ReadsOfCsr(CSR_NODE_ERROR_ENABLE) + regs.WritesToCsr(CSR_NODE_ERROR_ENABLE), 0u);
    EXPECT_TRUE(booted->Smi().SoftwareValues().empty());
  }
}

// With the feature off only the maintenance-pass set-up reaches the hardware: it reads the four
// channel registers it saves and sets bit 30 of ENGINE_CONTROL, on every enabled node. Nothing
// else is read or written, the error-signalling set-up registers included.
TEST(DriverInitialization, FeatureOffTouchesOnlyTheMaintenancePassRegisters) {
  using Kind = emu::RegisterFile::AccessKind;
  auto booted = test::BootPlatform("ras-disabled");
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  // A set of kind and CSR folds repeats over nodes and channels together, so the comparison
  // catches a missing or an extra register but not how often or where it was accessed.
  std::set<std::pair<Kind, uint32_t>> touched;
  for (const auto &access : booted->Registers().Log()) touched.insert({access.kind, access.key.csr});
  const std::set<std::pair<Kind, uint32_t>> expected = {
      {Kind::Read, CSR_CHANNEL_MAP_SELECT}, {Kind::Read, CSR_DIMM_MTR(0)},    {Kind::Read, CSR_DIMM_MTR(1)},
      {Kind::Read, CSR_DIMM_MTR(2)},        {Kind::Read, CSR_ENGINE_CONTROL}, {Kind::Write, CSR_ENGINE_CONTROL},
  };
  EXPECT_EQ(touched, expected);
  for (const auto &access : booted->Registers().Log()) {
    // The comparison above allows ENGINE_CONTROL as the one written CSR, so these checks concern
    // that register. The mask leaves its other bits free.
    if (access.kind == Kind::Write) {
      EXPECT_EQ(access.value & ENGINE_CONTROL_ARMED, ENGINE_CONTROL_ARMED);
      EXPECT_EQ(access.key.channel, CSR_LEVEL_ALL);
    }
  }
}

TEST(DriverInitialization, StatusFollowsTheTwoStatusRule) {
  // No node has error signalling, so the mailbox is not registered: the registrations that
  // follow it failing do not change the result.
  emu::EmulatorOptions noSleepDispatch;
  noSleepDispatch.omitProtocols = {gEfiSmmSxDispatch2ProtocolGuid};
  auto quiet = BootAfter(
      "",
      [](emu::Emulator &e) {
        for (uint8_t socket = 0; socket < 4; ++socket)
          e.Registers().Poke(Key(socket * 2, 0, CSR_ERROR_SIGNAL_ROUTING), 1u << 23);
      },
      noSleepDispatch);
  EXPECT_EQ(quiet.status, EFI_SUCCESS) << emu::EfiStatusName(quiet.status);

  // The mailbox is registered: its software-SMI registration decides.
  emu::EmulatorOptions noSwDispatch;
  noSwDispatch.omitProtocols = {gEfiSmmSwDispatch2ProtocolGuid};
  auto failing = test::BootPlatform("", noSwDispatch);
  EXPECT_TRUE(EFI_ERROR(failing.status)) << emu::EfiStatusName(failing.status);
}

TEST(DriverInitialization, RefusedImageLeavesNoSmramBlock) {
  struct Case {
    const char *what;
    emu::EmulatorOptions options;
  };
  // The vector is sized here and filled by index, so a new case needs a larger size as well. An
  // entry left unfilled would boot with default options and fail the error check.
  std::vector<Case> cases(7);
  cases[0] = {"no snapshot HOB", {}};
  cases[0].options.snapshotHob = emu::EmulatorOptions::SnapshotHob::Omitted;
  cases[1] = {"no CSR-access protocol", {}};
  cases[1].options.omitProtocols = {gCsrAccessProtocolGuid};
  cases[2] = {"no platform configuration", {}};
  cases[2].options.omitProtocols = {gPlatformConfigDataProtocolGuid};
  cases[3] = {"service table allocation fails", {}};
  cases[3].options.faults.calls.push_back(emu::AllocationSizeFault(sizeof(RAS_SERVICE_TABLE)));
  cases[4] = {"snapshot allocation fails", {}};
  cases[4].options.faults.calls.push_back(emu::AllocationSizeFault(sizeof(RAS_HOST_INFO)));
  // Without the SMRAM ranges no outside buffer could be checked, so the driver must not start.
  cases[5] = {"SMRAM range block allocation fails", {}};
  // The block size is the descriptor size times the number of SMRAM ranges, counted on a temporary
  // emulator. That emulator must use the same platform as the boot below, or the fault could miss
  // the request.
  cases[5].options.faults.calls.push_back(emu::AllocationSizeFault(
      sizeof(EFI_SMRAM_DESCRIPTOR) * emu::Emulator(emu::LoadDefaultPlatform()).SmramRanges().size()));
  cases[6] = {"no SMM access protocol", {}};
  cases[6].options.omitProtocols = {gEfiSmmAccess2ProtocolGuid};
  for (auto &c : cases) {
    auto booted = test::BootPlatform("", c.options);
    EXPECT_TRUE(EFI_ERROR(booted.status)) << c.what;
    EXPECT_EQ(booted.table, nullptr) << c.what;
    EXPECT_EQ(booted->Pool().LiveBlocks().size(), 0u) << c.what;
  }
  // A missing SMM access protocol stops the entry point with EFI_NOT_FOUND.
  auto noAccess = test::BootPlatform("", cases[6].options);
  EXPECT_EQ(noAccess.status, EFI_NOT_FOUND) << emu::EfiStatusName(noAccess.status);
}

}  // namespace
