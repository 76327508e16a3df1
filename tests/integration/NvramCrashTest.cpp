// A process running the emulator with a variable file is killed while S3 entry writes the
// chunks: before the Kth image replaces the file, with that image complete or cut short. The
// file is never torn (it loads, every chunk is its old or its new content). A kill between two
// chunks leaves a mix whose CRC fails; the next boot's memory initialisation replaces it with a
// fresh configuration, says so, and S3 entry on that boot refreshes it again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/platform/RasRegisters.h"
#include "driver/base/Guids.h"
#include "emulator/Emulator.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace orvik {
namespace {

using emu::Emulator;
using emu::EmulatorOptions;
using Chunks = std::vector<std::vector<uint8_t>>;

unsigned gSavesLeft = 0;
bool gCutTemp = false;

void KillBeforeRename(const std::string &tempPath) {
  if (--gSavesLeft != 0) return;
  if (gCutTemp) std::filesystem::resize_file(tempPath, std::filesystem::file_size(tempPath) / 2);
  ::raise(SIGKILL);
}

Chunks StoredChunks(const emu::VariableStore &store) {
  Chunks out;
  for (const emu::MemoryConfigChunkInfo &info : emu::ListMemoryConfigChunks(store)) {
    out.push_back(store.Find(info.name, gMemoryConfigVariableGuid)->data);
  }
  return out;
}

EmulatorOptions WithFile(const std::string &path) {
  EmulatorOptions options;
  options.nvramPath = path;
  return options;
}

// Boots on the file, changes run-time fields, enters S3. Returns the chunks after.
Chunks BootAndSleep(const std::string &path) {
  Emulator emu(emu::LoadDefaultPlatform(), WithFile(path));
  if (emu.Boot() != EFI_SUCCESS) return {};
  for (uint8_t channel = 0; channel < 4; channel++)
    emu.Registers().Poke({0, channel, CSR_CH_WORD_0C014138}, 0x2000u + channel);
  emu.EnterSleepState(SxS3);
  return StoredChunks(emu.Variables());
}

class NvramCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvik-nvram-crash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    seed_ = (dir_ / "seed.nvram").string();
    {
      Emulator emu(emu::LoadDefaultPlatform(), WithFile(seed_));
      ASSERT_EQ(emu.Boot(), EFI_SUCCESS);
      old_ = StoredChunks(emu.Variables());
    }
    const std::string clean = (dir_ / "clean.nvram").string();
    std::filesystem::copy_file(seed_, clean);
    new_ = BootAndSleep(clean);
    ASSERT_EQ(new_.size(), old_.size());
    ASSERT_NE(new_, old_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string seed_;
  Chunks old_, new_;
};

TEST_F(NvramCrash, KilledBetweenChunkWritesNeverTearsTheFile) {
  bool someCrashLeftAMix = false;
  for (bool cut : {false, true}) {
    for (unsigned k = 1;; k++) {
      SCOPED_TRACE("image " + std::to_string(k) + (cut ? ", cut short" : ""));
      const std::string path = (dir_ / "crash.nvram").string();
      std::filesystem::remove(path);
      std::filesystem::copy_file(seed_, path);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        gSavesLeft = k;
        gCutTemp = cut;
        Emulator emu(emu::LoadDefaultPlatform(), WithFile(path));
        emu.Prepare();
        emu.Variables().SetBeforeRenameHook(KillBeforeRename);
        emu.Boot();
        for (uint8_t channel = 0; channel < 4; channel++)
          emu.Registers().Poke({0, channel, CSR_CH_WORD_0C014138}, 0x2000u + channel);
        emu.EnterSleepState(SxS3);
        ::_exit(0);
      }
      int waitStatus = 0;
      ASSERT_EQ(::waitpid(child, &waitStatus, 0), child);
      const bool killed = WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL;
      if (!killed) {
        ASSERT_TRUE(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0);
        ASSERT_GT(k, 1u);  // at least one image was written during S3 entry
        break;
      }
      // The file: loads, each chunk whole.
      emu::VariableStore store;
      ASSERT_NO_THROW(store.LoadFile(path));
      const Chunks after = StoredChunks(store);
      ASSERT_EQ(after.size(), old_.size());
      bool mixed = false;
      for (size_t index = 0; index < after.size(); index++) {
        EXPECT_TRUE(after[index] == old_[index] || after[index] == new_[index]) << "chunk " << index;
        mixed = mixed || (after[index] != old_[index] && after != new_);
      }
      someCrashLeftAMix = someCrashLeftAMix || mixed;
      std::vector<uint8_t> block;
      ASSERT_EQ(emu::ReadSavedMemConfig(store, block), EFI_SUCCESS);
      const bool crcValid = emu::StoredSavedMemConfigCrc(block) == emu::SavedMemConfigCrc(block);
      EXPECT_EQ(crcValid, !mixed);
      // The next boot: a valid configuration is kept, a torn one replaced by a fresh one.
      Emulator next(emu::LoadDefaultPlatform(), WithFile(path));
      ASSERT_EQ(next.Boot(), EFI_SUCCESS);
      const emu::MemoryInitRecord &init = next.ModelState<emu::MemoryInitRecord>();
      EXPECT_EQ(init.outcome,
                crcValid ? emu::MemoryInitRecord::Outcome::Kept : emu::MemoryInitRecord::Outcome::Replaced);
      if (!crcValid) EXPECT_EQ(StoredChunks(next.Variables()), old_);
      ASSERT_EQ(next.EnterSleepState(SxS3), EFI_SUCCESS);
      std::vector<uint8_t> refreshed;
      ASSERT_EQ(emu::ReadSavedMemConfig(next.Variables(), refreshed), EFI_SUCCESS);
      EXPECT_EQ(emu::StoredSavedMemConfigCrc(refreshed), emu::SavedMemConfigCrc(refreshed));
    }
  }
  EXPECT_TRUE(someCrashLeftAMix);
}

}  // namespace
}  // namespace orvik
