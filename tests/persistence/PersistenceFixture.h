// A booted emulator for the saved-configuration tests, with helpers to plant chunk runs and
// to call the variable store the way the S3 handler does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/base/Guids.h"
#include "driver/persistence/MemoryConfigVariables.h"
#include "driver/persistence/SmmRuntimeServices.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::persistence_test {

using emu::Emulator;
using emu::EmulatorOptions;
using emu::PlatformModel;
using emu::VariableStore;

inline PlatformModel DefaultPlatform() { return emu::LoadDefaultPlatform(); }

class PersistenceTest : public ::testing::Test {
 protected:
  void BootPlatform(PlatformModel Model, EmulatorOptions Options = {}) {
    session_.reset();
    session_ = std::make_unique<session::Session>(std::move(Model), std::move(Options));
    emu_ = &session_->Emu();
    ASSERT_EQ(session_->Boot().entryStatus, EFI_SUCCESS);
  }
  Emulator &Emu() { return *emu_; }
  VariableStore &Vars() { return emu_->Variables(); }

  // The variable store as the S3 handler calls it, in SMM, runtime services located.
  EFI_STATUS Access(bool Read, uint64_t Size, uint8_t *Buffer) {
    Emulator::SmmScope Scope(*emu_);
    EXPECT_EQ(LocateSmmRuntimeServices(), EFI_SUCCESS);
    return AccessMemoryConfigVariables(Read ? TRUE : FALSE, Size, Buffer);
  }

  // Replaces every chunk variable with Block cut at Sizes (in order), each compressed.
  void PlantChunks(const std::vector<uint8_t> &Block, const std::vector<size_t> &Sizes) {
    for (unsigned Index = 0; Vars().Erase(emu::MemoryConfigChunkName(Index), gMemoryConfigVariableGuid); Index++) {
    }
    size_t Offset = 0;
    for (size_t Index = 0; Index < Sizes.size(); Index++) {
      Vars().Put(emu::MemoryConfigChunkName((unsigned)Index), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
                 emu::CompressMemoryConfigChunk(Block.data() + Offset, Sizes[Index]));
      Offset += Sizes[Index];
    }
  }
  // Raw stored bytes of chunk Index (empty when absent).
  std::vector<uint8_t> Stored(unsigned Index) {
    const VariableStore::Variable *Var = Vars().Find(emu::MemoryConfigChunkName(Index), gMemoryConfigVariableGuid);
    return Var != nullptr ? Var->data : std::vector<uint8_t>{};
  }
  bool Exists(unsigned Index) { return Vars().Find(emu::MemoryConfigChunkName(Index), gMemoryConfigVariableGuid) != nullptr; }
  size_t GetCalls(unsigned Index) { return Vars().CallCount(VariableStore::Op::Get, emu::MemoryConfigChunkName(Index)); }
  size_t SetCalls(unsigned Index) { return Vars().CallCount(VariableStore::Op::Set, emu::MemoryConfigChunkName(Index)); }
  size_t LiveBlocks() { return emu_->Pool().LiveBlocks().size(); }

  std::unique_ptr<session::Session> session_;
  Emulator *emu_ = nullptr;  // the session's machine
};

// Compressible bytes that differ from chunk to chunk.
inline std::vector<uint8_t> PatternBytes(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) Bytes[Index] = (uint8_t)((Index / 16) * 7 + Seed + (Index % 3));
  return Bytes;
}

}  // namespace orvik::persistence_test
