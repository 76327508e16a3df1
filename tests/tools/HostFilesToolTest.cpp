// The tool on files that cannot be used: one line naming the file and what is wrong, the exit
// status of the contract (1 a failed operation, 2 a bad input file or bad usage), and no file
// left torn, half-written or silently replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/firmware/NvramFile.h"
#include "emulator/firmware/VariableStore.h"
#include "tests/support/ToolRunner.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The second test
// is nested because a preprocessor without __has_feature could not parse the call in a combined
// condition.
#define ORVIK_SANITIZED_TOOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_SANITIZED_TOOL 1
#endif
#endif

namespace orvik {
namespace {

namespace fs = std::filesystem;
using test::RunTool;

std::string Bytes(const fs::path &path) { return test::FileBytes(path.string()); }

// Gives each test a fresh directory holding only in.txt. Tests compare FilesLeft with an exact
// list at the end, so a temporary file or partial output the tool forgot shows up as an extra
// name. Any file a test makes itself must be removed or listed.
class HostFilesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvik-host-files-" + std::to_string(::getpid()));
    // The name depends only on the process id, so tests in one process share it, and an earlier
    // process with the same id may have left it behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "in.txt") << "some plain text to compress, some plain text to compress\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string &name) const { return (dir_ / name).string(); }
  std::vector<std::string> FilesLeft() const { return test::FileNamesIn(dir_.string()); }
  // Runs the tool; the last line it printed to stderr is its message.
  void Expect(const std::string &arguments, int exit, const std::string &message) {
    SCOPED_TRACE(arguments);
    // A caller that redirects stdout itself must not get the default redirection as well: the
    // shell applies them from left to right, and a later >/dev/null would replace >/dev/full.
    const bool redirected = arguments.find('>') != std::string::npos;
    const int status = std::system(
        (std::string(ORVIK_TOOL_PATH) + " " + arguments + " 2>" + At("stderr.txt") + (redirected ? "" : " >/dev/null"))
            .c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // std::system returns a wait status, not the exit code, so the code has to be extracted before
    // it can be compared.
    EXPECT_EQ(WEXITSTATUS(status), exit);
    std::string err = Bytes(At("stderr.txt"));
    // Removed here so that FilesLeft sees only what the tool and the test made.
    fs::remove(At("stderr.txt"));
    // All of stderr is compared, not searched, so a message that is printed twice or followed by
    // another line fails.
    EXPECT_EQ(err, "orvik-ras: " + message + "\n");
  }
  fs::path dir_;
};

TEST_F(HostFilesTool, OutputsThatCannotBeWrittenFailAndLeaveNothingBehind) {
  // /dev/full accepts being opened and fails each write with "no space left", which stands in for
  // a full disk. The next two commands meet the same error on standard output.
  Expect("compress " + At("in.txt") + " /dev/full", 1, "/dev/full: cannot be written: No space left on device");
  Expect("platform dump >/dev/full", 1, "standard output cannot be written: No space left on device");
  Expect("run --json --linked >/dev/full", 1, "standard output cannot be written: No space left on device");
  Expect("compress " + At("in.txt") + " " + At("missing/out.z"), 1,
         At("missing/out.z") + ": cannot create a temporary file beside it: No such file or directory");
  std::ofstream(At("kept.z")) << "old";
  ::chmod(At("kept.z").c_str(), 0444);
  // The target was just made read-only. Replacing it by renaming a new file over it would need
  // only write access to the directory, so the tool has to look at the file's own mode to refuse.
  Expect("compress " + At("in.txt") + " " + At("kept.z"), 1, At("kept.z") + ": is read-only; it is left as it is");
  EXPECT_EQ(Bytes(At("kept.z")), "old");
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in.txt", "kept.z"}));
}

TEST_F(HostFilesTool, OutputReplacesAFileWholeKeepingItsModeAndWritesThroughASymlink) {
  std::ofstream(At("out.z")) << "old";
  ::chmod(At("out.z").c_str(), 0640);
  // The link target is relative and resolves beside the link, so both names lead to the same file
  // in the test directory.
  fs::create_symlink("out.z", At("link.z"));
  ASSERT_EQ(RunTool("compress " + At("in.txt") + " " + At("link.z")).exitCode, 0);
  // A rename onto the link's own name would have turned it into a regular file and left out.z with
  // its old content.
  EXPECT_TRUE(fs::is_symlink(At("link.z")));
  struct stat info {};
  ::stat(At("out.z").c_str(), &info);
  // The mask drops the file type bits, leaving the permissions that were set before the tool
  // replaced the content.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(RunTool("decompress " + At("out.z") + " -").out, Bytes(At("in.txt")));
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in.txt", "link.z", "out.z"}));
}

TEST_F(HostFilesTool, SpecialAndOversizedInputsAreRefusedBeforeReading) {
  ::mkfifo(At("silent.fifo").c_str(), 0600);
  { std::ofstream(At("huge.bin")); }
  // 1 shifted by 32 is 4294967296, one byte more than the limit of 4294967295, so the size alone
  // decides.
  fs::resize_file(At("huge.bin"), (uint64_t(1) << 32));  // sparse: nothing is read
  Expect("compress " + dir_.string() + " " + At("out.z"), 2, dir_.string() + ": is a directory, not a file");
  // The device reports no useful size and never ends, so here the limit has to act while reading.
  // The pipe in the next case has no writer, and an ordinary blocking open of it would hang.
  Expect("compress /dev/zero " + At("out.z"), 2, "/dev/zero: gives more than the 256 MiB the tool reads");
  Expect("compress " + At("silent.fifo") + " " + At("out.z"), 2,
         At("silent.fifo") + ": is a pipe that gave nothing within 5 s");
  Expect("compress " + At("huge.bin") + " " + At("out.z"), 2,
         At("huge.bin") + ": is 4294967296 bytes, more than the 4294967295 bytes the tool reads");
  Expect("translate --platform " + dir_.string() + " 0x1000", 2, dir_.string() + ": is a directory, not a file");
  Expect("translate --input " + dir_.string(), 2, dir_.string() + ": is a directory, not a file");
  for (const char *reads : {"nvram list", "memconfig show"})
    Expect(std::string(reads) + " --nvram " + dir_.string(), 2, dir_.string() + ": is a directory, not a file");
  // The zeros contain no newline, so a reader that works line by line would collect one endless
  // line without a limit of its own.
  Expect("translate --input /dev/zero", 2, "/dev/zero: line 1 is longer than 16 MiB");
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"huge.bin", "in.txt", "silent.fifo"}));
}

