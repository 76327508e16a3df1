#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ToolRunner.h"

namespace {

// `run --json` on the built-in platform, as stored. A change to run's output on purpose
// regenerates it (orvik-ras --json run > tests/tools/data/run-default.json) in the same commit.
const char *const kStoredCopy = ORVIK_SOURCE_DIR "/tests/tools/data/run-default.json";

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The first line where the two differ, for a readable failure.
std::string FirstDifference(const std::string &Got, const std::string &Stored) {
  std::istringstream G(Got), S(Stored);
  std::string GotLine, StoredLine;
  for (int Line = 1;; Line++) {
    bool MoreGot = static_cast<bool>(std::getline(G, GotLine));
    bool MoreStored = static_cast<bool>(std::getline(S, StoredLine));
    if (!MoreGot && !MoreStored) return "no line differs";
    if (GotLine != StoredLine || MoreGot != MoreStored) {
      return "line " + std::to_string(Line) + ": got \"" + GotLine + "\", stored \"" + StoredLine + "\"";
    }
  }
}

TEST(RunStoredCopy, RunJsonIsByteIdenticalToTheStoredCopyWithEitherDriver) {
  const std::string Stored = ReadFile(kStoredCopy);
  ASSERT_FALSE(Stored.empty()) << kStoredCopy;
  for (const char *Driver : {"--linked", ""}) {
    orvik::test::ToolRun Run = orvik::test::RunTool(std::string(Driver) + " --json run");
    EXPECT_EQ(Run.exitCode, 0) << Driver;
    EXPECT_TRUE(Run.out == Stored) << (*Driver ? Driver : "default driver") << ": " << FirstDifference(Run.out, Stored);
  }
}

}  // namespace
