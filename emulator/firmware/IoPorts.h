// Processor I/O ports reached through the SMST's SmmIo.Io, 8-bit wide. The CMOS clock sits
// on 0x70 (index, bit 7 the NMI mask, kept), 0x71 (data) and 0x74 (reads back the last index
// written, bit 7 included); its register 0 is the BCD seconds.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace orvik::emu {

class IoPorts {
 public:
  using ReadHook = std::function<uint8_t(uint16_t port)>;
  using WriteHook = std::function<void(uint16_t port, uint8_t value)>;
  struct Access {
    bool write;
    uint16_t port;
    uint8_t value;
  };

  uint8_t Read8(uint16_t port);
  void Write8(uint16_t port, uint8_t value);

  // A hook replaces the port's behaviour (the CMOS ports included).
  void OnRead(uint16_t port, ReadHook hook) { readHooks_[port] = std::move(hook); }
  void OnWrite(uint16_t port, WriteHook hook) { writeHooks_[port] = std::move(hook); }

  // CMOS registers, 128 of them. Seconds take a decimal value 0..59 and store it as BCD.
  void SetCmosSeconds(unsigned seconds);
  void SetCmosRegister(uint8_t index, uint8_t value) { cmos_[index & 0x7F] = value; }
  uint8_t CmosRegister(uint8_t index) const { return cmos_[index & 0x7F]; }
  uint8_t CmosIndex() const { return index_; }  // last index written, bit 7 included
  void SetCmosIndex(uint8_t value) { index_ = value; }

  const std::vector<Access> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  std::array<uint8_t, 128> cmos_{};
  uint8_t index_ = 0;
  std::map<uint16_t, uint8_t> plain_;  // other ports hold what was written
  std::map<uint16_t, ReadHook> readHooks_;
  std::map<uint16_t, WriteHook> writeHooks_;
  std::vector<Access> log_;
};

}  // namespace orvik::emu
