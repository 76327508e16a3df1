// One run holds the variable file from its first read to its last write, its reboots included:
// runs that share the file under contention each find, after their reboot, what their own S3
// entry stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

// A tag injected, stored at S3 and read back by the reboot: another run that boots the file in
// between and enters S3 without the tag makes the stored configuration differ.
constexpr const char *kTaggedReboot = R"({"steps": [
  {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
  {"s3": {}},
  {"reboot": {}, "expect": {"pointer": "/sameAsLastS3", "op": "==", "value": true}}
]})";

TEST(NvramLockTool, ConcurrentRunsEachFindTheirOwnS3AfterTheirReboot) {
  const fs::path dir = fs::temp_directory_path() / ("orvik-nvram-lock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string nvram = (dir / "shared.nvram").string();
  const std::string scenario = (dir / "tagged-reboot.json").string();
  std::ofstream(scenario) << kTaggedReboot;

  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; round++) {
    std::vector<std::future<ToolRun>> runs;
    for (int i = 0; i < 4; i++) {
      runs.push_back(std::async(std::launch::async,
                                [&] { return RunTool("--nvram " + nvram + " scenario " + scenario, Stderr::Joined); }));
      runs.push_back(
          std::async(std::launch::async, [&] { return RunTool("--nvram " + nvram + " run", Stderr::Joined); }));
      runs.push_back(
          std::async(std::launch::async, [&] { return RunTool("--json s3 --nvram " + nvram, Stderr::Joined); }));
    }
    for (auto &run : runs) {
      ToolRun done = run.get();
      EXPECT_EQ(done.exitCode, 0) << "round " << round << "\n" << done.out;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
