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
#include "emulator/EfiStatusName.h"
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
    for (uint8_t Channel = 0; Channel < 4; Channel++) {
      emu_->Registers().Poke({0, Channel, CSR_CH_WORD_0C014138}, 0x1000u + Channel);
      emu_->Registers().Poke({0, Channel, CSR_RANK_ERROR_COUNTER_BASE}, 0x00050003u + Channel);
    }
    emu_->Registers().Poke({0, kAll, CSR_CTL_WORD_0B0140B8}, 0x12345678u);
    old_ = Stored();
    live_ = emu_->Pool().LiveBlocks().size();
    // The clean refresh: what every chunk holds when nothing fails.
    const uint64_t Allocations = emu_->Pool().AllocationCalls();
    emu_->Variables().ClearCalls();
    ASSERT_EQ(emu_->EnterSleepState(SxS3), EFI_SUCCESS);
    new_ = Stored();
    allocations_ = emu_->Pool().AllocationCalls() - Allocations;
    calls_ = emu_->Variables().Calls();
    ASSERT_NE(new_, old_);
    Restore();
    // A second clean refresh from the old chunks gives the same bytes: the sweep's reference.
    ASSERT_EQ(emu_->EnterSleepState(SxS3), EFI_SUCCESS);
    ASSERT_EQ(Stored(), new_);
  }

  Chunks Stored() {
    Chunks Out;
    for (const emu::MemoryConfigChunkInfo &Info : emu::ListMemoryConfigChunks(emu_->Variables())) {
      Out.push_back(emu_->Variables().Find(Info.name, gMemoryConfigVariableGuid)->data);
    }
    return Out;
  }
  void Restore() {
    for (unsigned Index = 0; Index < old_.size(); Index++) {
      emu_->Variables().Put(emu::MemoryConfigChunkName(Index), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
                            old_[Index]);
    }
  }
  // Runs S3 entry with Inject armed, then checks what must hold; returns the rewritten chunks.
  template <class Fn>
  std::string Sweep(const std::string &What, Fn Inject) {
    SCOPED_TRACE(What);
    Restore();
    Inject();
    emu_->EnterSleepState(SxS3);
    emu_->Pool().ClearFaultInjection();
    emu_->Variables().ClearFaults();
    EXPECT_EQ(emu_->Pool().LiveBlocks().size(), live_);
    EXPECT_TRUE(emu_->Pool().CheckCanaries() && emu_->Pool().Faults().empty());
    std::string Rewritten;
    for (unsigned Index = 0; Index < old_.size(); Index++) {
      const VariableStore::Variable *Var =
          emu_->Variables().Find(emu::MemoryConfigChunkName(Index), gMemoryConfigVariableGuid);
      if (Var == nullptr) {
        ADD_FAILURE() << "chunk " << Index << " is gone";
        continue;
      }
      EXPECT_TRUE(Var->data == old_[Index] || Var->data == new_[Index]) << "chunk " << Index << " is partial";
      if (Var->data != old_[Index]) Rewritten += (Rewritten.empty() ? "" : ",") + std::to_string(Index);
    }
    RecordProperty("rewritten " + What, Rewritten.empty() ? "none" : Rewritten);
    return Rewritten;
  }

  std::unique_ptr<session::Session> session_;
  Emulator *emu_ = nullptr;  // the session's machine
  Chunks old_, new_;
  size_t live_ = 0;
  uint64_t allocations_ = 0;
  std::vector<VariableStore::Call> calls_;
};

TEST_F(S3FaultSweep, EveryRefusedAllocation) {
  ASSERT_GT(allocations_, 0u);
  for (uint64_t N = 1; N <= allocations_; N++) {
    Sweep("allocation " + std::to_string(N), [&] {
      emu_->Pool().FailAllocationNumber(emu_->Pool().AllocationCalls() + N);
    });
  }
}

class S3FaultSweepCalls : public S3FaultSweep {
 protected:
  // Fails, one case at a time, every call of Which with each status in Statuses.
  void SweepVariableCalls(VariableStore::Op Which, const std::vector<EFI_STATUS> &Statuses) {
    unsigned Earlier = 0;
    for (size_t N = 0; N < calls_.size(); N++) {
      const VariableStore::Call &Call = calls_[N];
      if (Call.op != Which) continue;
      for (EFI_STATUS Status : Statuses) {
        const std::string What = std::string(Which == VariableStore::Op::Get ? "GetVariable" : "SetVariable") +
                                 " call " + std::to_string(N + 1) + " (" + emu::NarrowName(Call.name) + ") " +
                                 emu::EfiStatusName(Status);
        Sweep(What, [&] { emu_->Variables().InjectFault(Which, u"", Status, 1, Earlier); });
      }
      Earlier++;
    }
    EXPECT_GT(Earlier, 0u);
  }
};

TEST_F(S3FaultSweepCalls, EveryFailingGetVariable) {
  SweepVariableCalls(VariableStore::Op::Get,
                     {EFI_NOT_FOUND, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION});
}

TEST_F(S3FaultSweepCalls, EveryFailingSetVariable) {
  SweepVariableCalls(VariableStore::Op::Set, {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR,
                                              EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION, EFI_NOT_FOUND});
}

}  // namespace
}  // namespace orvik
