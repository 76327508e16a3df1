/*
 * Turns an injected correctable memory error into register changes and, past a threshold, an SMI.
 * Inject updates the rank's counter, the device tag, the overflow status and the socket signal in
 * that order, and returns early when a condition is not met. An SMI that falls inside SMM stays
 * latched in smiPending_ until DeliverPendingSmi runs outside it. The install function ties the
 * model to the register file and the clock.
 */
#include "emulator/hw/RankErrorHardware.h"

#include <algorithm>
#include <memory>

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/hw/ErrorHandlerClient.h"

namespace orvik::emu {

namespace {

constexpr uint32_t kCounterMask = 0x7FFF;

// The emulator's model; an install replaces it, and hooks of an earlier install keep theirs.
struct RankErrorHardwareState {
  std::shared_ptr<RankErrorHardware> hardware;
};

CsrKey SignalKey(uint8_t node) { return {SocketRegisterNode(SocketOf(node)), 0, CSR_SOCKET_ERROR_SIGNAL}; }

// Even ranks count in bits 0 to 14 of their register, odd ranks in bits 16 to 30.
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
  // A full counter stays at 0x7FFF instead of wrapping to 0 and falling back under the threshold.
  result.counter = std::min(((value >> shift) & kCounterMask) + 1, kCounterMask);
  // Only this rank's 15 bits change: an error on rank 1 turns 0x00050003 into 0x00060003.
  regs.Poke(counterKey, (value & ~(kCounterMask << shift)) | (result.counter << shift));

  // The hardware records the device of the latest error; the tag bits stay.
  const CsrKey tagKey{node, channel, DeviceTagCsr(rank)};
  regs.Poke(tagKey, (regs.Peek(tagKey) & ~DEVICE_TAG_DEVICE_MASK) | (device & DEVICE_TAG_DEVICE_MASK));

  // The threshold must be exceeded, not just reached: with a threshold of 5, the sixth error
  // counted from 0 overflows.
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
  // With the enable bit off the overflow bit still stays set, so later errors on this rank signal
  // nothing until it is cleared.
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
  const CsrKey key{node, channel, CSR_RANK_OVERFLOW_STATUS};
  // The hook holds this same array through its own shared_ptr, so a later call changes the counts
  // it sees without adding a second hook.
  std::shared_ptr<HeldClears> &held = held_[key];
  if (held == nullptr) {
    // One hook per register, so holds on several ranks of one channel all stay.
    held = std::make_shared<HeldClears>();
    emu_.Registers().OnWrite(key, [held](const CsrKey &, uint32_t old, uint32_t written) {
      constexpr uint32_t mask = (1u << kLogicalRanks) - 1;
      uint32_t clear = written & mask;
      for (uint32_t bit = 0; bit < kLogicalRanks; bit++) {
        // A write of one uses up a hold even if the bit was already clear. With one hold on rank
        // 2, the first write of 0x04 leaves the bit set and the second clears it.
        if ((clear & (1u << bit)) != 0 && (*held)[bit] > 0) {
          --(*held)[bit];
          clear &= ~(1u << bit);
        }
      }
      return (old & mask & ~clear) | (written & ~mask);
    });
  }
  (*held)[rank % kLogicalRanks] = clears;
}

void RankErrorHardware::DeliverPendingSmi() {
  if (!smiPending_ || emu_.InSmm()) {
    return;
  }
  // Cleared before raising, so an error signalled while the SMI is handled can latch a new one
  // without losing it.
  smiPending_ = false;
  emu_.RaiseSmi();
}

void InstallRankErrorHardware(Emulator &emu) {
  auto model = std::make_shared<RankErrorHardware>(emu);
  emu.ModelState<RankErrorHardwareState>().hardware = model;
  // An error signalled inside SMM is delivered once time moves on outside it.
  emu.Clock().AddListener([model](uint64_t, uint64_t) { model->DeliverPendingSmi(); });
  RegisterFile &regs = emu.Registers();
  for (uint8_t node = 0; node < kNodes; node++) {
    for (uint8_t channel = 0; channel < kChannelsPerNode; channel++) {
      regs.MakeWriteOneToClear({node, channel, CSR_RANK_OVERFLOW_STATUS}, (1u << kLogicalRanks) - 1);
    }
  }
  if (emu.Model().errors.signalEnabled) {
    for (uint8_t socket = 0; socket < kSockets; socket++) {
      const CsrKey key = SignalKey(NodeOf(socket, 0));
      regs.Poke(key, regs.Peek(key) | SOCKET_ERROR_SIGNAL_ENABLE);
    }
  }
  model->Client().Install();
  for (const OverflowHoldModel &hold : emu.Model().errors.overflowHolds) {
    model->HoldOverflow(hold.node, hold.channel, hold.rank, hold.writes);
  }
}

RankErrorHardware *RankErrorHardwareOf(Emulator &emu) {
  return emu.ModelState<RankErrorHardwareState>().hardware.get();
}

}  // namespace orvik::emu
