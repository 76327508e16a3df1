// Out of memory anywhere, also inside a service the driver called, ends the tool with "out of
// memory" and exit 1, with either driver: never an abort from an exception that met the
// driver's frames.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/host/SanitizedBuild.h"

namespace {

// Runs the tool in a child process with little address space and checks that it ends by itself,
// with exit 1 and the out-of-memory line last on stderr. The child sends stdout to /dev/null and
// stderr into a pipe, sets the limit and becomes the tool; the parent reads the pipe to its end
// and then collects the status. The test does this for both drivers, four limits and three
// commands.
struct Ended {
  bool exited = false;
  int status = -1;  // the exit status, or the signal
  std::string err;
};

// The tool with Arguments under an address-space limit of Bytes, stderr captured.
Ended RunLimited(rlim_t bytes, const std::vector<std::string> &arguments) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(pipeFds[0]);
    // Set in the child, so the test process keeps its own memory.
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    std::vector<char *> argv{const_cast<char *>(ORVIK_TOOL_PATH)};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ORVIK_TOOL_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Reads to the end before waiting: a child that filled the pipe would otherwise block while the
  // parent waited for it.
  Ended out;
  std::array<char, 4096> buffer;
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) out.err.append(buffer.data(), size_t(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  out.exited = WIFEXITED(status);
  out.status = out.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return out;
}

TEST(OutOfMemoryTool, EveryLimitEndsInOutOfMemoryWithExitOneWithBothDrivers) {
  if (orvik::emu::kSanitizedBuild) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  const std::string scenario = ::testing::TempDir() + "orvik-oom-" + std::to_string(::getpid()) + ".json";
  std::ofstream(scenario) << R"({"steps": [{"smi": {"count": 100000}}]})";
  const std::string html = ::testing::TempDir() + "orvik-oom-" + std::to_string(::getpid()) + ".html";
  const std::vector<std::vector<std::string>> commands = {
      {"smi", "--count", "100000"},
      {"scenario", scenario},
      {"report", "--scenario", scenario, "--html", html},
  };
  for (const char *driver : {"--linked", ""}) {
    for (rlim_t megabytes : {60, 100, 200, 300}) {
      // A copy, because the driver option is inserted at its front; the empty driver adds no
      // argument.
      for (std::vector<std::string> command : commands) {
        if (*driver != 0) command.insert(command.begin(), driver);
        const Ended run = RunLimited(megabytes * 1000000, command);
        const std::string what = std::string(driver) + " " + command[*driver != 0 ? 1 : 0] + " at " +
                                 std::to_string(megabytes) + " MB:\n" + run.err.substr(0, 2000);
        ASSERT_TRUE(run.exited) << what << "\nended by signal " << run.status;
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_GE(run.err.size(), 25u) << what;
        // The expected line is 25 characters with its line break. Only the end is compared, so
        // earlier messages are allowed.
        EXPECT_EQ(run.err.substr(run.err.size() < 25 ? 0 : run.err.size() - 25), "orvik-ras: out of memory\n") << what;
        EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << what;
      }
    }
  }
  std::remove(scenario.c_str());
  std::remove(html.c_str());
}

}  // namespace
