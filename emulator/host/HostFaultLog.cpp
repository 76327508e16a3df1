#include "emulator/host/HostFaultLog.h"

#include <utility>

namespace orvik::emu {

namespace {
std::vector<std::string> &Log() {
  static std::vector<std::string> faults;
  return faults;
}
}  // namespace

void RecordHostFault(std::string message) { Log().push_back(std::move(message)); }

std::vector<std::string> TakeHostFaults() { return std::exchange(Log(), {}); }

}  // namespace orvik::emu
