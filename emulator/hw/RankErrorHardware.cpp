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
  static std::map<const Emulator *, std::shared_ptr<RankErrorHardware>> Models;
  return Models;
}

CsrKey SignalKey(uint8_t Node) { return {(uint8_t)((Node >> 1) * 2), 0, CSR_SOCKET_ERROR_SIGNAL}; }

// Drops the registry entry when the emulator's clock (and with it the emulator) goes away.
struct RegistryEntryGuard {
  explicit RegistryEntryGuard(const Emulator *Emu) : emu(Emu) {}
  RegistryEntryGuard(const RegistryEntryGuard &) = delete;
  ~RegistryEntryGuard() { Registry().erase(emu); }
  const Emulator *emu;
};

uint32_t CounterShift(uint8_t Rank) { return (Rank & 1) ? 16 : 0; }

}  // namespace

RankErrorHardware::RankErrorHardware(Emulator &Emu)
    : emu_(Emu), client_(std::make_unique<ErrorHandlerClient>(Emu)) {}

uint32_t RankErrorHardware::Counter(uint8_t Node, uint8_t Channel, uint8_t Rank) const {
  uint32_t Value = emu_.Registers().Peek({Node, Channel, RankErrorCounterCsr(Rank)});
  return (Value >> CounterShift(Rank)) & kCounterMask;
}

InjectedError RankErrorHardware::Inject(uint8_t Node, uint8_t Channel, uint8_t Rank,
                                        uint8_t Device) {
  RegisterFile &Regs = emu_.Registers();
  InjectedError Result;
  const CsrKey CounterKey{Node, Channel, RankErrorCounterCsr(Rank)};
  const uint32_t Shift = CounterShift(Rank);
  uint32_t Value = Regs.Peek(CounterKey);
  Result.counter = std::min(((Value >> Shift) & kCounterMask) + 1, kCounterMask);
  Regs.Poke(CounterKey, (Value & ~(kCounterMask << Shift)) | (Result.counter << Shift));

  // The hardware records the device of the latest error; the tag bits stay.
  const CsrKey TagKey{Node, Channel, DeviceTagCsr(Rank)};
  Regs.Poke(TagKey, (Regs.Peek(TagKey) & ~DEVICE_TAG_DEVICE_MASK) | (Device & DEVICE_TAG_DEVICE_MASK));

  if (Result.counter <= emu_.Model().errors.ThresholdOf(Node, Channel, Rank)) {
    return Result;
  }
  const CsrKey StatusKey{Node, Channel, CSR_RANK_OVERFLOW_STATUS};
  const uint32_t Bit = 1u << Rank;
  uint32_t Status = Regs.Peek(StatusKey);
  if (Status & Bit) {
    return Result;  // already overflowed: the bit is sticky, nothing new to signal
  }
  Regs.Poke(StatusKey, Status | Bit);
  Result.overflowed = true;
  uint32_t Signal = Regs.Peek(SignalKey(Node));
  if ((Signal & SOCKET_ERROR_SIGNAL_ENABLE) == 0) {
    return Result;
  }
  Regs.Poke(SignalKey(Node), Signal | SOCKET_ERROR_SIGNALLED);
  Result.signalled = true;
  smiPending_ = true;
  if (!emu_.InSmm()) {
    DeliverPendingSmi();
  }
  return Result;
}

void RankErrorHardware::DeliverPendingSmi() {
  if (!smiPending_ || emu_.InSmm()) {
    return;
  }
  smiPending_ = false;
  emu_.RaiseSmi();
}

void InstallRankErrorHardware(Emulator &Emu) {
  auto Model = std::make_shared<RankErrorHardware>(Emu);
  Registry()[&Emu] = Model;
  auto Guard = std::make_shared<RegistryEntryGuard>(&Emu);
  // An error signalled inside SMM is delivered once time moves on outside it.
  Emu.Clock().AddListener([Guard, Hardware = Model.get()](uint64_t, uint64_t) { Hardware->DeliverPendingSmi(); });
  RegisterFile &Regs = Emu.Registers();
  for (uint8_t Node = 0; Node < 8; Node++) {
    for (uint8_t Channel = 0; Channel < kChannels; Channel++) {
      Regs.MakeWriteOneToClear({Node, Channel, CSR_RANK_OVERFLOW_STATUS}, (1u << kRanks) - 1);
    }
  }
  if (Emu.Model().errors.signalEnabled) {
    for (uint8_t Socket = 0; Socket < 4; Socket++) {
      const CsrKey Key = SignalKey((uint8_t)(Socket * 2));
      Regs.Poke(Key, Regs.Peek(Key) | SOCKET_ERROR_SIGNAL_ENABLE);
    }
  }
  Model->Client().Install();
}

RankErrorHardware *RankErrorHardwareOf(Emulator &Emu) {
  auto It = Registry().find(&Emu);
  return It == Registry().end() ? nullptr : It->second.get();
}

}  // namespace orvik::emu