// Every subcommand that reads a file says the same of one it cannot read, once, and exits 2.
TEST_F(HostFilesTool, AMissingInputIsOneLineAndExitTwoInEveryCommand) {
  const std::string missing = At("missing.in"), store = At("store.nvram");
  // A real store is created first, so in the commands that take two files the missing one is the
  // only thing to complain about.
  ASSERT_EQ(RunTool("boot --nvram " + store).exitCode, 0);
  const std::string takes[] = {
      "translate --input M",
      "reverse --input M",
      "compress M " + At("out.z"),
      "decompress M " + At("out.bin"),
      "scenario M",
      "report --scenario M --html " + At("page.html"),
      "--platform M platform show",
      "translate --platform M 0x1000",
      "platform lint M",
      "boot --image M",
      "nvram list --nvram M",
      "nvram show OrvikSetup --nvram M",
      "nvram export " + At("export") + " --nvram M",
      "nvram delete OrvikSetup --nvram M",
      "nvram import M --nvram " + store,
      "memconfig show --nvram M",
      "memconfig diff M " + store,
      "memconfig diff " + store + " M",
  };
  for (std::string arguments : takes) {
    // M stands for the missing file. The first capital M after the first space is replaced, so no
    // argument placed before it may contain that letter.
    arguments.replace(arguments.find('M', arguments.find(' ')), 1, missing);
    Expect(arguments, 2, missing + ": cannot be read: No such file or directory");
  }
  // Neither the outputs named in the commands nor the export folder may exist: the input has to be
  // opened before anything is created.
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in.txt", "store.nvram"}));
}

TEST_F(HostFilesTool, DecompressRefusesAClaimedSizeAboveTheLimitBeforeAllocating) {
  // A 72-byte stream claiming 4 GiB of decoded data.
  std::string stream(72, '\0');
  // The two size fields are little-endian. 64 coded bytes plus the 8-byte header match the real
  // length of 72, so only the decoded size, four bytes of 0xFF or 4294967295, is out of bounds.
  stream[0] = 64;
  stream[4] = stream[5] = stream[6] = stream[7] = char(0xFF);
  std::ofstream(At("claims.z"), std::ios::binary) << stream;
  Expect(
      "decompress " + At("claims.z") + " " + At("out.bin"), 1,
      At("claims.z") + ": the stream claims 4294967295 decoded bytes, more than the limit of 1073741824 (--max-size)");
  Expect("decompress --max-size 100 " + At("claims.z") + " " + At("out.bin"), 1,
         At("claims.z") + ": the stream claims 4294967295 decoded bytes, more than the limit of 100 (--max-size)");
#if !defined(ORVIK_SANITIZED_TOOL)
  // Raised past what the process may have (the sanitizers need their own address space).
  const int status =
      std::system(("ulimit -v 1000000; " + std::string(ORVIK_TOOL_PATH) + " decompress --max-size 4294967295 " +
                   At("claims.z") + " " + At("out.bin") + " 2>" + At("stderr.txt"))
                      .c_str());
  // The shell limit counts in KiB, so about 1 GB of address space faces a request for 4 GiB.
  // Status 1 shows that the failed allocation was caught and reported and did not abort the
  // process.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(Bytes(At("stderr.txt")),
            "orvik-ras: out of memory: the decoded data of 4294967295 bytes cannot be allocated\n");
  fs::remove(At("stderr.txt"));
#endif
  EXPECT_FALSE(fs::exists(At("out.bin")));
}

