// Faults of the host side met while the driver was running, such as a variable file that could
// not be saved. No exception may unwind through the driver's frames, so the service that meets
// one returns a failing EFI_STATUS to the driver and records the reason here; the tool reports
// every recorded fault after the driver's call has returned.
#pragma once
#include <string>
#include <vector>

namespace orvik::emu {

void RecordHostFault(std::string message);
// The faults recorded since the last call, oldest first; the log is empty afterwards.
std::vector<std::string> TakeHostFaults();

}  // namespace orvik::emu
