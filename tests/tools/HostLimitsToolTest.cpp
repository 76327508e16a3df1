// The tool where the host itself gets in the way: symlink loops as inputs and outputs, the file
// size limit, too few file descriptors, a named pipe nobody writes to. Each ends in one message
// naming the file, the exit status of the contract, and no file replaced or left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/firmware/VariableStore.h"
#include "emulator/host/SanitizedBuild.h"
#include "tests/support/ToolRunner.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path &path) { return test::FileBytes(path.string()); }

struct Outcome {
  int exit = -1;  // -1: did not exit normally (a signal)
  std::string err;
};

class HostLimitsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvik-host-limits-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(At("in.txt")) << "some plain text to compress, some plain text to compress\n";
    fs::create_symlink("loop-b", At("loop-a"));
    fs::create_symlink("loop-a", At("loop-b"));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string &name) const { return (dir_ / name).string(); }
  std::vector<std::string> FilesLeft() const { return test::FileNamesIn(dir_.string()); }
  // Runs the tool after Limits (shell ulimit commands) in the test folder, under a watchdog.
  Outcome Run(const std::string &arguments, const std::string &limits = "") {
    const std::string line = "cd " + dir_.string() + " && (" + limits + (limits.empty() ? "" : "; ") +
                             "exec timeout 30 " + ORVIK_TOOL_PATH + " " + arguments + ") >/dev/null 2>" +
                             At("stderr.txt") + " </dev/null";
    const int status = std::system(line.c_str());
    Outcome out;
    if (WIFEXITED(status)) out.exit = WEXITSTATUS(status);
    out.err = Bytes(At("stderr.txt"));
    fs::remove(At("stderr.txt"));
    return out;
  }
  fs::path dir_;
};

TEST_F(HostLimitsTool, OutputThatIsASymlinkLoopIsRefusedAndTheLinksAreKept) {
  for (const std::string command : {"compress in.txt loop-a", "report --html loop-a", "s3 --nvram loop-a"}) {
    SCOPED_TRACE(command);
    const Outcome out = Run(command);
    EXPECT_EQ(out.exit, 1) << out.err;
    EXPECT_NE(out.err.find("loop-a: is a loop of symbolic links"), std::string::npos) << out.err;
    EXPECT_TRUE(fs::is_symlink(At("loop-a")) && fs::is_symlink(At("loop-b")));
  }
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in.txt", "loop-a", "loop-b"}));
}

TEST_F(HostLimitsTool, InputThatIsASymlinkLoopIsABadFileNamedInTheMessage) {
  std::ofstream(At("uses-loop.json")) << R"({"platform": "loop-a", "steps": [{"smi": {}}]})";
  for (const std::string command : {"translate --platform loop-a 0x1000", "translate --input loop-a", "scenario loop-a",
                                    "scenario uses-loop.json", "compress loop-a out.z", "boot --image loop-a"}) {
    SCOPED_TRACE(command);
    const Outcome out = Run(command);
    EXPECT_EQ(out.exit, 2) << out.err;
    EXPECT_NE(out.err.find("loop-a"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Too many levels of symbolic links"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("filesystem error"), std::string::npos) << out.err;
  }
}

TEST_F(HostLimitsTool, WritePastTheFileSizeLimitFailsAndLeavesTheTargetAsItWas) {
  // 4 KiB: more than an empty variable image, less than the saved one, the page or the stream.
  std::string noise(200000, '\0');
  uint32_t seed = 1;
  for (char &c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  std::ofstream(At("big.bin"), std::ios::binary) << noise;
  std::ofstream(At("out.z")) << "old";
  std::ofstream(At("report.html")) << "old";
  const std::string emptyStore = emu::VariableStore().Image();
  std::ofstream(At("store.nvram"), std::ios::binary) << emptyStore;
  const struct {
    std::string command, target, before;
  } kCases[] = {
      {"compress big.bin out.z", "out.z", "old"},
      {"report --html report.html", "report.html", "old"},
      {"s3 --nvram store.nvram", "store.nvram", emptyStore},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.command);
    const Outcome out = Run(c.command, "ulimit -f 4");
    EXPECT_EQ(out.exit, 1) << out.err;
    EXPECT_NE(out.err.find(c.target + ": cannot be written: File too large"), std::string::npos) << out.err;
    EXPECT_TRUE(Bytes(At(c.target)) == c.before);
  }
  EXPECT_EQ(FilesLeft(),
            (std::vector<std::string>{"big.bin", "in.txt", "loop-a", "loop-b", "out.z", "report.html", "store.nvram"}));
}

TEST_F(HostLimitsTool, RunningOutOfFileDescriptorsIsAFailedOperationNotABadFile) {
  if (emu::kSanitizedBuild) GTEST_SKIP() << "the sanitizers' own runtime needs more descriptors than the limit leaves";
  // The tool gets only standard input, output and error, whatever the test runner left open.
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  std::ofstream(At("store.nvram"), std::ios::binary) << emu::VariableStore().Image();
  const Outcome out = Run("s3 --nvram store.nvram", "ulimit -n 4");
  EXPECT_EQ(out.exit, 1) << out.err;
  EXPECT_NE(out.err.find("Too many open files"), std::string::npos) << out.err;
  EXPECT_EQ(Bytes(At("store.nvram")), emu::VariableStore().Image());
}

TEST_F(HostLimitsTool, NamedPipeWithoutAWriterIsRefusedByEveryInput) {
  ASSERT_EQ(::mkfifo(At("silent.fifo").c_str(), 0600), 0);
  for (const std::string command : {
           "translate --input silent.fifo",
           "reverse --input silent.fifo",
       }) {
    SCOPED_TRACE(command);
    const Outcome out = Run(command);
    EXPECT_EQ(out.exit, 2) << out.err;  // 124 when the watchdog had to end it
    EXPECT_EQ(out.err.rfind("orvik-ras: silent.fifo: ", 0), 0u) << out.err;
    EXPECT_NE(out.err.find("is a pipe that gave nothing within 5 s"), std::string::npos) << out.err;
  }
}

}  // namespace
}  // namespace orvik
