// --trace FILE (and a scenario's "trace"): every access the driver makes to the platform, one
// JSON line each, written as the run goes. A regular file is written beside its target and put
// in place when the run ends, so a reader never sees it half written; a device, a pipe or "-"
// (standard output) is written in place.
#pragma once
#include <string>
#include <vector>

namespace orvik::tool {

// From now on every emulator of the run records into the run's trace, and its events go to
// Path too. Throws HostFileError when Path cannot be written.
void StartTraceFile(const std::string &path);
// The run's trace recording (with no file), so scenarios can look at each step's accesses.
void EnsureRunTrace();
// Puts every trace file in place; the messages of those that could not be written.
std::vector<std::string> FinishTraceFiles();

}  // namespace orvik::tool
