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
  void BootPlatform(PlatformModel model, EmulatorOptions options = {}) {
    session_.reset();
    session_ = std::make_unique<session::Session>(std::move(model), std::move(options));
    emu_ = &session_->Emu();
    ASSERT_EQ(session_->Boot().entryStatus, EFI_SUCCESS);
  }
  Emulator &Emu() { return *emu_; }
  VariableStore &Vars() { return emu_->Variables(); }

  // The variable store as the S3 handler calls it, in SMM, runtime services located.
  EFI_STATUS Access(bool read, uint64_t size, uint8_t *buffer) {
    Emulator::SmmScope scope(*emu_);
    EXPECT_EQ(LocateSmmRuntimeServices(), EFI_SUCCESS);
    return AccessMemoryConfigVariables(read ? TRUE : FALSE, size, buffer);
  }

  // Replaces every chunk variable with Block cut at Sizes (in order), each compressed.
  void PlantChunks(const std::vector<uint8_t> &block, const std::vector<size_t> &sizes) {
    for (unsigned index = 0; Vars().Erase(emu::MemoryConfigChunkName(index), gMemoryConfigVariableGuid); index++) {
    }
    size_t offset = 0;
    for (size_t index = 0; index < sizes.size(); index++) {
      Vars().Put(emu::MemoryConfigChunkName((unsigned)index), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
                 emu::CompressMemoryConfigChunk(block.data() + offset, sizes[index]));
      offset += sizes[index];
    }
  }
  // Raw stored bytes of chunk Index (empty when absent).
  std::vector<uint8_t> Stored(unsigned index) {
    const VariableStore::Variable *var = Vars().Find(emu::MemoryConfigChunkName(index), gMemoryConfigVariableGuid);
    return var != nullptr ? var->data : std::vector<uint8_t>{};
  }
  bool Exists(unsigned index) {
    return Vars().Find(emu::MemoryConfigChunkName(index), gMemoryConfigVariableGuid) != nullptr;
  }
  size_t GetCalls(unsigned index) {
    return Vars().CallCount(VariableStore::Op::Get, emu::MemoryConfigChunkName(index));
  }
  size_t SetCalls(unsigned index) {
    return Vars().CallCount(VariableStore::Op::Set, emu::MemoryConfigChunkName(index));
  }
  size_t LiveBlocks() { return emu_->Pool().LiveBlocks().size(); }

  std::unique_ptr<session::Session> session_;
  Emulator *emu_ = nullptr;  // the session's machine
};

// Compressible bytes that differ from chunk to chunk.
inline std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t index = 0; index < size; index++) bytes[index] = (uint8_t)((index / 16) * 7 + seed + (index % 3));
  return bytes;
}

}  // namespace orvik::persistence_test
