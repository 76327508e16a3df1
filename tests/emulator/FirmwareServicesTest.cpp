/*
 * Exercises the emulated firmware services directly, without running the driver: HOB list layout,
 * protocol and configuration tables, the CMOS clock, processor start-up, virtual time and the SMM
 * base and access protocols. Most tests build an emulator and call Prepare, which makes the
 * service tables usable without a boot, then call through the same function pointers a driver
 * would use. The callbacks report through counters at file scope, so a test sets its counter to
 * zero before use.
 */
#include <gtest/gtest.h>

#include "driver/base/ModuleState.h"

#include "driver/base/Guids.h"
#include "driver/base/MemoryHelpers.h"
#include "driver/platform/HobList.h"
#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {
// A GUID the prepared machine does not already use; the table count below relies on it being new.
constexpr EFI_GUID kOther = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
int gNotified = 0;
// Adds the number behind the context pointer, so the counter shows both that the callback ran and
// that its context arrived intact.
void EFIAPI OnInstall(EFI_EVENT, VOID *context) { gNotified += *static_cast<int *>(context); }
int gApRuns = 0;
// Has the procedure signature shared by the SMM and the MP services paths, so one counter serves
// both.
void EFIAPI CountRun(VOID *) { gApRuns++; }
}  // namespace

TEST(HobListLayout, HandoffFirstThenGuidHobsThenEnd) {
  HobListBuilder builder;
  // The wanted HOB comes second, so the search has to step over a HOB with a different GUID first.
  builder.AddGuidHob(kOther, {1, 2, 3}).AddGuidHob(gRasHostInfoHobGuid, std::vector<uint8_t>(40, 0x5A));
  auto *start = static_cast<const uint8_t *>(builder.Build());
  EXPECT_EQ(ReadUnaligned16(start), 0x0001);
  EXPECT_EQ(ReadUnaligned16(start + 2), 56);
  // Offset 48 of the handoff HOB holds the address of the end marker, which must match what the
  // builder reports.
  EXPECT_EQ(ReadUnaligned64(start + 48), builder.EndOfList());
  const auto *end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(builder.EndOfList());
  EXPECT_EQ(ReadUnaligned16(end), EFI_HOB_TYPE_END_OF_HOB_LIST);
  const EFI_HOB_GUID_TYPE *hob = GetFirstGuidHob(&gRasHostInfoHobGuid, start, end);
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(ReadUnaligned16(reinterpret_cast<const uint8_t *>(hob) + 2), 24 + 40);
  // The data starts right after the header, so index 39 is the last of the 40 bytes and shows that
  // nothing was cut off.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(hob + 1)[39], 0x5A);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(hob), start + 56 + 32);  // 27 bytes padded to 32
}

TEST(HobListLayout, MalformedHobStopsTheWalk) {
  HobListBuilder builder;
  // A length of 0 would keep a walk on the same HOB forever. The search has to give up there, so
  // the valid HOB behind it is not found.
  builder.AddRawHob(0x0003, 0, {}).AddGuidHob(gRasHostInfoHobGuid, {1});
  auto *start = builder.Build();
  EXPECT_EQ(GetFirstGuidHob(&gRasHostInfoHobGuid, start, reinterpret_cast<void *>(builder.EndOfList())), nullptr);
}

TEST(ProtocolNotify, LaterInstallSignalsTheEvent) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  EFI_BOOT_SERVICES *bs = emu.BootServices();
  int weight = 1;
  gNotified = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnInstall, &weight, &event), EFI_SUCCESS);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&gRasSharedAreaProtocolGuid, event, &registration), EFI_SUCCESS);
  void *found = nullptr;
  // Registering alone signals nothing, and there is no new instance to hand out yet.
  EXPECT_EQ(bs->LocateProtocol(&gRasSharedAreaProtocolGuid, registration, &found), EFI_NOT_FOUND);
  EXPECT_EQ(gNotified, 0);
  int area = 0;
  ASSERT_EQ(emu.InstallBootProtocol(gRasSharedAreaProtocolGuid, &area), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 1);
  EXPECT_EQ(emu.SignalCount(event), 1u);
  EXPECT_EQ(bs->LocateProtocol(&gRasSharedAreaProtocolGuid, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &area);
  EXPECT_EQ(bs->LocateProtocol(&gRasSharedAreaProtocolGuid, registration, &found), EFI_NOT_FOUND);  // handed out once
  // A lookup without a registration is not used up by earlier calls and still finds the protocol.
  EXPECT_EQ(bs->LocateProtocol(&gRasSharedAreaProtocolGuid, nullptr, &found), EFI_SUCCESS);
}

