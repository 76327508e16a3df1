#include "emulator/HostFaultLog.h"

#include <utility>

namespace orvik::emu {

namespace {
std::vector<std::string> &Log() {
  static std::vector<std::string> Faults;
  return Faults;
}
}  // namespace

void RecordHostFault(std::string Message) { Log().push_back(std::move(Message)); }

std::vector<std::string> TakeHostFaults() { return std::exchange(Log(), {}); }

}  // namespace orvik::emu
