// The variable file: one run at a time holds it, every image replaces it whole, its mode and
// symlinks stay, a killed run's temporaries go, a malformed image is refused, and a save that
// fails while the driver runs is a failing SetVariable in both driver builds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/base/Guids.h"
#include "emulator/Emulator.h"
#include "emulator/HostFaultLog.h"
#include "emulator/HostFile.h"
#include "emulator/NvramFile.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using emu::Emulator;
using emu::EmulatorOptions;
using emu::HostFileError;
using emu::NvramFile;
using emu::VariableStore;

std::string Bytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class NvramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvik-nvram-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "store.nvram").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Boots on the file and enters S3, in a child; returns the child's wait status.
  static int BootAndSleepInChild(const std::string &Path) {
    pid_t Child = ::fork();
    if (Child == 0) {
      try {
        EmulatorOptions Options;
        Options.nvramPath = Path;
        Emulator Emu(emu::LoadDefaultPlatform(), Options);
        if (Emu.Boot() != EFI_SUCCESS) ::_exit(3);
        for (uint8_t Channel = 0; Channel < 4; Channel++) Emu.Registers().Poke({0, Channel, 0x0C014138u}, 0x3000u + Channel);
        ::_exit(Emu.EnterSleepState(SxS3) == EFI_SUCCESS ? 0 : 4);
      } catch (const std::exception &E) {
        std::fprintf(stderr, "child: %s\n", E.what());
        ::_exit(5);
      }
    }
    return Child;
  }
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> Names;
    for (const auto &Entry : fs::directory_iterator(dir_)) Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(NvramFileTest, ASecondRunWaitsOrIsRefusedWhileTheFirstHoldsTheFile) {
  NvramFile First(path_, VariableStore().Image(), true);
  try {
    NvramFile Second(path_, VariableStore().Image(), false);
    FAIL() << "the second run got the file";
  } catch (const HostFileError &E) {
    EXPECT_EQ(std::string(E.what()), path_ + ": in use by another run");
    EXPECT_EQ(E.kind(), HostFileError::Kind::WriteFailed);
  }
  // The holder replaces the file; a later run still finds it held.
  First.Replace(VariableStore().Image());
  EXPECT_THROW(NvramFile(path_, VariableStore().Image(), false), HostFileError);
}

TEST_F(NvramFileTest, ConcurrentRunsOnOneFileEachFinishAndLeaveOneWholeImage) {
  std::vector<pid_t> Children;
  for (int I = 0; I < 6; I++) Children.push_back(BootAndSleepInChild(path_));
  for (pid_t Child : Children) {
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  }
  VariableStore Store;
  ASSERT_NO_THROW(Store.LoadFile(path_));
  std::vector<uint8_t> Block;
  ASSERT_EQ(emu::ReadSavedMemConfig(Store, Block), EFI_SUCCESS);
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(Block), emu::SavedMemConfigCrc(Block));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}

TEST_F(NvramFileTest, ModeIsKeptAndASymlinkIsWrittenThrough) {
  { NvramFile Create(path_, VariableStore().Image(), true); }
  ::chmod(path_.c_str(), 0600);
  const std::string Link = (dir_ / "link.nvram").string();
  fs::create_symlink("store.nvram", Link);
  {
    EmulatorOptions Options;
    Options.nvramPath = Link;
    Emulator Emu(emu::LoadDefaultPlatform(), Options);
    ASSERT_EQ(Emu.Boot(), EFI_SUCCESS);
  }
  EXPECT_TRUE(fs::is_symlink(Link));
  struct stat Info {};
  ASSERT_EQ(::stat(path_.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0600u);
  VariableStore Store;
  Store.LoadFile(path_);
  EXPECT_NE(Store.Find(u"MemoryConfig0", gMemoryConfigVariableGuid), nullptr);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"link.nvram", "store.nvram"}));
}

TEST_F(NvramFileTest, ReadOnlyFileIsRefusedAndLeftAsItIs) {
  std::ofstream(path_, std::ios::binary) << VariableStore().Image();
  ::chmod(path_.c_str(), 0444);
  const std::string Before = Bytes(path_);
  try {
    NvramFile File(path_, VariableStore().Image(), true);
    FAIL() << "a read-only file was taken";
  } catch (const HostFileError &E) {
    EXPECT_EQ(std::string(E.what()), path_ + ": is read-only; the variable image cannot be saved, so nothing runs");
  }
  EXPECT_EQ(Bytes(path_), Before);
  struct stat Info {};
  ::stat(path_.c_str(), &Info);
  EXPECT_EQ(Info.st_mode & 07777, 0444u);
}

