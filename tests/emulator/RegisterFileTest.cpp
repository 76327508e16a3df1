/*
 * Checks the emulated register file on its own and through the emulator: stored values, the access
 * log, hooks that change what an access does, and the CSR services. Read and Write are logged and
 * run hooks, while Peek and Poke let a test look or set up without being counted. The emulator
 * tests call Prepare first, which puts the services and the platform's registers in place.
 */
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

TEST(RegisterFileHooks, UnwrittenReadsZeroAndWritesStore) {
  RegisterFile regs;
  CsrKey key{2, 1, 0x0C011141};
  EXPECT_EQ(regs.Read(key), 0u);
  regs.Write(key, 0x85);
  EXPECT_EQ(regs.Read(key), 0x85u);
  EXPECT_EQ(regs.Peek(CsrKey{2, 1, 0x0C011140}), 0u);  // byte-wide neighbour is its own register
  EXPECT_EQ(regs.Reads(key), 2u);
  EXPECT_EQ(regs.Writes(key), 1u);
  EXPECT_EQ(regs.TotalReads(), 2u);
  // The log holds read, write, read; the Peek between them adds nothing.
  ASSERT_EQ(regs.Log().size(), 3u);
  EXPECT_EQ(regs.Log()[1].kind, RegisterFile::AccessKind::Write);
  regs.ClearLog();
  EXPECT_EQ(regs.TotalReads(), 0u);
  EXPECT_EQ(regs.Peek(key), 0x85u);
}

TEST(RegisterFileHooks, WriteOneToClearAndPredicateHooks) {
  RegisterFile regs;
  CsrKey status{0, 2, 0x0C014134};
  regs.Poke(status, 0xA5);
  regs.MakeWriteOneToClear(status, 0xFF);
  // Ones clear their bits and zeros leave them: 0xA5 with 0x05 written gives 0xA0.
  regs.Write(status, 0x05);
  EXPECT_EQ(regs.Peek(status), 0xA0u);

  // A predicate hook covers every channel; an exact-key hook overrides it for its key.
  regs.OnReadMatching([](const CsrKey &k) { return k.csr == 0x0C024080; },
                      [](const CsrKey &k, uint32_t) { return 0x100u + k.channel; });
  // Nothing was stored under this key, so the exact hook returns 0 + 1 = 1. Once it is removed,
  // the predicate hook answers again with 0x100 + 3.
  int exact = regs.OnRead(CsrKey{0, 3, 0x0C024080}, [](const CsrKey &, uint32_t stored) { return stored + 1; });
  EXPECT_EQ(regs.Read(CsrKey{0, 1, 0x0C024080}), 0x101u);
  EXPECT_EQ(regs.Read(CsrKey{0, 3, 0x0C024080}), 1u);
  regs.RemoveHook(exact);
  EXPECT_EQ(regs.Read(CsrKey{0, 3, 0x0C024080}), 0x103u);
  // Counts the reads of all channels together, including those a hook answered.
  EXPECT_EQ(regs.ReadsOfCsr(0x0C024080), 3u);
}

TEST(RegisterFileHooks, CsrAccessServiceSlotsReachTheRegisterFile) {
  Emulator emu(LoadDefaultPlatform());
  emu.Prepare();
  CSR_ACCESS_PROTOCOL *csr = nullptr;
  ASSERT_EQ(emu.Smst()->SmmLocateProtocol(&gCsrAccessProtocolGuid, nullptr, reinterpret_cast<void **>(&csr)),
            EFI_SUCCESS);
  EXPECT_EQ(csr->WriteCsr(2, 0xFF, 0x0B0040B0, 0xF), EFI_SUCCESS);
  EXPECT_EQ(emu.Registers().Peek(CsrKey{2, 0xFF, 0x0B0040B0}), 0xFu);
  EXPECT_EQ(csr->ReadCsr(2, 0xFF, 0x0B0040B0), 0xFu);
  emu.Registers().Poke(CsrKey{4, 0, 0x0C024088}, 1234);
  EXPECT_EQ(csr->ReadSampleCsr(2, 0, 0x0C024088), 1234u);  // socket 2 reads node 4, channel 0
  UINT32 size = 4;
  EXPECT_EQ(csr->GetCsrInfo(3, 1, 0x0A034090, &size), CsrInfoValue(3, 1, 0x0A034090));
  EXPECT_NE(CsrInfoValue(3, 1, 0x0A034090), CsrInfoValue(3, 2, 0x0A034090));
}

TEST(RegisterFileHooks, RawCsrsOverrideAfterLayout) {
  PlatformModel model = LoadDefaultPlatform();
  // Differs from the layout's result only if this entry is applied last.
  model.csrs.push_back(CsrValueModel{0, 0, 0x0A034090, 0x00800000});
  Emulator emu(model);
  emu.Prepare();
  EXPECT_EQ(emu.Registers().Peek(CsrKey{0, 0, 0x0A034090}), 0x00800000u);
  EXPECT_EQ(emu.Registers().TotalWrites(), 0u);  // boot-time programming is not driver traffic
}
