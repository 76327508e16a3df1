/*
 * Checks the emulated machine around a boot: that the default and the named platforms boot, that a
 * missing input or a failed allocation refuses the image without leftovers, and that the firmware
 * tables and the current-emulator pointer are consistent. The boot tests go through
 * test::BootPlatform, which yields the status, the published table and the emulator. The lifetime
 * test builds its emulators directly, because it has to control when each one is booted and
 * destroyed.
 */
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "driver/base/MemoryHelpers.h"
#include "emulator/host/EfiStatusName.h"
#include "tests/support/BootedPlatform.h"

using namespace orvik;

TEST(EmulatorBoot, DefaultPlatformPublishesTable) {
  auto booted = test::BootPlatform();
  EXPECT_EQ(booted.status, EFI_SUCCESS) << emu::EfiStatusName(booted.status);
  ASSERT_NE(booted.table, nullptr);
  auto *info = reinterpret_cast<const RAS_HOST_INFO *>(booted.Word(0));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(booted->Pool().Contains(info, sizeof(RAS_HOST_INFO)));
  EXPECT_EQ(info->Node[0].Enabled, 1);
  EXPECT_EQ(info->Node[2].Enabled, 1);
  EXPECT_EQ(info->Node[1].Enabled, 0);
  EXPECT_EQ(info->Node[0].Channel[3].Dimm[1].WideDeviceRanks, 1);
  EXPECT_EQ(booted.table->ServiceParameter, booted->Model().platformConfig.serviceParameter);
  EXPECT_TRUE(booted->Pool().Faults().empty());
}

TEST(EmulatorBoot, BuiltInPlatformEqualsDefaultFile) {
  auto file = test::PlatformFromFile("default");
  auto builtIn = emu::LoadDefaultPlatform();
  // Both sides are compared as dumped text, so a default changed in the code but not in the file,
  // or the other way round, shows up here.
  EXPECT_EQ(emu::DumpPlatform(file, nullptr).dump(), emu::DumpPlatform(builtIn, nullptr).dump());
}

TEST(EmulatorBoot, EveryPlatformFileBoots) {
  for (auto &name : test::AllPlatformNames()) {
    auto booted = test::BootPlatform(name);
    EXPECT_EQ(booted.status, EFI_SUCCESS) << name << ": " << emu::EfiStatusName(booted.status);
    EXPECT_NE(booted.table, nullptr) << name;
  }
}

struct BootFailureCase {
  const char *what;
  emu::EmulatorOptions options;
  EFI_STATUS expected;
};

TEST(EmulatorBoot, MissingInputsStopBoot) {
  std::vector<BootFailureCase> cases;
  cases.push_back({"no snapshot HOB", {}, EFI_NOT_FOUND});
  // The options are filled in through cases.back(), so such a line must directly follow the push
  // it belongs to.
  cases.back().options.snapshotHob = emu::EmulatorOptions::SnapshotHob::Omitted;
  cases.push_back({"short snapshot HOB", {}, EFI_NOT_FOUND});
  cases.back().options.snapshotHob = emu::EmulatorOptions::SnapshotHob::Shortened;
  cases.push_back({"no platform configuration protocol", {}, EFI_NOT_FOUND});
  cases.back().options.omitProtocols = {gPlatformConfigDataProtocolGuid};
  cases.push_back({"no CSR-access protocol", {}, EFI_NOT_FOUND});
  cases.back().options.omitProtocols = {gCsrAccessProtocolGuid};
  // Each pass fails one allocation, picked by its size: the private record, the service table or
  // the host information.
  for (size_t size : {sizeof(RAS_PRIVATE_DATA), sizeof(RAS_SERVICE_TABLE), sizeof(RAS_HOST_INFO)}) {
    cases.push_back({"failed allocation", {}, EFI_OUT_OF_RESOURCES});
    cases.back().options.faults.calls.push_back(emu::AllocationSizeFault(size));
  }
  for (auto &c : cases) {
    auto booted = test::BootPlatform("", c.options);
    EXPECT_EQ(booted.status, c.expected) << c.what << ": " << emu::EfiStatusName(booted.status);
    EXPECT_EQ(booted.table, nullptr) << c.what;
    EXPECT_TRUE(booted->Pool().Faults().empty()) << c.what;
    EXPECT_EQ(booted->Pool().LiveBlocks().size(), 0u) << c.what << ": a refused image keeps no block";
  }
}

TEST(EmulatorBoot, SetupVariableCanBeLeftOut) {
  emu::EmulatorOptions options;
  options.omitSetupVariable = true;
  auto booted = test::BootPlatform("", options);
  EXPECT_EQ(booted.status, EFI_SUCCESS);
  EXPECT_NE(booted.table, nullptr);
  EXPECT_EQ(booted->Variables().Find(u"OrvikSetup", gSetupVariableGuid), nullptr);
  auto present = test::BootPlatform();
  const auto *setup = present->Variables().Find(u"OrvikSetup", gSetupVariableGuid);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->data.size(), sizeof(ORVIK_SETUP));
  // The reads go up to index 4276, so the variable must hold at least 4277 bytes.
  EXPECT_EQ(setup->data[4207], 1);
  EXPECT_EQ(setup->data[4276], 1);
}

TEST(EmulatorBoot, FirmwareTablesAreWired) {
  auto booted = test::BootPlatform();
  emu::Emulator &e = *booted;
  const auto *snapshot = static_cast<const uint8_t *>(e.HobList()) + 56;
  // A HOB header keeps its length as a 16-bit field at offset 2. Here 24 + 19061 is 19085, and 3
  // more bytes reach 19088, which is 8 * 2386.
  EXPECT_EQ(ReadUnaligned16(snapshot + 2), 24 + 19061 + 3);  // padded to a multiple of 8
  EXPECT_EQ(e.SystemTable()->BootServices, e.BootServices());
  EXPECT_EQ(e.SystemTable()->RuntimeServices, e.RuntimeServices());
  EXPECT_EQ(e.SystemConfigurationTables().Find(gEfiHobListGuid), e.HobList());
  EXPECT_EQ(e.SmmConfigurationTables().Find(gSmmRuntimeServicesTableGuid), e.RuntimeServices());
  EXPECT_EQ(e.Smst()->NumberOfCpus, e.Model().processors);
  EXPECT_FALSE(e.InSmm());
}

TEST(EmulatorBoot, NewestAliveEmulatorIsCurrentAndBootRunsOnce) {
  auto first = std::make_unique<emu::Emulator>(emu::LoadDefaultPlatform());
  auto second = std::make_unique<emu::Emulator>(emu::LoadDefaultPlatform());
  EXPECT_EQ(emu::Emulator::Current(), second.get());
  first.reset();  // out of order
  EXPECT_EQ(emu::Emulator::Current(), second.get());
  EXPECT_EQ(second->Boot(), EFI_SUCCESS);
  EXPECT_EQ(second->Boot(), EFI_ALREADY_STARTED);
  // The refused second call must not replace the status kept from the first.
  EXPECT_EQ(second->EntryStatus(), EFI_SUCCESS);
  second.reset();
  // This also needs the emulators of earlier tests to be gone, since one still alive would be
  // current here.
  EXPECT_EQ(emu::Emulator::Current(), nullptr);
}