TEST(ProtocolNotify, InstallOnGivenHandleAndConfigurationTables) {
  ProtocolDatabase db;
  EFI_HANDLE handle = nullptr;
  int a = 0, b = 0;
  // A null handle asks for a new one; the later calls add to the handle returned here.
  ASSERT_EQ(db.Install(&handle, &kOther, &a), EFI_SUCCESS);
  EXPECT_EQ(db.Install(&handle, &kOther, &b), EFI_INVALID_PARAMETER);  // already on it
  ASSERT_EQ(db.Install(&handle, &gRasSharedAreaProtocolGuid, &b), EFI_SUCCESS);
  void *out = nullptr;
  EXPECT_EQ(db.Handle(handle, &gRasSharedAreaProtocolGuid, &out), EFI_SUCCESS);
  EXPECT_EQ(out, &b);
  // An address the database never issued as a handle must be refused, not adopted.
  EFI_HANDLE bogus = &a;
  EXPECT_EQ(db.Install(&bogus, &kOther, &b), EFI_INVALID_PARAMETER);

  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  UINTN before = emu.SystemTable()->NumberOfTableEntries;
  ASSERT_EQ(emu.BootServices()->InstallConfigurationTable(&kOther, &a), EFI_SUCCESS);
  ASSERT_EQ(emu.BootServices()->InstallConfigurationTable(&kOther, &b), EFI_SUCCESS);  // replaces
  EXPECT_EQ(emu.SystemTable()->NumberOfTableEntries, before + 1);
  // The new entry was appended at the old count, and the second install changed its pointer in
  // place, so the count grew by one and not two.
  EXPECT_EQ(emu.SystemTable()->ConfigurationTable[before].VendorTable, &b);
  // A null table removes the entry, which leaves the second removal with nothing to find.
  EXPECT_EQ(emu.BootServices()->InstallConfigurationTable(&kOther, nullptr), EFI_SUCCESS);
  EXPECT_EQ(emu.BootServices()->InstallConfigurationTable(&kOther, nullptr), EFI_NOT_FOUND);
}

TEST(CmosClock, IndexDataAndReadBackThroughSmmIo) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  emu.Io().SetCmosSeconds(42);
  emu.Io().SetCmosIndex(0x8D);  // NMI masked, some other register selected
  auto &io = emu.Smst()->SmmIo.Io;
  UINT8 value = 0;
  // Port 0x74 gives back the index last selected, which lets a caller save it before choosing
  // another register.
  ASSERT_EQ(io.Read(&emu.Smst()->SmmIo, SMM_IO_UINT8, 0x74, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x8D);
  // Keeps the NMI mask in bit 7 and selects register 0, the seconds: 0x8D & 0x80 is 0x80.
  value &= 0x80;
  ASSERT_EQ(io.Write(&emu.Smst()->SmmIo, SMM_IO_UINT8, 0x70, 1, &value), EFI_SUCCESS);
  ASSERT_EQ(io.Read(&emu.Smst()->SmmIo, SMM_IO_UINT8, 0x71, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x42);  // BCD
  EXPECT_EQ(emu.Io().CmosIndex(), 0x80);
  // Only byte-wide access is accepted on this port. The refusal also matters for the one-byte
  // buffer, which a 16-bit read would overrun.
  EXPECT_EQ(io.Read(&emu.Smst()->SmmIo, SMM_IO_UINT16, 0x71, 1, &value), EFI_UNSUPPORTED);
}

TEST(ProcessorStartup, RunsOtherProcessorsAndRefusesTheCurrentOne) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  gApRuns = 0;
  UINTN count = emu.Smst()->NumberOfCpus;
  ASSERT_GT(count, 1u);
  // The loop includes the processor it runs on, whose start must be refused. That leaves count - 1
  // runs and one refusal.
  for (UINTN cpu = 0; cpu < count; cpu++) emu.Smst()->SmmStartupThisAp(CountRun, cpu, nullptr);
  EXPECT_EQ(gApRuns, int(count - 1));
  EXPECT_EQ(emu.Cpus().Refused().size(), 1u);
  EXPECT_EQ(emu.Cpus().Runs().back().cpu, count - 1);

  EFI_MP_SERVICES_PROTOCOL *mp = nullptr;
  ASSERT_EQ(emu.BootServices()->LocateProtocol(&gEfiMpServiceProtocolGuid, nullptr, reinterpret_cast<void **>(&mp)),
            EFI_SUCCESS);
  UINTN n = 0, enabled = 0;
  mp->GetNumberOfProcessors(mp, &n, &enabled);
  EXPECT_EQ(n, count);
  BOOLEAN finished = FALSE;
  // With no event and a timeout of 0 the call blocks, so the finished flag is already set when it
  // returns.
  EXPECT_EQ(mp->StartupThisAP(mp, CountRun, 1, nullptr, 0, nullptr, &finished), EFI_SUCCESS);
  EXPECT_TRUE(finished);
  EXPECT_EQ(emu.Cpus().Runs().back().path, Processors::Path::MpServices);
  // Processors are numbered from 0, so count is the first invalid number.
  EXPECT_EQ(mp->StartupThisAP(mp, CountRun, count, nullptr, 0, nullptr, &finished), EFI_INVALID_PARAMETER);
}

