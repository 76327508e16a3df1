// The one place an exception becomes the tool's exit status and its line on stderr.
#pragma once
#include <exception>
#include <string>

namespace orvik::tool {

// A result that is no failure but ends the command with Status and nothing on stderr, as
// `memconfig diff` exits 1 when the two files differ.
class QuietExit : public std::exception {
 public:
  explicit QuietExit(int status) : status(status) {}
  const char *what() const noexcept override { return ""; }
  int status;
};

// What the tool says and how it exits for a failure that reached the top of a command.
struct Failure {
  int status = 1;       // 1 a failed operation, 2 bad usage or a bad input file
  std::string message;  // without the "orvik-ras: " that leads every line
  // Out of memory: said after the faults the emulator recorded on the way, as the run's last line.
  bool outOfMemory = false;
};

// The exit status and message of Error: UsageError, PlatformLoadError, a bad input file
// (HostFileError of kind BadInput), a bad stream input, a bad scenario file and a target the
// platform does not have exit 2; everything else (ToolFailure, a failed write, a refused image,
// a session that failed, out of memory) exits 1.
Failure FailureOf(std::exception_ptr error);

// Prints Failure as one "orvik-ras: MESSAGE" line on stderr (nothing for a QuietExit, nothing
// yet for out of memory, which the caller says last) and returns its status.
int ReportFailure(const Failure &failure);

}  // namespace orvik::tool
