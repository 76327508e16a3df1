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
std::vector<Aim> AimsAt(const orvik::emu::SmramPool &pool, uint64_t length) {
  const uint64_t first = pool.Base();
  const uint64_t last = pool.Base() + pool.Size() - 1;
  return {
      {"at the first byte", first},
      {"at the last byte", last},
      {"straddling the lower edge", first - length + 1},
      {"straddling the upper edge", last - length + 2},
      {"wholly inside at the top", last - length + 1},
      {"wrapping past the top", ~uint64_t{0} - length / 2},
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
  void ExpectSmramUnchanged(const std::string &what) { EXPECT_TRUE(SmramImage(*Rig.emu) == smram) << what; }
  bool Unchanged(const std::vector<uint8_t> &before, const void *now) {
    return std::memcmp(before.data(), now, before.size()) == 0;
  }
  void SetPointer(size_t offset, uint64_t value) { Rig.Write64(offset, value); }

  MailboxRig Rig;
  std::vector<uint8_t> smram, area, request, block;
};

TEST_F(MailboxHostileInput, RequestInSmramIsNotServed) {
  const uint64_t good = reinterpret_cast<uint64_t>(Rig.area->request);
  for (const Aim &a : AimsAt(Rig.emu->Pool(), sizeof(MAILBOX_REQUEST))) {
    for (uint8_t smi : {uint8_t{0xF1}, uint8_t{0xF2}, uint8_t{0xF3}}) {
      SetPointer(offsetof(RAS_SHARED_AREA, Request), a.address);
      Rig.Cmd().Signature = 3;
      Rig.Cmd().Function = MAILBOX_BLOCK_FUNCTION_SET_STATE;
      Rig.Cmd().Flags = 0x5A5A;
      Snapshot();
      EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(smi), EFI_ACCESS_DENIED) << a.what;
      ExpectSmramUnchanged(a.what);
      EXPECT_TRUE(Unchanged(area, Rig.area->area)) << a.what;
      EXPECT_TRUE(Unchanged(block, Rig.area->commandBlock)) << a.what;
    }
  }
  SetPointer(offsetof(RAS_SHARED_AREA, Request), good);
  EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_GET_STATE, 0, 0), EFI_SUCCESS);
}

TEST_F(MailboxHostileInput, CommandBlockInSmramIsNotServed) {
  for (const Aim &a : AimsAt(Rig.emu->Pool(), sizeof(MAILBOX_COMMAND_BLOCK))) {
    SetPointer(offsetof(RAS_SHARED_AREA, CommandBlock), a.address);
    Rig.Req().Status = 0x01;
    Snapshot();
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF3), EFI_ACCESS_DENIED) << a.what;
    ExpectSmramUnchanged(a.what);
    EXPECT_TRUE(Unchanged(area, Rig.area->area)) << a.what;
    EXPECT_TRUE(Unchanged(request, Rig.area->request)) << a.what;
  }
}

TEST_F(MailboxHostileInput, DescriptorInSmramGivesTheCommandsFailure) {
  // Entry 1 uses descriptor 1 (at 44 + 42 of the table) and rate record 1 (at 1560 + 56).
  const uint64_t descriptorAt = MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * 1;
  const uint64_t rateAt = MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * 1;
  struct Target {
    const char *what;
    uint64_t offset;
    uint64_t length;
  };
  for (const Target &t : {Target{"descriptor", descriptorAt, MAILBOX_DESCRIPTOR_SIZE},
                          Target{"rate record", rateAt, MAILBOX_RATE_RECORD_SIZE}}) {
    for (const Aim &a : AimsAt(Rig.emu->Pool(), t.length)) {
      const std::string what = std::string(t.what) + " " + a.what;
      const uint64_t table = a.address - t.offset;  // wraps for the last case, as intended
      SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), table);
      // The descriptor comes before the rate record and is read first; it must land in SMRAM
      // or in the ordinary memory around it, never in memory that is not there.
      const uint64_t descriptor = table + descriptorAt;
      const auto &pool = Rig.emu->Pool();
      if (t.offset == rateAt && !(descriptor >= reinterpret_cast<uint64_t>(pool.BelowSmram()) &&
                                  descriptor + MAILBOX_DESCRIPTOR_SIZE <=
                                      reinterpret_cast<uint64_t>(pool.AboveSmram()) + pool.kNeighbourSize)) {
        continue;
      }
      SetPointer(offsetof(RAS_SHARED_AREA, RateResult), 0x1111);
      Snapshot();
      EXPECT_EQ(Rig.Request(MAILBOX_COMMAND_RATE, 1, 0), EFI_SUCCESS) << what;
      EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << what;
      ExpectSmramUnchanged(what);

      SetPointer(offsetof(RAS_SHARED_AREA, CounterResult), 0x2222);
      Snapshot();
      EFI_STATUS status = Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0, 0x01);
      if (t.offset == descriptorAt) {
        EXPECT_TRUE(EFI_ERROR(status)) << what;
        EXPECT_EQ(Rig.ResultCode(), 5) << what;
        EXPECT_EQ(Rig.CounterResult(), 0x2222u) << what;
      }
      ExpectSmramUnchanged(what);

      Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 1, 0);
      EXPECT_EQ(Rig.Cmd().Result, 6u) << what;
      EXPECT_EQ(Rig.Cmd().RateValue, MAILBOX_ALL_ONES) << what;
      ExpectSmramUnchanged(what);
    }
  }
}

