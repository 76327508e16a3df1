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
#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/host/HostFile.h"
#include "emulator/firmware/NvramFile.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"
#include "tests/support/ToolRunner.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using emu::Emulator;
using emu::EmulatorOptions;
using emu::HostFileError;
using emu::NvramFile;
using emu::VariableStore;

// Reads the whole file unchanged, zero bytes included, for exact comparison. A file that cannot be
// opened gives an empty string.
std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test an empty directory of its own, with path_ as the variable file in it. The
// process id in the name keeps test processes running at the same time apart.
class NvramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvik-nvram-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "store.nvram").string();
  }
  void TearDown() override {
    // Entries can be removed only from a directory its owner may write and search, so those
    // permissions are put back first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Boots on the file and enters S3, in a child; returns the child's wait status.
  static int BootAndSleepInChild(const std::string &path) {
    // The parent gets the child's process id at once and has to wait for it itself, so a caller
    // can start several children before collecting any. The child leaves through _exit on every
    // path, so it never goes on with the parent's tests; codes 3, 4 and 5 tell a failed boot, a
    // failed sleep entry and an exception apart.
    pid_t child = ::fork();
    if (child == 0) {
      try {
        EmulatorOptions options;
        options.nvramPath = path;
        Emulator emu(emu::LoadDefaultPlatform(), options);
        if (emu.Boot() != EFI_SUCCESS) ::_exit(3);
        for (uint8_t channel = 0; channel < 4; channel++)
          emu.Registers().Poke({0, channel, CSR_CH_WORD_0C014138}, 0x3000u + channel);
        ::_exit(emu.EnterSleepState(SxS3) == EFI_SUCCESS ? 0 : 4);
      } catch (const std::exception &e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        ::_exit(5);
      }
    }
    return child;
  }
  // Tests compare the complete list, so a temporary file left behind fails them.
  std::vector<std::string> FilesLeft() const { return orvik::test::FileNamesIn(dir_.string()); }

  fs::path dir_;
  std::string path_;
};

TEST_F(NvramFileTest, ASecondRunWaitsOrIsRefusedWhileTheFirstHoldsTheFile) {
  NvramFile first(path_, VariableStore().Image(), true);
  try {
    // With false as the last argument a held file is refused at once. Both objects live in one
    // process, so the hold must work inside a process too; a POSIX record lock, which belongs to
    // the process, would let the second one through.
    NvramFile second(path_, VariableStore().Image(), false);
    FAIL() << "the second run got the file";
  } catch (const HostFileError &e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": in use by another run");
    EXPECT_EQ(e.kind(), HostFileError::Kind::WriteFailed);
  }
  // The holder replaces the file; a later run still finds it held.
  first.Replace(VariableStore().Image());
  // After Replace the path may name a new file, and a hold tied only to the old one would let this
  // constructor succeed.
  EXPECT_THROW(NvramFile(path_, VariableStore().Image(), false), HostFileError);
}

TEST_F(NvramFileTest, ConcurrentRunsOnOneFileEachFinishAndLeaveOneWholeImage) {
  std::vector<pid_t> children;
  // All six are started before the first wait, so they compete for the same file.
  for (int i = 0; i < 6; i++) children.push_back(BootAndSleepInChild(path_));
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  VariableStore store;
  ASSERT_NO_THROW(store.LoadFile(path_));
  std::vector<uint8_t> block;
  // The stored checksum has to match one computed over the block; a block mixed from two runs'
  // writes would not be expected to pass.
  ASSERT_EQ(emu::ReadSavedMemConfig(store, block), EFI_SUCCESS);
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(block), emu::SavedMemConfigCrc(block));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}

TEST_F(NvramFileTest, ModeIsKeptAndASymlinkIsWrittenThrough) {
  { NvramFile create(path_, VariableStore().Image(), true); }
  ::chmod(path_.c_str(), 0600);
  const std::string link = (dir_ / "link.nvram").string();
  // The target is relative, so it is resolved from the link's own directory and not from the
  // working directory.
  fs::create_symlink("store.nvram", link);
  {
    EmulatorOptions options;
    options.nvramPath = link;
    Emulator emu(emu::LoadDefaultPlatform(), options);
    ASSERT_EQ(emu.Boot(), EFI_SUCCESS);
  }
  // Renaming a new file over the link's own path would leave a regular file here and the old image
  // in store.nvram.
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  VariableStore store;
  store.LoadFile(path_);
  EXPECT_NE(store.Find(u"MemoryConfig0", gMemoryConfigVariableGuid), nullptr);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"link.nvram", "store.nvram"}));
}

TEST_F(NvramFileTest, ReadOnlyFileIsRefusedAndLeftAsItIs) {
  std::ofstream(path_, std::ios::binary) << VariableStore().Image();
  ::chmod(path_.c_str(), 0444);
  // Taken before the attempt, so that the comparison after the refusal shows any byte written.
  const std::string before = Bytes(path_);
  try {
    NvramFile file(path_, VariableStore().Image(), true);
    FAIL() << "a read-only file was taken";
  } catch (const HostFileError &e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": is read-only; the variable image cannot be saved, so nothing runs");
  }
  EXPECT_EQ(Bytes(path_), before);
  struct stat info {};
  ::stat(path_.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(NvramFileTest, TemporariesOfAKilledRunAreRemoved) {
  { NvramFile create(path_, VariableStore().Image(), true); }
  // These two names must go. The suffix Ab3dE9 is six letters and digits, while keep-me has seven
  // characters and a hyphen, and that file has to stay.
  for (const char *stale : {"store.nvram.tmp", "store.nvram.tmp-Ab3dE9"}) std::ofstream(dir_ / stale) << "half";
  std::ofstream(dir_ / "store.nvram.tmp-keep-me") << "not ours";
  NvramFile file(path_, VariableStore().Image(), true);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"store.nvram", "store.nvram.tmp-keep-me"}));
}

