// Hardware model: per-rank correctable-error counters, overflow status (write-one-to-clear) and error injection.
#pragma once
#include <cstdint>
#include <array>
#include <map>
#include <memory>

#include "emulator/firmware/RegisterFile.h"

namespace orvik::emu {

class Emulator;
class ErrorHandlerClient;

// What one injected error did to the hardware.
struct InjectedError {
  uint32_t counter = 0;     // the rank's counter after the error
  bool overflowed = false;  // this error set the rank's overflow bit
  bool signalled = false;   // ... and the socket signal (bit 16 was set): an SMI followed
};

class RankErrorHardware {
 public:
  explicit RankErrorHardware(Emulator &emu);

  // One correctable error on logical Rank of (Node, Channel) at device position Device: the
  // rank's counter counts up (saturating at 15 bits), DEVICE_TAG [5:0] takes the device; past
  // the threshold the overflow bit is set, and with SOCKET_ERROR_SIGNAL bit 16 set the signal
  // gets bit 1 and an SMI is raised (latched while in SMM, raised by DeliverPendingSmi).
  InjectedError Inject(uint8_t node, uint8_t channel, uint8_t rank, uint8_t device);
  // Raises the SMI an error signalled while the processor was in SMM (also done on the next
  // clock advance outside SMM).
  void DeliverPendingSmi();

  // The SMM error handler that answers the error SMIs (registered at install).
  ErrorHandlerClient &Client() { return *client_; }

  // Makes the overflow bit of Rank on (Node, Channel) resist the next Clears writes of one to
  // it: they leave the bit set, later writes clear it as usual (a slow clear, which the
  // driver's second write must catch). Replaces an earlier hold on the same rank; holds on
  // other ranks of the register stay.
  void HoldOverflow(uint8_t node, uint8_t channel, uint8_t rank, uint32_t clears = 1);

  // The rank's counter as the register holds it.
  uint32_t Counter(uint8_t node, uint8_t channel, uint8_t rank) const;

 private:
  Emulator &emu_;
  std::unique_ptr<ErrorHandlerClient> client_;
  bool smiPending_ = false;
  using HeldClears = std::array<uint32_t, 8>;  // per logical rank
  std::map<CsrKey, std::shared_ptr<HeldClears>> held_;
};

// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallRankErrorHardware(Emulator &emu);
// The model attached to Emu, or null before InstallRankErrorHardware ran on it.
RankErrorHardware *RankErrorHardwareOf(Emulator &emu);

}  // namespace orvik::emu
