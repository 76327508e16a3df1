// The layer check on small trees: each breaks one rule, and the check names the include.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the shell script cmake/check-layers.sh over small source trees written to a temporary
// folder and judges it by exit status and printed text. CleanTree lists the files of a tree that
// must pass, and RunCheck writes such a list to disk, runs the script on it and removes it again.
// One test hands over the clean tree as it is; the other changes a single file per case and
// expects the script to fail with a message naming the fault.
struct SourceFile {
  std::string path;
  std::string text;
};

// A tree every rule accepts: the driver's first and last folders with one public header, and a
// host side of five targets over it, the emulator's hardware models added to its target.
std::vector<SourceFile> CleanTree() {
  // The libraries form a chain: orvik-ras, session, emulator, model, host, driver. Some entries
  // vary the form on purpose of coverage: a link list spread over lines, a comment between
  // commands, a relative include. Base.h is listed in a public file set while Entry.h is not,
  // which the private header case below relies on.
  return {
      {"driver/CMakeLists.txt", "add_library(orvik_driver STATIC)\n"},
      {"driver/base/CMakeLists.txt",
       "target_sources(orvik_driver PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES\n  Base.h)\n"},
      {"driver/base/Base.h", "#pragma once\n#include <stdint.h>\n"},
      {"driver/core/CMakeLists.txt", "target_sources(orvik_driver PRIVATE Entry.cpp)\n"},
      {"driver/core/Entry.h", "#pragma once\n#include \"../base/Base.h\"\n"},
      {"driver/core/Entry.cpp", "#include \"../base/Base.h\"\n"},
      {"emulator/host/CMakeLists.txt",
       "add_library(orvik_host STATIC HexFormat.cpp)\ntarget_link_libraries(orvik_host PUBLIC orvik_driver)\n"},
      {"emulator/host/HexFormat.h", "#pragma once\n#include \"driver/base/Base.h\"\n"},
      {"emulator/model/CMakeLists.txt",
       "add_library(orvik_model STATIC Model.cpp)\n# the platform file\n"
       "target_link_libraries(orvik_model\n  PUBLIC orvik_host nlohmann_json::nlohmann_json)\n"},
      {"emulator/model/Model.h", "#pragma once\n#include \"emulator/host/HexFormat.h\"\n"},
      {"emulator/CMakeLists.txt",
       "add_library(orvik_emulator STATIC Emulator.cpp)\ntarget_link_libraries(orvik_emulator PUBLIC orvik_model)\n"
       "add_subdirectory(hw)\n"},
      {"emulator/Emulator.h", "#pragma once\n#include \"emulator/model/Model.h\"\n"},
      {"emulator/Emulator.cpp", "#include \"emulator/Emulator.h\"\n#include \"emulator/hw/Model.h\"\n"},
      {"emulator/hw/CMakeLists.txt", "target_sources(orvik_emulator PRIVATE Model.cpp)\n"},
      {"emulator/hw/Model.h", "#pragma once\n#include \"emulator/Emulator.h\"\n"},
      {"emulator/session/CMakeLists.txt",
       "add_library(orvik_session STATIC Session.cpp)\ntarget_link_libraries(orvik_session PUBLIC orvik_emulator)\n"},
      {"emulator/session/Session.h", "#pragma once\n#include \"emulator/hw/Model.h\"\n"},
      {"tools/CMakeLists.txt",
       "add_executable(orvik-ras Main.cpp)\ntarget_link_libraries(orvik-ras PRIVATE orvik_session)\n"},
      {"tools/Main.cpp", "#include \"driver/base/Base.h\"\n#include \"emulator/session/Session.h\"\n"}};
}

// The status is what pclose returned, a wait status and not an exit code, so it is only good for
// telling zero from non-zero. It stays -1 if the shell could not be started.
struct CheckResult {
  int status;
  std::string output;
};

