// Pointers of the shared area aimed at SMRAM: at its first and last byte, straddling either
// edge, and wrapping past the top of the address space. Nothing in SMRAM may change, nothing
// may be copied out of it, and the answer is the refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/base/Guids.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

struct Aim {
  const char *what;
  uint64_t address;
};

// Record addresses that touch SMRAM for a record of Length bytes.
std::vector<Aim> AimsAt(const orvik::emu::SmramPool &Pool, uint64_t Length) {
  const uint64_t First = Pool.Base();
  const uint64_t Last = Pool.Base() + Pool.Size() - 1;
  return {
      {"at the first byte", First},
      {"at the last byte", Last},
      {"straddling the lower edge", First - Length + 1},
      {"straddling the upper edge", Last - Length + 2},
      {"wholly inside at the top", Last - Length + 1},
      {"wrapping past the top", ~uint64_t{0} - Length / 2},
  };
}

class MailboxHostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    Rig.options.smramSize = 4u << 20;
    ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x04), EFI_SUCCESS);
    orvik::emu::ScriptChannelCounter(*Rig.emu, 0, 1, {});
  }
  void Snapshot() {
    smram = SmramImage(*Rig.emu);
    area.assign(reinterpret_cast<const uint8_t *>(Rig.area->area),
                reinterpret_cast<const uint8_t *>(Rig.area->area) + sizeof(RAS_SHARED_AREA));
    request.assign(reinterpret_cast<const uint8_t *>(Rig.area->request),
                   reinterpret_cast<const uint8_t *>(Rig.area->request) + sizeof(MAILBOX_REQUEST));
    block.assign(reinterpret_cast<const uint8_t *>(Rig.area->commandBlock),
                 reinterpret_cast<const uint8_t *>(Rig.area->commandBlock) + sizeof(MAILBOX_COMMAND_BLOCK));
  }
  void ExpectSmramUnchanged(const std::string &What) {
    EXPECT_TRUE(SmramImage(*Rig.emu) == smram) << What;
  }
  bool Unchanged(const std::vector<uint8_t> &Before, const void *Now) {
    return std::memcmp(Before.data(), Now, Before.size()) == 0;
  }
  void SetPointer(size_t Offset, uint64_t Value) { Rig.Write64(Offset, Value); }

  MailboxRig Rig;
  std::vector<uint8_t> smram, area, request, block;
};

TEST_F(MailboxHostileInput, RequestInSmramIsNotServed) {
  const uint64_t Good = reinterpret_cast<uint64_t>(Rig.area->request);
  for (const Aim &A : AimsAt(Rig.emu->Pool(), sizeof(MAILBOX_REQUEST))) {
    for (uint8_t Smi : {uint8_t{0xF1}, uint8_t{0xF2}, uint8_t{0xF3}}) {
      SetPointer(offsetof(RAS_SHARED_AREA, Request), A.address);
      Rig.Cmd().Signature = 3;
      Rig.Cmd().Function = MAILBOX_BLOCK_FUNCTION_SET_STATE;
      Rig.Cmd().Flags = 0x5A5A;
      Snapshot();
      EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(Smi), EFI_ACCESS_DENIED) << A.what;
      ExpectSmramUnchanged(A.what);
      EXPECT_TRUE(Unchanged(area, Rig.area->area)) << A.what;
      EXPECT_TRUE(Unchanged(block, Rig.area->commandBlock)) << A.what;
    }
  }
  SetPointer(offsetof(RAS_SHARED_AREA, Request), Good);
  EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_SUCCESS);
}

TEST_F(MailboxHostileInput, CommandBlockInSmramIsNotServed) {
  for (const Aim &A : AimsAt(Rig.emu->Pool(), sizeof(MAILBOX_COMMAND_BLOCK))) {
    SetPointer(offsetof(RAS_SHARED_AREA, CommandBlock), A.address);
    Rig.Req().Status = 0x01;
    Snapshot();
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF3), EFI_ACCESS_DENIED) << A.what;
    ExpectSmramUnchanged(A.what);
    EXPECT_TRUE(Unchanged(area, Rig.area->area)) << A.what;
    EXPECT_TRUE(Unchanged(request, Rig.area->request)) << A.what;
  }
}

TEST_F(MailboxHostileInput, DescriptorInSmramGivesTheCommandsFailure) {
  // Entry 1 uses descriptor 1 (at 44 + 42 of the table) and rate record 1 (at 1560 + 56).
  const uint64_t DescriptorAt = MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * 1;
  const uint64_t RateAt = MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * 1;
  struct Target {
    const char *what;
    uint64_t offset;
    uint64_t length;
  };
  for (const Target &T : {Target{"descriptor", DescriptorAt, MAILBOX_DESCRIPTOR_SIZE},
                          Target{"rate record", RateAt, MAILBOX_RATE_RECORD_SIZE}}) {
    for (const Aim &A : AimsAt(Rig.emu->Pool(), T.length)) {
      const std::string What = std::string(T.what) + " " + A.what;
      const uint64_t Table = A.address - T.offset;  // wraps for the last case, as intended
      SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), Table);
      // The descriptor comes before the rate record and is read first; it must land in SMRAM
      // or in the ordinary memory around it, never in memory that is not there.
      const uint64_t Descriptor = Table + DescriptorAt;
      const auto &Pool = Rig.emu->Pool();
      if (T.offset == RateAt && !(Descriptor >= reinterpret_cast<uint64_t>(Pool.BelowSmram()) &&
                                  Descriptor + MAILBOX_DESCRIPTOR_SIZE <=
                                      reinterpret_cast<uint64_t>(Pool.AboveSmram()) + Pool.kNeighbourSize)) {
        continue;
      }
      SetPointer(offsetof(RAS_SHARED_AREA, RateResult), 0x1111);
      Snapshot();
      EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_RATE, 1, 0), EFI_SUCCESS) << What;
      EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << What;
      ExpectSmramUnchanged(What);

      SetPointer(offsetof(RAS_SHARED_AREA, CounterResult), 0x2222);
      Snapshot();
      EFI_STATUS Status = Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0, 0x01);
      if (T.offset == DescriptorAt) {
        EXPECT_TRUE(EFI_ERROR(Status)) << What;
        EXPECT_EQ(Rig.ResultCode(), 5) << What;
        EXPECT_EQ(Rig.CounterResult(), 0x2222u) << What;
      }
      ExpectSmramUnchanged(What);

      Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 1, 0);
      EXPECT_EQ(Rig.Cmd().Result, 6u) << What;
      EXPECT_EQ(Rig.Cmd().RateValue, MAILBOX_ALL_ONES) << What;
      ExpectSmramUnchanged(What);
    }
  }
}