TEST_F(NvramFileTest, TemporariesOfAKilledRunAreRemoved) {
  { NvramFile Create(path_, VariableStore().Image(), true); }
  for (const char *Stale : {"store.nvram.tmp", "store.nvram.tmp-Ab3dE9"}) std::ofstream(dir_ / Stale) << "half";
  std::ofstream(dir_ / "store.nvram.tmp-keep-me") << "not ours";
  NvramFile File(path_, VariableStore().Image(), true);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"store.nvram", "store.nvram.tmp-keep-me"}));
}

TEST_F(NvramFileTest, MalformedImagesAreRefusedWithWhatIsWrong) {
  VariableStore Two;
  Two.Put(u"A", gMemoryConfigVariableGuid, 7, {1});
  Two.Put(u"B", gMemoryConfigVariableGuid, 7, {2});
  std::string Duplicate = Two.Image();
  // Rename the second record's name "B" to "A".
  Duplicate[Duplicate.size() - 3] = 'A';
  const struct {
    std::string image;
    std::string message;
  } kCases[] = {
      {"ORVKNV01\x05", "variable image is truncated at byte 8"},
      {"NOTANIMAGE..", "not a variable image"},
      {Two.Image() + "x", "variable image has trailing bytes"},
      {Duplicate, "variable image holds A twice (second record at byte 43)"},
  };
  for (const auto &Case : kCases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << Case.image;
    EmulatorOptions Options;
    Options.nvramPath = path_;
    Emulator Emu(emu::LoadDefaultPlatform(), Options);
    try {
      Emu.Prepare();
      ADD_FAILURE() << "accepted: " << Case.message;
    } catch (const HostFileError &E) {
      EXPECT_EQ(std::string(E.what()), path_ + ": " + Case.message);
      EXPECT_EQ(E.kind(), HostFileError::Kind::BadInput);
    }
    EXPECT_EQ(Bytes(path_), Case.image);
  }
}

// S3 entry saves the store after every chunk; with the file size limit below the image the
// save fails. The driver sees EFI_DEVICE_ERROR, the file keeps the image from boot, and the
// reason waits in the fault log for the tool.
void ExpectFailingSaveIsAFailingSetVariable(const std::string &Path, const std::string &Image) {
  pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    EmulatorOptions Options;
    Options.nvramPath = Path;
    Options.imagePath = Image;
    Emulator Emu(emu::LoadDefaultPlatform(), Options);
    if (Emu.Boot() != EFI_SUCCESS) ::_exit(10);
    emu::TakeHostFaults();
    const std::string Booted = Bytes(Path);
    for (uint8_t Channel = 0; Channel < 4; Channel++) Emu.Registers().Poke({0, Channel, 0x0C014138u}, 0x2000u + Channel);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Limit {64, 64};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    Emu.Variables().ClearCalls();
    Emu.EnterSleepState(SxS3);
    bool SawDeviceError = false;
    for (const auto &Call : Emu.Variables().Calls()) SawDeviceError |= Call.status == EFI_DEVICE_ERROR;
    const std::vector<std::string> Faults = emu::TakeHostFaults();
    if (!SawDeviceError) ::_exit(11);
    if (Faults.empty() || Faults[0].find(Path + ": cannot be written: File too large") != 0) ::_exit(12);
    if (Faults[0].find("returned EFI_DEVICE_ERROR") == std::string::npos) ::_exit(13);
    if (Bytes(Path) != Booted) ::_exit(15);
    ::_exit(0);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status)) << "the process did not exit: status " << Status;
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

TEST_F(NvramFileTest, FailingSaveIsAFailingSetVariableInTheLinkedDriver) {
  ExpectFailingSaveIsAFailingSetVariable(path_, "");
  VariableStore Store;
  ASSERT_NO_THROW(Store.LoadFile(path_));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}

#if defined(ORVIK_EFI_IMAGE)
TEST_F(NvramFileTest, FailingSaveIsAFailingSetVariableInTheFirmwareImage) {
  ExpectFailingSaveIsAFailingSetVariable(path_, ORVIK_EFI_IMAGE);
  VariableStore Store;
  ASSERT_NO_THROW(Store.LoadFile(path_));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}
#endif

}  // namespace
}  // namespace orvik
