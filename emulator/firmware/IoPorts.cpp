/*
 * Serves byte-wide port reads and writes by trying a hook first, then the CMOS ports, then a map
 * of last written values, and logs each access.
 */
#include "emulator/firmware/IoPorts.h"

namespace orvik::emu {

uint8_t IoPorts::Read8(uint16_t port) {
  uint8_t value;
  if (auto it = readHooks_.find(port); it != readHooks_.end()) {
    value = it->second(port);
  } else if (port == 0x71) {
    value = cmos_[index_ & 0x7F];
  } else if (port == 0x70 || port == 0x74) {
    value = index_;
  } else {
    auto p = plain_.find(port);
    value = p == plain_.end() ? 0xFF : p->second;  // an unclaimed port floats high
  }
  // Logged once the value is known, so accesses a read hook makes itself come earlier in the log.
  log_.push_back(Access{false, port, value});
  return value;
}

void IoPorts::Write8(uint16_t port, uint8_t value) {
  log_.push_back(Access{true, port, value});
  if (auto it = writeHooks_.find(port); it != writeHooks_.end()) {
    it->second(port, value);
  } else if (port == 0x70) {
    index_ = value;
  } else if (port == 0x71) {
    cmos_[index_ & 0x7F] = value;
  } else {
    plain_[port] = value;
  }
}

void IoPorts::SetCmosSeconds(unsigned seconds) {
  seconds %= 60;
  // Tens go in the high nibble: 75 wraps to 15 and is stored as 0x15.
  cmos_[0] = uint8_t(((seconds / 10) << 4) | (seconds % 10));
}

}  // namespace orvik::emu
