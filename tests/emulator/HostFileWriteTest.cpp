// The atomic output writer when the disk refuses to flush: the write fails (the tool's exit 1)
// before the rename, so the target keeps its old content and no temporary file stays.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/host/HostFile.h"

namespace {

bool gFailFsync = false;

}  // namespace

// Every fsync of this program comes here; it fails with EIO while a test asks for it.
extern "C" int fsync(int fd) {
  if (gFailFsync) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

std::string Content(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HostFileWrite, FailedFlushBeforeTheRenameLeavesTheTargetAsItWas) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                       ("orvik-fsync-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / "out.bin";
  std::ofstream(target, std::ios::binary) << "old content";

  gFailFsync = true;
  try {
    orvik::emu::WriteOutputFile(target.string(), std::string_view("new content"));
    ADD_FAILURE() << "a failed flush was taken for a written file";
  } catch (const orvik::emu::HostFileError &error) {
    EXPECT_EQ(error.kind(), orvik::emu::HostFileError::Kind::WriteFailed);
    EXPECT_NE(std::string(error.what()).find("flushed"), std::string::npos) << error.what();
  }
  gFailFsync = false;

  EXPECT_EQ(Content(target), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "the temporary file is removed";
  orvik::emu::WriteOutputFile(target.string(), std::string_view("new content"));
  EXPECT_EQ(Content(target), "new content");
  std::filesystem::remove_all(folder);
}

}  // namespace
