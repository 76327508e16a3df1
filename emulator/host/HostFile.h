// Reading and writing the host's files as a careful tool does: inputs are checked by type and
// size before any byte is read, outputs never leave a partial or torn file behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace orvik::emu {

// A file that cannot be used: the message names the file and what is wrong. Bad inputs are a
// bad file (the tool exits 2); a failed write is a failed operation (exit 1).
class HostFileError : public std::runtime_error {
 public:
  enum class Kind { BadInput, WriteFailed, OutOfResources };
  HostFileError(Kind k, const std::string &message) : std::runtime_error(message), kind_(k) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The one form of an input that cannot be opened or read: "PATH: cannot be read: REASON"
// (standard input for "-"), a bad input file.
HostFileError UnreadableInput(const std::string &path, const std::string &reason);
// The same for an open or read that failed with Error (an errno value), of the kind that
// says: a bad input, or the host out of resources (ReadFailureKind).
HostFileError UnreadableInput(const std::string &path, int error);

// What a failed open or read with Error (an errno value) says of the file: resource exhaustion
// is the host's fault, anything else the file's.
HostFileError::Kind ReadFailureKind(int error);

// Whether anything (a file, a symlink, even a dangling or looping one) is at Path.
bool PathIsThere(const std::string &path);

// Opens Path for reading without ever blocking in open(): a named pipe must give data or its
// end within 5 seconds, or it is refused. Returns a blocking descriptor the caller closes.
int OpenInputDescriptor(const std::string &path);

// Inputs the tool reads whole are capped at this size unless the caller names another cap.
inline constexpr size_t kDefaultInputLimit = size_t(1) << 30;

// The whole content of Path ("-": standard input). A directory, a file larger than MaxBytes
// (checked before reading), or a device or pipe that gives more than MaxBytes is refused; a
// named pipe that gives nothing within 5 seconds is refused too. Devices, pipes and standard
// input are read with a cap of at most 256 MiB.
std::vector<uint8_t> ReadInputFile(const std::string &path, size_t maxBytes = kDefaultInputLimit);
std::string ReadInputText(const std::string &path, size_t maxBytes = kDefaultInputLimit);

// Writes Data as the new content of Path ("-": standard output). A regular file (or a path
// that does not exist yet) is replaced only after a temporary file beside it was written,
// flushed and closed without error; its mode is kept, and a symlink is written through to
// its target. A device or a pipe is written in place. Throws HostFileError (WriteFailed).
void WriteOutputFile(const std::string &path, std::string_view data);
void WriteOutputFile(const std::string &path, const std::vector<uint8_t> &data);

// The path a symlink chain ends at (Path itself when it is no symlink or does not exist); a
// chain that loops or runs past 40 links is a HostFileError (WriteFailed) naming Path.
std::string ResolveSymlinks(const std::string &path);

// Writes Data to a fresh temporary file beside Target ("Target.tmp-XXXXXX") with Mode, flushed
// to disk and closed. Returns its path; throws HostFileError (WriteFailed) after removing it.
std::string WriteTemporaryBeside(const std::string &target, std::string_view data, unsigned mode);

// Whether Path (with its stat Info) may be replaced: a write bit is set and access allows it.
bool Writable(const std::string &path, const struct stat &info);

// Puts std::cout on a buffer that keeps the reason of a failed write, and makes a write past the
// file size limit fail (EFBIG) instead of killing the process; the tool calls it first.
void UseCheckedStandardOutput();
// Flushes standard output and reports a failed write (a full disk, a closed pipe) as a
// message; true when everything written reached it.
bool FinishStandardOutput(std::string &error);

}  // namespace orvik::emu