TEST(VirtualTime, StallAdvancesClockAndCallsListeners) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  uint64_t seen = 0;
  // Sums the steps rather than keeping the last time, so a stall split into several steps would
  // still add up to 250000.
  int id = emu.Clock().AddListener([&](uint64_t now, uint64_t step) { seen += step; });
  emu.BootServices()->Stall(250000);
  EXPECT_EQ(emu.Clock().NowMicroseconds(), 250000u);
  EXPECT_EQ(seen, 250000u);
  emu.Clock().RemoveListener(id);
  // The clock moves on, but the removed listener must not see these 5 microseconds.
  emu.Clock().Advance(5);
  EXPECT_EQ(seen, 250000u);
}

TEST(SmmBase, InSmmOnlyWhileSmmCodeRuns) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  EFI_SMM_BASE2_PROTOCOL *base = nullptr;
  ASSERT_EQ(emu.BootServices()->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, reinterpret_cast<void **>(&base)),
            EFI_SUCCESS);
  // Starts as the opposite of the expected answer, so a call that writes nothing fails the check.
  BOOLEAN in = TRUE;
  base->InSmm(base, &in);
  EXPECT_FALSE(in);
  EFI_SMM_SYSTEM_TABLE2 *smst = nullptr;
  EXPECT_EQ(base->GetSmstLocation(base, &smst), EFI_UNSUPPORTED);
  // Stays open until the test ends, so everything below runs as if inside SMM.
  Emulator::SmmScope scope(emu);
  base->InSmm(base, &in);
  EXPECT_TRUE(in);
  EXPECT_EQ(base->GetSmstLocation(base, &smst), EFI_SUCCESS);
  EXPECT_EQ(smst, emu.Smst());

  EFI_SMM_ACCESS2_PROTOCOL *access = nullptr;
  emu.BootServices()->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, reinterpret_cast<void **>(&access));
  UINTN size = 0;
  // Passing size 0 and no buffer is the usual way to learn the required size, which comes back in
  // the same variable.
  EXPECT_EQ(access->GetCapabilities(access, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The pool, the linked driver's module state, the stack the driver runs on.
  ASSERT_EQ(size, 3 * sizeof(EFI_SMRAM_DESCRIPTOR));
  // The array holds three descriptors; the assertion on the size above keeps the next call from
  // writing past it.
  EFI_SMRAM_DESCRIPTOR ranges[3]{};
  ASSERT_EQ(access->GetCapabilities(access, &size, ranges), EFI_SUCCESS);
  EXPECT_EQ(ranges[0].CpuStart, emu.Pool().Base());
  EXPECT_EQ(ranges[0].PhysicalSize, emu.Pool().Size());
  EXPECT_EQ(ranges[1].CpuStart, reinterpret_cast<uint64_t>(RasModuleStateBase()));
  EXPECT_EQ(ranges[1].PhysicalSize, RasModuleStateSize());
  // The address of a local variable stands for the current stack, which has to fall inside the
  // third range, with its end excluded.
  const uint64_t local = reinterpret_cast<uint64_t>(&size);
  EXPECT_TRUE(local >= ranges[2].CpuStart && local < ranges[2].CpuStart + ranges[2].PhysicalSize);
}