CheckResult RunCheck(const std::vector<SourceFile> &files, const std::string &name) {
  // Process id and case name together keep test processes that run side by side, and the cases
  // within one, out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("orvik-layers-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(root);
  for (const SourceFile &f : files) {
    fs::create_directories((root / f.path).parent_path());
    // The unnamed stream closes at the end of the statement, so each file is complete before the
    // script reads it.
    std::ofstream(root / f.path) << f.text;
  }
  // The pipe carries stdout only, so stderr is merged into it to have the script's messages in the
  // output wherever it prints them.
  const std::string command = "bash '" ORVIK_SOURCE_DIR "/cmake/check-layers.sh' '" + root.string() + "' 2>&1";
  CheckResult result{-1, ""};
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    result.status = pclose(pipe);
  }
  // The tree goes away after a failure too, which leaves the captured output as the only trace of
  // the run.
  fs::remove_all(root);
  return result;
}

TEST(LayerCheck, AcceptsATreeThatKeepsEveryRule) {
  const CheckResult result = RunCheck(CleanTree(), "clean");
  EXPECT_EQ(result.status, 0) << result.output;
}

TEST(LayerCheck, NamesTheIncludeThatBreaksARule) {
  // The name labels failures and also ends the temporary folder's name, so it must be unique and
  // fit for a path. The message need only occur somewhere in the output.
  struct Case {
    const char *name;
    SourceFile added;
    const char *message;
  };
  // Files in emulator/hw count as orvik_emulator's, because that folder adds its sources to that
  // target; hence model-hw is refused. In the last case the new link to orvik_session closes a
  // ring: model, session, emulator and back to model.
  const Case cases[] = {
      {"driver-up", {"driver/base/Up.h", "#include \"../core/Entry.h\"\n"}, "driver/base/Up.h:1: base includes core"},
      {"driver-out", {"driver/base/Out.h", "#include \"emulator/Emulator.h\"\n"}, "outside the driver's folders"},
      {"model-hw",
       {"emulator/model/Lint.cpp", "#include \"emulator/hw/Model.h\"\n"},
       "emulator/model/Lint.cpp:1: orvik_model includes emulator/hw/Model.h of orvik_emulator, which orvik_model "
       "does not depend on"},
      {"host-emulator",
       {"emulator/host/Dump.cpp", "#include \"emulator/Emulator.h\"\n"},
       "orvik_host includes emulator/Emulator.h of orvik_emulator"},
      {"hw-session",
       {"emulator/hw/Back.h", "#include \"emulator/session/Session.h\"\n"},
       "orvik_emulator includes "
       "emulator/session/Session.h"},
      {"emulator-tools", {"emulator/Use.cpp", "#include \"tools/Options.h\"\n"}, "of orvik-ras, which orvik_emulator"},
      {"emulator-tests",
       {"emulator/Use.cpp", "#include \"tests/support/Rig.h\"\n"},
       "includes tests/support/Rig.h, which no library of the host side holds"},
      {"private-driver-header",
       {"tools/Use.cpp", "#include \"driver/core/Entry.h\"\n"},
       "tools/Use.cpp:1: includes driver/core/Entry.h, which the driver keeps private"},
      {"dependency-cycle",
       {"emulator/model/CMakeLists.txt",
        "add_library(orvik_model STATIC Model.cpp)\ntarget_link_libraries(orvik_model PUBLIC orvik_host orvik_session)\n"},
       "orvik_model depends on itself through its libraries"},
  };
  for (const Case &c : cases) {
    // Each case starts from a fresh clean tree, so the one file it brings in is the only thing
    // that can break a rule.
    std::vector<SourceFile> tree = CleanTree();
    // A case replaces the clean tree's file of the same path, or adds one.
    std::erase_if(tree, [&](const SourceFile &f) { return f.path == c.added.path; });
    tree.push_back(c.added);
    const CheckResult result = RunCheck(tree, c.name);
    // A non-zero status alone could also come from a script that did not run, so the message is
    // checked as well.
    EXPECT_NE(result.status, 0) << c.name;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ":\n" << result.output;
  }
}

}  // namespace