TEST_F(NvramFileTest, MalformedImagesAreRefusedWithWhatIsWrong) {
  VariableStore two;
  two.Put(u"A", gMemoryConfigVariableGuid, 7, {1});
  two.Put(u"B", gMemoryConfigVariableGuid, 7, {2});
  // The last record ends with its UTF-16 name and one data byte: 'B', 0, 2. The third byte from
  // the end is therefore the name's low byte. This holds only while the name has one letter and
  // the data one byte.
  std::string duplicate = two.Image();
  // Rename the second record's name "B" to "A".
  duplicate[duplicate.size() - 3] = 'A';
  // The first image has eight leading bytes and just one more, so its reading ends at byte 8. The
  // third is a complete image with one byte too many.
  const struct {
    std::string image;
    std::string message;
  } kCases[] = {
      {"ORVKNV01\x05", "variable image is truncated at byte 8"},
      {"NOTANIMAGE..", "not a variable image"},
      {two.Image() + "x", "variable image has trailing bytes"},
      {duplicate, "variable image holds A twice (second record at byte 43)"},
  };
  for (const auto &testCase : kCases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << testCase.image;
    EmulatorOptions options;
    options.nvramPath = path_;
    Emulator emu(emu::LoadDefaultPlatform(), options);
    // The refusal has to come from Prepare; an exception from the constructor above would escape
    // this try and fail the test.
    try {
      emu.Prepare();
      ADD_FAILURE() << "accepted: " << testCase.message;
    } catch (const HostFileError &e) {
      EXPECT_EQ(std::string(e.what()), path_ + ": " + testCase.message);
      EXPECT_EQ(e.kind(), HostFileError::Kind::BadInput);
    }
    // A refused file must keep its bytes, not be replaced by a new image.
    EXPECT_EQ(Bytes(path_), testCase.image);
  }
}

// S3 entry saves the store after every chunk; with the file size limit below the image the
// save fails. The driver sees EFI_DEVICE_ERROR, the file keeps the image from boot, and the
// reason waits in the fault log for the tool.
void ExpectFailingSaveIsAFailingSetVariable(const std::string &path, const std::string &image) {
  // The file size limit holds for a whole process, and an unprivileged one cannot raise its hard
  // limit again, so the work is done in a child. Failed checks there become exit codes, since
  // assertions made in the child would not reach the parent's results.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EmulatorOptions options;
    options.nvramPath = path;
    options.imagePath = image;
    Emulator emu(emu::LoadDefaultPlatform(), options);
    if (emu.Boot() != EFI_SUCCESS) ::_exit(10);
    // Drops what boot recorded, so that the first fault read later comes from the sleep entry.
    emu::TakeHostFaults();
    const std::string booted = Bytes(path);
    for (uint8_t channel = 0; channel < 4; channel++)
      emu.Registers().Poke({0, channel, CSR_CH_WORD_0C014138}, 0x2000u + channel);
    ::signal(SIGXFSZ, SIG_IGN);
    // From here no file can be written past 64 bytes, and the write fails with EFBIG, "File too
    // large". The signal has to be ignored first, because its default action kills the process.
    // Boot comes before the limit because it saves an image of its own.
    struct rlimit limit {
      64, 64
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    emu.Variables().ClearCalls();
    emu.EnterSleepState(SxS3);
    bool sawDeviceError = false;
    for (const auto &call : emu.Variables().Calls()) sawDeviceError |= call.status == EFI_DEVICE_ERROR;
    const std::vector<std::string> faults = emu::TakeHostFaults();
    if (!sawDeviceError) ::_exit(11);
    // The fault has to begin with the path and the reason, hence the comparison with position 0.
    if (faults.empty() || faults[0].find(path + ": cannot be written: File too large") != 0) ::_exit(12);
    if (faults[0].find("returned EFI_DEVICE_ERROR") == std::string::npos) ::_exit(13);
    if (Bytes(path) != booted) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only when the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the process did not exit: status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NvramFileTest, FailingSaveIsAFailingSetVariableInTheLinkedDriver) {
  ExpectFailingSaveIsAFailingSetVariable(path_, "");
  // A fatal assertion in the helper leaves only the helper, so these checks run either way: the
  // file still loads and the failed save left no temporary.
  VariableStore store;
  ASSERT_NO_THROW(store.LoadFile(path_));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}

#if defined(ORVIK_EFI_IMAGE)
// The same checks with the driver taken from the image file, so the failing status has to reach
// code that was loaded and not linked in.
TEST_F(NvramFileTest, FailingSaveIsAFailingSetVariableInTheFirmwareImage) {
  ExpectFailingSaveIsAFailingSetVariable(path_, ORVIK_EFI_IMAGE);
  VariableStore store;
  ASSERT_NO_THROW(store.LoadFile(path_));
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"store.nvram"});
}
#endif

}  // namespace
}  // namespace orvik
