#include "emulator/IoPorts.h"

namespace orvik::emu {

uint8_t IoPorts::Read8(uint16_t Port) {
  uint8_t value;
  if (auto it = readHooks_.find(Port); it != readHooks_.end()) {
    value = it->second(Port);
  } else if (Port == 0x71) {
    value = cmos_[index_ & 0x7F];
  } else if (Port == 0x70 || Port == 0x74) {
    value = index_;
  } else {
    auto p = plain_.find(Port);
    value = p == plain_.end() ? 0xFF : p->second;  // an unclaimed port floats high
  }
  log_.push_back(Access{false, Port, value});
  return value;
}

void IoPorts::Write8(uint16_t Port, uint8_t Value) {
  log_.push_back(Access{true, Port, Value});
  if (auto it = writeHooks_.find(Port); it != writeHooks_.end()) {
    it->second(Port, Value);
  } else if (Port == 0x70) {
    index_ = Value;
  } else if (Port == 0x71) {
    cmos_[index_ & 0x7F] = Value;
  } else {
    plain_[Port] = Value;
  }
}

void IoPorts::SetCmosSeconds(unsigned Seconds) {
  Seconds %= 60;
  cmos_[0] = uint8_t(((Seconds / 10) << 4) | (Seconds % 10));
}

}  // namespace orvik::emu
