// Faults of the host side met while the driver was running, such as a variable file that could
// not be saved. No exception may unwind through the driver's frames, so the service that meets
// one returns a failing EFI_STATUS to the driver and records the reason here; the tool reports
// every recorded fault after the driver's call has returned.
//
// Recording never throws: the services record from inside their catch blocks, in the driver's
// frames, where an exception would end the process. Running out of memory is kept in fixed
// storage, and a fault given again right after itself is counted, not stored again.
#pragma once
#include <string>
#include <vector>

namespace orvik::emu {

void RecordHostFault(std::string message) noexcept;
// "Service: What", from a service's catch block.
void RecordHostFault(const char *service, const char *what) noexcept;
// Service (a string literal: only its address is kept) ran out of memory.
void RecordHostOutOfMemory(const char *service) noexcept;
// Whether a service ran out of memory since the last TakeHostFaults.
bool HostOutOfMemory() noexcept;
// The faults recorded since the last call, oldest first (an out-of-memory fault last); the log
// is empty afterwards.
std::vector<std::string> TakeHostFaults();

}  // namespace orvik::emu
