// The layer check on small trees: each breaks one rule, and the check names the include.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string path;
  std::string text;
};

// A tree every rule accepts: the driver's first and last folders, the emulator's four layers.
std::vector<SourceFile> CleanTree() {
  // The model's header includes emulator/HexFormat.h, which itself includes nothing of the
  // emulator. That is accepted, whereas the "model-emulator" case below expects Emulator.h to be
  // refused from the same folder.
  return {{"driver/base/Base.h", "#pragma once\n#include <stdint.h>\n"},
          {"driver/core/Entry.cpp", "#include \"../base/Base.h\"\n"},
          {"emulator/HexFormat.h", "#pragma once\n#include <string>\n"},
          {"emulator/Emulator.h", "#pragma once\n#include \"emulator/model/Model.h\"\n"},
          {"emulator/Emulator.cpp", "#include \"emulator/Emulator.h\"\n#include \"emulator/hw/Model.h\"\n"},
          {"emulator/model/Model.h", "#pragma once\n#include \"emulator/HexFormat.h\"\n"},
          {"emulator/hw/Model.h", "#pragma once\n#include \"emulator/Emulator.h\"\n"},
          {"emulator/session/Session.h", "#pragma once\n#include \"emulator/hw/Model.h\"\n"}};
}

struct CheckResult {
  int status;
  std::string output;
};

// Writes the files under a temporary folder, runs the script on it and removes the folder again.
// The name is part of the folder's path, so cases with different names do not share a tree.
CheckResult RunCheck(const std::vector<SourceFile> &files, const std::string &name) {
  const fs::path root = fs::temp_directory_path() / ("orvik-layers-" + name);
  fs::remove_all(root);
  for (const SourceFile &f : files) {
    fs::create_directories((root / f.path).parent_path());
    std::ofstream(root / f.path) << f.text;
  }
  // Joins stderr to stdout, so a message is found whichever stream the script prints it on.
  const std::string command = "bash '" ORVIK_SOURCE_DIR "/cmake/check-layers.sh' '" + root.string() + "' 2>&1";
  CheckResult result{-1, ""};
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    // This is the raw wait status, not the exit code; the tests only compare it with 0. It stays
    // -1 if the shell could not be started.
    result.status = pclose(pipe);
  }
  fs::remove_all(root);
  return result;
}

TEST(LayerCheck, AcceptsATreeThatKeepsEveryRule) {
  const CheckResult result = RunCheck(CleanTree(), "clean");
  EXPECT_EQ(result.status, 0) << result.output;
}

TEST(LayerCheck, NamesTheIncludeThatBreaksARule) {
  struct Case {
    const char *name;
    SourceFile added;
    const char *message;
  };
  const Case cases[] = {
      {"driver-up", {"driver/base/Up.h", "#include \"../core/Entry.h\"\n"}, "driver/base/Up.h:1: base includes core"},
      {"driver-out", {"driver/base/Out.h", "#include \"emulator/Emulator.h\"\n"}, "outside the driver's folders"},
      {"model-hw", {"emulator/model/Lint.cpp", "#include \"emulator/hw/Model.h\"\n"}, "model includes hw"},
      {"model-emulator",
       {"emulator/model/Dump.cpp", "#include \"emulator/Emulator.h\"\n"},
       "model includes emulator/Emulator.h, which depends on the emulator"},
      {"hw-session", {"emulator/hw/Back.h", "#include \"emulator/session/Session.h\"\n"}, "hw includes session"},
      {"top-session", {"emulator/Boot.cpp", "#include \"emulator/session/Session.h\"\n"}, "top includes session"},
      {"emulator-tools", {"emulator/Use.cpp", "#include \"tools/Options.h\"\n"}, "sits above the emulator"},
  };
  for (const Case &c : cases) {
    // Starts from a fresh clean tree each time, so the added file is the only possible cause of a
    // refusal.
    std::vector<SourceFile> tree = CleanTree();
    tree.push_back(c.added);
    const CheckResult result = RunCheck(tree, c.name);
    EXPECT_NE(result.status, 0) << c.name;
    // A non-zero status alone could come from the script failing to run, so the message must name
    // the expected rule as well.
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ":\n" << result.output;
  }
}

}  // namespace
