#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {
struct Result {
  int status;
  std::string out;
};

// Runs the tool with Args (stderr joined to stdout).
Result RunTool(const std::string &Args) {
  std::string command = std::string(ORVIK_TOOL_PATH) + " " + Args + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
}  // namespace

TEST(ToolFramework, BootPrintsStatusTableAndSignature) {
  Result r = RunTool("boot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("entry status: EFI_SUCCESS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"RMEM\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("word 26  IsNodeEnabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MemRasFeatureEnable 1"), std::string::npos) << r.out;
}

TEST(ToolFramework, ExitCodesAndMessages) {
  std::string bad = ::testing::TempDir() + "orvik-bad-platform.json";
  std::ofstream(bad) << "{\n  \"name\": \"x\",\n  \"nodes\": [\n";
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"plaform dump", 2, "did you mean \"platform\""},
      {"platform dmp", 2, "did you mean \"dump\""},
      {"boot --jsn", 2, "did you mean --json"},
      {"boot --platform " + bad, 2, bad + ": line "},
      {"platform dump --platform /nonexistent.json", 2, "/nonexistent.json"},
      {"platform show --platform " + std::string(ORVIK_SOURCE_DIR) + "/platforms/four-socket-split.json", 0,
       "node 7: socket 3, memory controller 1"},
      {"boot --platform ras-disabled", 0, "MemRasFeatureEnable 0"},
      {"boot --help", 0, "Example:"},
      {"platform dump --help", 0, "Example:"},
  };
  for (auto &c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(ToolFramework, DumpOfBuiltInEqualsDumpOfDefaultFile) {
  Result builtIn = RunTool("platform dump");
  Result file = RunTool("platform dump --platform " + std::string(ORVIK_SOURCE_DIR) + "/platforms/default.json");
  EXPECT_EQ(builtIn.status, 0);
  EXPECT_EQ(builtIn.out, file.out);
}
