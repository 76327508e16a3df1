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

void KillBeforeRename(const std::string &TempPath) {
  if (--gSavesLeft != 0) return;
  if (gCutTemp) std::filesystem::resize_file(TempPath, std::filesystem::file_size(TempPath) / 2);
  ::raise(SIGKILL);
}

Chunks StoredChunks(const emu::VariableStore &Store) {
  Chunks Out;
  for (const emu::MemoryConfigChunkInfo &Info : emu::ListMemoryConfigChunks(Store)) {
    Out.push_back(Store.Find(Info.name, gMemoryConfigVariableGuid)->data);
  }
  return Out;
}

EmulatorOptions WithFile(const std::string &Path) {
  EmulatorOptions Options;
  Options.nvramPath = Path;
  return Options;
}

// Boots on the file, changes run-time fields, enters S3. Returns the chunks after.
Chunks BootAndSleep(const std::string &Path) {
  Emulator Emu(emu::LoadDefaultPlatform(), WithFile(Path));
  if (Emu.Boot() != EFI_SUCCESS) return {};
  for (uint8_t Channel = 0; Channel < 4; Channel++) Emu.Registers().Poke({0, Channel, CSR_CH_WORD_0C014138}, 0x2000u + Channel);
  Emu.EnterSleepState(SxS3);
  return StoredChunks(Emu.Variables());
}

class NvramCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvik-nvram-crash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    seed_ = (dir_ / "seed.nvram").string();
    {
      Emulator Emu(emu::LoadDefaultPlatform(), WithFile(seed_));
      ASSERT_EQ(Emu.Boot(), EFI_SUCCESS);
      old_ = StoredChunks(Emu.Variables());
    }
    const std::string Clean = (dir_ / "clean.nvram").string();
    std::filesystem::copy_file(seed_, Clean);
    new_ = BootAndSleep(Clean);
    ASSERT_EQ(new_.size(), old_.size());
    ASSERT_NE(new_, old_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string seed_;
  Chunks old_, new_;
};

TEST_F(NvramCrash, KilledBetweenChunkWritesNeverTearsTheFile) {
  bool SomeCrashLeftAMix = false;
  for (bool Cut : {false, true}) {
    for (unsigned K = 1;; K++) {
      SCOPED_TRACE("image " + std::to_string(K) + (Cut ? ", cut short" : ""));
      const std::string Path = (dir_ / "crash.nvram").string();
      std::filesystem::remove(Path);
      std::filesystem::copy_file(seed_, Path);
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        gSavesLeft = K;
        gCutTemp = Cut;
        Emulator Emu(emu::LoadDefaultPlatform(), WithFile(Path));
        Emu.Prepare();
        Emu.Variables().SetBeforeRenameHook(KillBeforeRename);
        Emu.Boot();
        for (uint8_t Channel = 0; Channel < 4; Channel++) Emu.Registers().Poke({0, Channel, CSR_CH_WORD_0C014138}, 0x2000u + Channel);
        Emu.EnterSleepState(SxS3);
        ::_exit(0);
      }
      int WaitStatus = 0;
      ASSERT_EQ(::waitpid(Child, &WaitStatus, 0), Child);
      const bool Killed = WIFSIGNALED(WaitStatus) && WTERMSIG(WaitStatus) == SIGKILL;
      if (!Killed) {
        ASSERT_TRUE(WIFEXITED(WaitStatus) && WEXITSTATUS(WaitStatus) == 0);
        ASSERT_GT(K, 1u);  // at least one image was written during S3 entry
        break;
      }
      // The file: loads, each chunk whole.
      emu::VariableStore Store;
      ASSERT_NO_THROW(Store.LoadFile(Path));
      const Chunks After = StoredChunks(Store);
      ASSERT_EQ(After.size(), old_.size());
      bool Mixed = false;
      for (size_t Index = 0; Index < After.size(); Index++) {
        EXPECT_TRUE(After[Index] == old_[Index] || After[Index] == new_[Index]) << "chunk " << Index;
        Mixed = Mixed || (After[Index] != old_[Index] && After != new_);
      }
      SomeCrashLeftAMix = SomeCrashLeftAMix || Mixed;
      std::vector<uint8_t> Block;
      ASSERT_EQ(emu::ReadSavedMemConfig(Store, Block), EFI_SUCCESS);
      const bool CrcValid = emu::StoredSavedMemConfigCrc(Block) == emu::SavedMemConfigCrc(Block);
      EXPECT_EQ(CrcValid, !Mixed);
      // The next boot: a valid configuration is kept, a torn one replaced by a fresh one.
      Emulator Next(emu::LoadDefaultPlatform(), WithFile(Path));
      ASSERT_EQ(Next.Boot(), EFI_SUCCESS);
      const emu::MemoryInitRecord &Init = Next.ModelState<emu::MemoryInitRecord>();
      EXPECT_EQ(Init.outcome, CrcValid ? emu::MemoryInitRecord::Outcome::Kept : emu::MemoryInitRecord::Outcome::Replaced);
      if (!CrcValid) EXPECT_EQ(StoredChunks(Next.Variables()), old_);
      ASSERT_EQ(Next.EnterSleepState(SxS3), EFI_SUCCESS);
      std::vector<uint8_t> Refreshed;
      ASSERT_EQ(emu::ReadSavedMemConfig(Next.Variables(), Refreshed), EFI_SUCCESS);
      EXPECT_EQ(emu::StoredSavedMemConfigCrc(Refreshed), emu::SavedMemConfigCrc(Refreshed));
    }
  }
  EXPECT_TRUE(SomeCrashLeftAMix);
}

}  // namespace
}  // namespace orvik
