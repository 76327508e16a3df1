/*
 * Lints a platform file with a single inconsistency, then a named platform with none, and checks
 * the output and exit status of each.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/ToolRunner.h"

using namespace orvik;

TEST(PlatformLintTool, PrintsFilePointerWarningAndExitsOne) {
  std::string path = ::testing::TempDir() + "orvik-lint-dimm-count.json";
  // dimmCount says 1 while both DIMMs have "present": 1.
  std::ofstream(path)
      << R"({"name": "lint", "nodes": [{"node": 0, "enabled": 1, "controllerMode": 1, "dramType": "DDR4",
    "rasModeFlags": 0, "rasEnableFlags": 5, "channels": [{"enabled": 1, "channelFlags": 0, "dimmCount": 1,
    "rankPresentMask": [0, 1, 4, 5], "dimms": [
      {"present": 1, "wideDeviceRanks": 1, "dimmFlags": 0, "rankEnabled": [1, 1, 0, 0], "rowBits": 16, "columnBits": 10, "ranks": 2},
      {"present": 1, "wideDeviceRanks": 1, "dimmFlags": 0, "rankEnabled": [1, 1, 0, 0], "rowBits": 16, "columnBits": 10, "ranks": 2}]}]}]})";
  test::ToolRun r = test::RunTool("platform lint " + path);
  EXPECT_EQ(r.exitCode, 1);
  // Compared whole, so a second warning about this file would fail the test.
  EXPECT_EQ(r.out, path + ": /nodes/0/channels/0/dimmCount: dimmCount is 1 but 2 DIMMs are present\n");
  // Given by name, without a path; no findings means no output at all.
  test::ToolRun clean = test::RunTool("platform lint four-socket-3dpc");
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.out, "");
}