TEST_F(HostFilesTool, VariableFileThatCannotBeUsedIsRefusedAndLeftAsItIs) {
  const std::string nvram = At("store.nvram");
  // One file named twice, before and after the subcommand or twice after it, is that file.
  for (const char *command : {"nvram list", "s3", "memconfig show"}) {
    const std::string twice = "--nvram " + At("a.nvram") + " " + command + " --nvram " + At("a.nvram");
    const std::string also = std::string(command) + " --nvram " + At("a.nvram") + " --nvram " + At("a.nvram");
    // The boot creates the file if it is absent, so the commands below have a valid store to open.
    ASSERT_EQ(RunTool("boot --nvram " + At("a.nvram")).exitCode, 0);
    EXPECT_EQ(RunTool(twice).exitCode, 0) << twice;
    EXPECT_EQ(RunTool(also).exitCode, 0) << also;
    Expect(std::string(command) + " --nvram " + At("a.nvram") + " --nvram " + At("b.nvram"), 2,
           "--nvram names two files: " + At("a.nvram") + " and " + At("b.nvram") + "; give one");
  }
  // Removed so that the final list shows only store.nvram; b.nvram must never have been created by
  // the refused commands.
  fs::remove(At("a.nvram"));
  // Eight characters are followed by a single byte, so the file ends inside the field that starts
  // at byte 8, the offset the message gives.
  std::ofstream(nvram, std::ios::binary) << "ORVKNV01\x05";
  Expect("s3 --nvram " + nvram, 2, nvram + ": variable image is truncated at byte 8");
  EXPECT_EQ(Bytes(nvram), "ORVKNV01\x05");
  {
    std::ofstream(nvram, std::ios::binary | std::ios::trunc) << emu::VariableStore().Image();
    // This process holds the store until the end of the block, which makes the tool the second
    // user. With --no-wait it has to give up at once with status 1.
    emu::NvramFile held(nvram, emu::VariableStore().Image(), true);
    Expect("--no-wait s3 --nvram " + nvram, 1, nvram + ": in use by another run");
  }
  {
    // A run that waits says so once, then goes on when the other run lets go.
    auto held = std::make_unique<emu::NvramFile>(nvram, emu::VariableStore().Image(), true);
    std::thread release([&held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      held.reset();
    });
    Expect("nvram list --nvram " + nvram, 0, "waiting for " + nvram + ": another run holds it");
    // A thread that is destroyed without being joined ends the program, and the lambda refers to
    // held, so the join has to come before the block closes.
    release.join();
  }
  ::chmod(nvram.c_str(), 0444);
  Expect("run --nvram " + nvram, 1, nvram + ": is read-only; the variable image cannot be saved, so nothing runs");
  // Still the empty store written above: the refused runs and the listing changed nothing.
  EXPECT_EQ(Bytes(nvram), emu::VariableStore().Image());
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in.txt", "store.nvram"}));
}

TEST_F(HostFilesTool, PlatformFileWithADuplicateKeyOrABadNumberNamesTheKey) {
  const std::string dump = RunTool("platform dump").out;
  // The replacement below relies on this exact text; if the dump were formatted differently, find
  // would give npos and replace would throw.
  ASSERT_NE(dump.find("\"processors\": 8"), std::string::npos);
  auto variant = [&](const std::string &name, const std::string &with) {
    std::string text = dump;
    // 15 is the length of the text searched for: 12 for the quoted key, then a colon, a space and
    // the digit. Each variant edits a new copy of the dump, so the cases do not build on each
    // other.
    text.replace(text.find("\"processors\": 8"), 15, with);
    std::ofstream(At(name)) << text;
    return At(name);
  };
  const struct {
    std::string with;
    std::string message;
  } kCases[] = {
      {"\"processors\": 8, \"processors\": 4", "/processors: key \"processors\" is given twice in this object"},
      {"\"processors\": 1.5", "/processors: 1.5 is not an integer; expected an integer in 0..1024"},
      {"\"processors\": -2", "/processors: -2 is negative; expected an integer in 0..1024"},
      {"\"processors\": 5000", "/processors: 5000 is out of range; expected an integer in 0..1024"},
  };
  for (const auto &testCase : kCases) {
    const std::string file = variant("platform.json", testCase.with);
    // The message starts with the file and then the JSON pointer of the key, so a user can find
    // the faulty entry in a long platform file.
    Expect("platform show --platform " + file, 2, file + ": " + testCase.message);
  }
}

#if defined(ORVIK_EFI_IMAGE)
TEST_F(HostFilesTool, LinkMapWithAnOverlongLineIsRefusedWithAMessage) {
  // The image is copied so that the altered map can lie beside it under the same base name,
  // leaving the built files untouched.
  fs::copy_file(ORVIK_EFI_IMAGE, At("orvik-ras.efi"));
  const std::string map = Bytes(fs::path(ORVIK_EFI_IMAGE).replace_extension(".map"));
  std::ofstream(At("orvik-ras.map")) << map << std::string(100000, 'x') << "\n";
  const size_t line = size_t(std::count(map.begin(), map.end(), '\n')) + 1;
  Expect("boot --image " + At("orvik-ras.efi"), 1,
         At("orvik-ras.map") + ": link map line " + std::to_string(line) + " is longer than 4096 characters");
}
#endif

}  // namespace
}  // namespace orvik
