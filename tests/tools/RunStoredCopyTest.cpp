#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ToolRunner.h"

namespace {

// `run --json` on the built-in platform, as stored. A change to run's output on purpose
// regenerates it (orvik-ras --json run > tests/tools/data/run-default.json) in the same commit.
const char *const kStoredCopy = ORVIK_SOURCE_DIR "/tests/tools/data/run-default.json";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line where the two differ, for a readable failure.
std::string FirstDifference(const std::string &got, const std::string &stored) {
  std::istringstream g(got), s(stored);
  std::string gotLine, storedLine;
  for (int line = 1;; line++) {
    bool moreGot = static_cast<bool>(std::getline(g, gotLine));
    bool moreStored = static_cast<bool>(std::getline(s, storedLine));
    if (!moreGot && !moreStored) return "no line differs";
    if (gotLine != storedLine || moreGot != moreStored) {
      return "line " + std::to_string(line) + ": got \"" + gotLine + "\", stored \"" + storedLine + "\"";
    }
  }
}

TEST(RunStoredCopy, RunJsonIsByteIdenticalToTheStoredCopyWithEitherDriver) {
  const std::string stored = ReadFile(kStoredCopy);
  ASSERT_FALSE(stored.empty()) << kStoredCopy;
  for (const char *driver : {"--linked", ""}) {
    orvik::test::ToolRun run = orvik::test::RunTool(std::string(driver) + " --json run");
    EXPECT_EQ(run.exitCode, 0) << driver;
    EXPECT_TRUE(run.out == stored) << (*driver ? driver : "default driver") << ": " << FirstDifference(run.out, stored);
  }
}

}  // namespace
