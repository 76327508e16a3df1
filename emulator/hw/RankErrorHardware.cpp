#include "emulator/hw/RankErrorHardware.h"

#include <algorithm>
#include <map>

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/hw/ErrorHandlerClient.h"

namespace orvik::emu {

namespace {

constexpr uint8_t kChannels = 4;
constexpr uint8_t kRanks = 8;
constexpr uint32_t kCounterMask = 0x7FFF;

std::map<const Emulator *, std::shared_ptr<RankErrorHardware>> &Registry() {
  static std::map<const Emulator *, std::shared_ptr<RankErrorHardware>> models;
  return models;
}

CsrKey SignalKey(uint8_t node) { return {(uint8_t)((node >> 1) * 2), 0, CSR_SOCKET_ERROR_SIGNAL}; }

// Drops the registry entry when the emulator's clock (and with it the emulator) goes away.
struct RegistryEntryGuard {
  explicit RegistryEntryGuard(const Emulator *owner) : emu(owner) {}
  RegistryEntryGuard(const RegistryEntryGuard &) = delete;
  ~RegistryEntryGuard() { Registry().erase(emu); }
  const Emulator *emu;
};

uint32_t CounterShift(uint8_t rank) { return (rank & 1) ? 16 : 0; }

}  // namespace

RankErrorHardware::RankErrorHardware(Emulator &emu) : emu_(emu), client_(std::make_unique<ErrorHandlerClient>(emu)) {}

uint32_t RankErrorHardware::Counter(uint8_t node, uint8_t channel, uint8_t rank) const {
  uint32_t value = emu_.Registers().Peek({node, channel, RankErrorCounterCsr(rank)});
  return (value >> CounterShift(rank)) & kCounterMask;
}

InjectedError RankErrorHardware::Inject(uint8_t node, uint8_t channel, uint8_t rank, uint8_t device) {
  RegisterFile &regs = emu_.Registers();
  InjectedError result;
  const CsrKey counterKey{node, channel, RankErrorCounterCsr(rank)};
  const uint32_t shift = CounterShift(rank);
  uint32_t value = regs.Peek(counterKey);
  result.counter = std::min(((value >> shift) & kCounterMask) + 1, kCounterMask);
  regs.Poke(counterKey, (value & ~(kCounterMask << shift)) | (result.counter << shift));

  // The hardware records the device of the latest error; the tag bits stay.
  const CsrKey tagKey{node, channel, DeviceTagCsr(rank)};
  regs.Poke(tagKey, (regs.Peek(tagKey) & ~DEVICE_TAG_DEVICE_MASK) | (device & DEVICE_TAG_DEVICE_MASK));

  if (result.counter <= emu_.Model().errors.ThresholdOf(node, channel, rank)) {
    return result;
  }
  const CsrKey statusKey{node, channel, CSR_RANK_OVERFLOW_STATUS};
  const uint32_t bit = 1u << rank;
  uint32_t status = regs.Peek(statusKey);
  if (status & bit) {
    return result;  // already overflowed: the bit is sticky, nothing new to signal
  }
  regs.Poke(statusKey, status | bit);
  result.overflowed = true;
  uint32_t signal = regs.Peek(SignalKey(node));
  if ((signal & SOCKET_ERROR_SIGNAL_ENABLE) == 0) {
    return result;
  }
  regs.Poke(SignalKey(node), signal | SOCKET_ERROR_SIGNALLED);
  result.signalled = true;
  smiPending_ = true;
  if (!emu_.InSmm()) {
    DeliverPendingSmi();
  }
  return result;
}

void RankErrorHardware::HoldOverflow(uint8_t node, uint8_t channel, uint8_t rank, uint32_t clears) {
  const uint32_t mask = (1u << kRanks) - 1;
  const uint32_t bit = 1u << rank;
  auto remaining = std::make_shared<uint32_t>(clears);
  emu_.Registers().OnWrite({node, channel, CSR_RANK_OVERFLOW_STATUS},
                           [mask, bit, remaining](const CsrKey &, uint32_t old, uint32_t written) {
                             uint32_t clear = written & mask;
                             if ((clear & bit) != 0 && *remaining > 0) {
                               --*remaining;
                               clear &= ~bit;
                             }
                             return (old & mask & ~clear) | (written & ~mask);
                           });
}

void RankErrorHardware::DeliverPendingSmi() {
  if (!smiPending_ || emu_.InSmm()) {
    return;
  }
  smiPending_ = false;
  emu_.RaiseSmi();
}

void InstallRankErrorHardware(Emulator &emu) {
  auto model = std::make_shared<RankErrorHardware>(emu);
  Registry()[&emu] = model;
  auto guard = std::make_shared<RegistryEntryGuard>(&emu);
  // An error signalled inside SMM is delivered once time moves on outside it.
  emu.Clock().AddListener([guard, hardware = model.get()](uint64_t, uint64_t) { hardware->DeliverPendingSmi(); });
  RegisterFile &regs = emu.Registers();
  for (uint8_t node = 0; node < 8; node++) {
    for (uint8_t channel = 0; channel < kChannels; channel++) {
      regs.MakeWriteOneToClear({node, channel, CSR_RANK_OVERFLOW_STATUS}, (1u << kRanks) - 1);
    }
  }
  if (emu.Model().errors.signalEnabled) {
    for (uint8_t socket = 0; socket < 4; socket++) {
      const CsrKey key = SignalKey((uint8_t)(socket * 2));
      regs.Poke(key, regs.Peek(key) | SOCKET_ERROR_SIGNAL_ENABLE);
    }
  }
  model->Client().Install();
}

RankErrorHardware *RankErrorHardwareOf(Emulator &emu) {
  auto it = Registry().find(&emu);
  return it == Registry().end() ? nullptr : it->second.get();
}

}  // namespace orvik::emu