TEST_F(MailboxHostileInput, RateRecordInSmramWithAValidDescriptorIsNoRate) {
  // The table starts in the ordinary memory right below SMRAM, so descriptor 1 is readable and
  // valid while rate record 1 starts at SMRAM's first byte or straddles its lower edge.
  auto &pool = Rig.emu->Pool();
  const uint64_t descriptorAt = MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * 1;
  const uint64_t rateAt = MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * 1;
  for (uint64_t before : {uint64_t{0}, uint64_t{1}, uint64_t{MAILBOX_RATE_RECORD_SIZE - 1}}) {
    const uint64_t table = pool.Base() - before - rateAt;
    ASSERT_GE(table, reinterpret_cast<uint64_t>(pool.BelowSmram()));
    std::memcpy(reinterpret_cast<void *>(table + descriptorAt), orvik::emu::DescriptorRecord(*Rig.area, 1),
                MAILBOX_DESCRIPTOR_SIZE);
    SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), table);
    Snapshot();
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 1);  // the sample path needs only the descriptor
    EXPECT_NE(Rig.RateResult(), MAILBOX_ALL_ONES) << before;
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 0);
    EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << before;
    Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 1, 0);
    EXPECT_EQ(Rig.Cmd().Result, 6u) << before;
    ExpectSmramUnchanged("rate record " + std::to_string(before) + " bytes below SMRAM");
  }
}

TEST_F(MailboxHostileInput, TablePointerThatWrapsBeforeTheRecordIsRefused) {
  // Table + 86 wraps to a small address that is outside SMRAM: only the wrap shows the fault.
  for (uint64_t table : {~uint64_t{0} - 10, ~uint64_t{0} - 85, ~uint64_t{0}}) {
    SetPointer(offsetof(RAS_SHARED_AREA, DescriptorTable), table);
    Rig.Request(MAILBOX_COMMAND_RATE, 1, 1);
    EXPECT_EQ(Rig.RateResult(), MAILBOX_ALL_ONES) << std::hex << table;
    Rig.Request(MAILBOX_COMMAND_COUNTER, 1, 0);
    EXPECT_EQ(Rig.ResultCode(), 5) << std::hex << table;
  }
  for (uint64_t request : {~uint64_t{0} - 2, ~uint64_t{0}}) {
    SetPointer(offsetof(RAS_SHARED_AREA, Request), request);
    EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF1), EFI_ACCESS_DENIED) << std::hex << request;
  }
}

TEST(MailboxHostileArea, SharedAreaInSmramIsNeverUsed) {
  PlatformModel model = MailboxPlatform();
  model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  struct Case {
    const char *what;
    bool atTop;        // near the top, where boot allocates nothing, so boot can be checked too
    int64_t fromEdge;  // interface = top - fromEdge, or base + fromEdge
  };
  const Case cases[] = {
      {"wholly inside", true, static_cast<int64_t>(sizeof(RAS_SHARED_AREA))},
      {"at the last byte", true, 1},
      {"straddling the upper edge", true, 300},
      {"straddling the lower edge", false, -8},
      {"wrapping past the top", false, 0},
  };
  for (const Case &c : cases) {
    MailboxRig rig;
    rig.options.smramSize = 4u << 20;
    std::vector<uint8_t> before;
    EFI_STATUS boot = rig.Boot(model, 0x01, [&](Emulator &e) {
      auto &pool = e.Pool();
      uint64_t interface = c.atTop ? pool.Base() + pool.Size() - c.fromEdge : pool.Base() + c.fromEdge;
      if (std::string(c.what) == "wrapping past the top") interface = ~uint64_t{0} - 100;
      e.InstallBootProtocol(gRasSharedAreaProtocolGuid, reinterpret_cast<void *>(interface));
      before = SmramImage(e);
    });
    ASSERT_EQ(boot, EFI_SUCCESS) << c.what;
    std::vector<uint8_t> now = SmramImage(*rig.emu);
    if (c.atTop) {
      const size_t tail = 4096;
      EXPECT_EQ(0, std::memcmp(before.data() + now.size() - tail, now.data() + now.size() - tail, tail)) << c.what;
    }
    EXPECT_EQ(rig.emu->Cpus().CacheFlushCount(), 0u) << c.what;  // no measurement was started
    EXPECT_EQ(rig.emu->RaiseSoftwareSmi(0xF1), EFI_ACCESS_DENIED) << c.what;
    EXPECT_EQ(rig.emu->RaiseSoftwareSmi(0xF3), EFI_ACCESS_DENIED) << c.what;
    EXPECT_TRUE(SmramImage(*rig.emu) == now) << c.what;
  }
}

}  // namespace
}  // namespace orvik::mailboxtest