TEST_F(MailboxHostileInput, RateRecordInSmramWithAValidDescriptorIsNoRate) {
  // The table starts in the ordinary memory right below SMRAM, so descriptor 1 is readable and
  // valid while rate record 1 starts at SMRAM's first byte or straddles its lower edge.
  auto &Pool = Rig.emu->Pool();
  const uint64_t DescriptorAt = MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * 1;
  const uint64_t RateAt = MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * 1;
  for (uint64_t Before : {uint64_t{0}, uint64_t{1}, uint64_t{MAILBOX_RATE_RECORD_SIZE - 1}}) {
    const uint64_t Table = Pool.Base() - Before - RateAt;
    ASSERT_GE(Table, reinterpret_cast<uint64_t>(Pool.BelowSmram()));
    std::memcpy(reinterpret_cast<void *>(Table + DescriptorAt), orvik::emu::DescriptorRecord(*Rig.area, 1),
                MAILBOX_DESCRIPTOR_SIZE);
    SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), Table);
    Snapshot();
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 1);  // the sample path needs only the descriptor
    EXPECT_NE(Rig.RateResult(), MAILBOX_ALL_ONES) << Before;
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 0);
    EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << Before;
    Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 1, 0);
    EXPECT_EQ(Rig.Cmd().Result, 6u) << Before;
    ExpectSmramUnchanged("rate record " + std::to_string(Before) + " bytes below SMRAM");
  }
}

TEST_F(MailboxHostileInput, TablePointerThatWrapsBeforeTheRecordIsRefused) {
  // Table + 86 wraps to a small address that is outside SMRAM: only the wrap shows the fault.
  for (uint64_t Table : {~uint64_t{0} - 10, ~uint64_t{0} - 85, ~uint64_t{0}}) {
    SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), Table);
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 1);
    EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << std::hex << Table;
    Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0);
    EXPECT_EQ(Rig.ResultCode(), 5) << std::hex << Table;
  }
  for (uint64_t Request : {~uint64_t{0} - 2, ~uint64_t{0}}) {
    SetPointer(offsetof(RAS_SHARED_AREA, Request), Request);
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF1), EFI_ACCESS_DENIED) << std::hex << Request;
  }
}

TEST(MailboxHostileArea, SharedAreaInSmramIsNeverUsed) {
  PlatformModel Model = MailboxPlatform();
  Model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  struct Case {
    const char *what;
    bool atTop;        // near the top, where boot allocates nothing, so boot can be checked too
    int64_t fromEdge;  // interface = top - fromEdge, or base + fromEdge
  };
  const Case Cases[] = {
      {"wholly inside", true, static_cast<int64_t>(sizeof(RAS_SHARED_AREA))},
      {"at the last byte", true, 1},
      {"straddling the upper edge", true, 300},
      {"straddling the lower edge", false, -8},
      {"wrapping past the top", false, 0},
  };
  for (const Case &C : Cases) {
    MailboxRig Rig;
    Rig.options.smramSize = 4u << 20;
    std::vector<uint8_t> Before;
    EFI_STATUS Boot = Rig.Boot(Model, 0x01, [&](Emulator &E) {
      auto &Pool = E.Pool();
      uint64_t Interface = C.atTop ? Pool.Base() + Pool.Size() - C.fromEdge : Pool.Base() + C.fromEdge;
      if (std::string(C.what) == "wrapping past the top") Interface = ~uint64_t{0} - 100;
      E.InstallBootProtocol(gRasSharedAreaProtocolGuid, reinterpret_cast<void *>(Interface));
      Before = SmramImage(E);
    });
    ASSERT_EQ(Boot, EFI_SUCCESS) << C.what;
    std::vector<uint8_t> Now = SmramImage(*Rig.emu);
    if (C.atTop) {
      const size_t Tail = 4096;
      EXPECT_EQ(0, std::memcmp(Before.data() + Now.size() - Tail, Now.data() + Now.size() - Tail, Tail)) << C.what;
    }
    EXPECT_EQ(Rig.emu->Cpus().CacheFlushCount(), 0u) << C.what;  // no measurement was started
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF1), EFI_ACCESS_DENIED) << C.what;
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF3), EFI_ACCESS_DENIED) << C.what;
    EXPECT_TRUE(SmramImage(*Rig.emu) == Now) << C.what;
  }
}

}  // namespace
}  // namespace orvik::mailboxtest
