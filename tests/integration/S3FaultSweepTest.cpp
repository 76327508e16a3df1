// S3 entry with the Nth pool allocation refused, and with the Nth variable-service call
// failing with each status that service can give, for every N the refresh reaches: the
// handler returns, no pool block is left, and every chunk variable holds either its old
// content or the complete new content a clean refresh stores, never a partial chunk. Each
// case records which chunks were rewritten (test property "rewritten").
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/platform/RasRegisters.h"
#include "driver/base/Guids.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace orvik {
namespace {

using emu::Emulator;
using emu::VariableStore;
using Chunks = std::vector<std::vector<uint8_t>>;

constexpr uint8_t kAll = 0xFF;

class S3FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<session::Session>(emu::LoadDefaultPlatform());
    emu_ = &session_->Emu();
    ASSERT_EQ(session_->Boot().entryStatus, EFI_SUCCESS);
    // Run-time fields that differ from what memory initialisation stored, so the refresh
    // rewrites the chunks holding them and the one holding the CRC.
    for (uint8_t channel = 0; channel < 4; channel++) {
      emu_->Registers().Poke({0, channel, CSR_CH_WORD_0C014138}, 0x1000u + channel);
      emu_->Registers().Poke({0, channel, CSR_RANK_ERROR_COUNTER_BASE}, 0x00050003u + channel);
    }
    emu_->Registers().Poke({0, kAll, CSR_CTL_WORD_0B0140B8}, 0x12345678u);
    old_ = Stored();
    live_ = emu_->Pool().LiveBlocks().size();
    // The clean refresh: what every chunk holds when nothing fails.
    const uint64_t allocations = emu_->Pool().AllocationCalls();
    emu_->Variables().ClearCalls();
    ASSERT_EQ(emu_->EnterSleepState(SxS3), EFI_SUCCESS);
    new_ = Stored();
    allocations_ = emu_->Pool().AllocationCalls() - allocations;
    calls_ = emu_->Variables().Calls();
    ASSERT_NE(new_, old_);
    Restore();
    // A second clean refresh from the old chunks gives the same bytes: the sweep's reference.
    ASSERT_EQ(emu_->EnterSleepState(SxS3), EFI_SUCCESS);
    ASSERT_EQ(Stored(), new_);
  }

  Chunks Stored() {
    Chunks out;
    for (const emu::MemoryConfigChunkInfo &info : emu::ListMemoryConfigChunks(emu_->Variables())) {
      out.push_back(emu_->Variables().Find(info.name, gMemoryConfigVariableGuid)->data);
    }
    return out;
  }
  void Restore() {
    for (unsigned index = 0; index < old_.size(); index++) {
      emu_->Variables().Put(emu::MemoryConfigChunkName(index), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
                            old_[index]);
    }
  }
  // Runs S3 entry with Inject armed, then checks what must hold; returns the rewritten chunks.
  template <class Fn>
  std::string Sweep(const std::string &what, Fn inject) {
    SCOPED_TRACE(what);
    Restore();
    inject();
    emu_->EnterSleepState(SxS3);
    emu_->Pool().ClearFaultInjection();
    emu_->Variables().ClearFaults();
    EXPECT_EQ(emu_->Pool().LiveBlocks().size(), live_);
    EXPECT_TRUE(emu_->Pool().CheckCanaries() && emu_->Pool().Faults().empty());
    std::string rewritten;
    for (unsigned index = 0; index < old_.size(); index++) {
      const VariableStore::Variable *var =
          emu_->Variables().Find(emu::MemoryConfigChunkName(index), gMemoryConfigVariableGuid);
      if (var == nullptr) {
        ADD_FAILURE() << "chunk " << index << " is gone";
        continue;
      }
      EXPECT_TRUE(var->data == old_[index] || var->data == new_[index]) << "chunk " << index << " is partial";
      if (var->data != old_[index]) rewritten += (rewritten.empty() ? "" : ",") + std::to_string(index);
    }
    RecordProperty("rewritten " + what, rewritten.empty() ? "none" : rewritten);
    return rewritten;
  }

  std::unique_ptr<session::Session> session_;
  Emulator *emu_ = nullptr;  // the session's machine
  Chunks old_, new_;
  size_t live_ = 0;
  uint64_t allocations_ = 0;
  std::vector<VariableStore::Call> calls_;
};

TEST_F(S3FaultSweep, EveryRefusedAllocationLeavesEachChunkOldOrNewAndNoBlock) {
  ASSERT_GT(allocations_, 0u);
  for (uint64_t n = 1; n <= allocations_; n++) {
    Sweep("allocation " + std::to_string(n),
          [&] { emu_->Pool().FailAllocationNumber(emu_->Pool().AllocationCalls() + n); });
  }
}

class S3FaultSweepCalls : public S3FaultSweep {
 protected:
  // Fails, one case at a time, every call of Which with each status in Statuses.
  void SweepVariableCalls(VariableStore::Op which, const std::vector<EFI_STATUS> &statuses) {
    unsigned earlier = 0;
    for (size_t n = 0; n < calls_.size(); n++) {
      const VariableStore::Call &call = calls_[n];
      if (call.op != which) continue;
      for (EFI_STATUS status : statuses) {
        const std::string what = std::string(which == VariableStore::Op::Get ? "GetVariable" : "SetVariable") +
                                 " call " + std::to_string(n + 1) + " (" + emu::NarrowName(call.name) + ") " +
                                 emu::EfiStatusName(status);
        Sweep(what, [&] { emu_->Variables().InjectFault(which, u"", status, 1, earlier); });
      }
      earlier++;
    }
    EXPECT_GT(earlier, 0u);
  }
};

TEST_F(S3FaultSweepCalls, EveryFailingGetVariableLeavesEachChunkOldOrNew) {
  SweepVariableCalls(VariableStore::Op::Get,
                     {EFI_NOT_FOUND, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION});
}

TEST_F(S3FaultSweepCalls, EveryFailingSetVariableLeavesEachChunkOldOrNew) {
  SweepVariableCalls(VariableStore::Op::Set, {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR,
                                              EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION, EFI_NOT_FOUND});
}

}  // namespace
}  // namespace orvik
