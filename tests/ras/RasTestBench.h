// A booted emulator on a small platform built in code, with the accessors the RAS tests use.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/core/ServiceTable.h"
#include "driver/platform/DecoderRegisters.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/ErrorHandlerClient.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/RankErrorHardware.h"

namespace orvik::ras_test {

using emu::CsrKey;
using emu::Emulator;
using emu::PlatformModel;

// Two dual-rank wide DIMMs per channel (logical ranks 0, 1, 4, 5), four channels.
inline emu::ChannelModel TwoDimmChannel() {
  emu::ChannelModel Channel;
  Channel.enabled = 1;
  Channel.dimmCount = 2;
  Channel.rankPresentMask = 0x33;
  for (int Dimm = 0; Dimm < 2; Dimm++) {
    emu::DimmModel &D = Channel.dimms[Dimm];
    D.present = 1;
    D.wideDeviceRanks = 1;
    D.rankEnabled = {1, 1, 0, 0};
    D.rowBits = 15;
    D.columnBits = 10;
    D.ranks = 2;
  }
  return Channel;
}

// Node `Number` enabled with four two-DIMM channels; tagging and the engine service on.
inline emu::NodeModel RasNode(uint8_t Number, uint8_t RasModeFlags = 0,
                              uint8_t RasEnableFlags = 0x05) {
  emu::NodeModel Node;
  Node.node = Number;
  Node.enabled = 1;
  Node.dramType = 12;
  Node.rasModeFlags = RasModeFlags;
  Node.rasEnableFlags = RasEnableFlags;
  for (auto &Channel : Node.channels) {
    Channel = TwoDimmChannel();
  }
  return Node;
}

inline PlatformModel RasPlatform(uint8_t RasModeFlags = 0, uint8_t RasEnableFlags = 0x05) {
  PlatformModel Model;
  Model.name = "ras-test";
  Model.nodes.push_back(RasNode(0, RasModeFlags, RasEnableFlags));
  return Model;
}

class RasBench {
 public:
  // Prepare, then BeforeBoot (registers a test wants in place at start-up), then Boot.
  explicit RasBench(PlatformModel Model, const std::function<void(RasBench &)> &BeforeBoot = {})
      : session_(std::make_unique<session::Session>(std::move(Model))), emu_(&session_->Prepare()) {
    if (BeforeBoot) {
      BeforeBoot(*this);
    }
    EXPECT_EQ(session_->Boot().entryStatus, EFI_SUCCESS);
    table_ = session_->Table();
    EXPECT_NE(table_, nullptr);
  }

  Emulator &Emu() { return *emu_; }
  RAS_SERVICE_TABLE &Table() { return *table_; }
  emu::RegisterFile &Regs() { return emu_->Registers(); }
  emu::RankErrorHardware &Errors() { return *emu::RankErrorHardwareOf(*emu_); }
  emu::MaintenanceEngine &Engine() { return *emu::MaintenanceEngineOf(*emu_); }
  emu::ErrorHandlerClient &Client() { return Errors().Client(); }

  uint32_t Peek(uint8_t Node, uint8_t Channel, uint32_t Csr) {
    return Regs().Peek({Node, Channel, Csr});
  }
  void Poke(uint8_t Node, uint8_t Channel, uint32_t Csr, uint32_t Value) {
    Regs().Poke({Node, Channel, Csr}, Value);
  }
  uint32_t SocketSignal(uint8_t Socket) { return Peek(Socket * 2, 0, CSR_SOCKET_ERROR_SIGNAL); }
  uint32_t DeviceTag(uint8_t Node, uint8_t Channel, uint8_t Rank) {
    return Peek(Node, Channel, DeviceTagCsr(Rank));
  }
  uint32_t OverflowStatus(uint8_t Node, uint8_t Channel) {
    return Peek(Node, Channel, CSR_RANK_OVERFLOW_STATUS);
  }

  // Errors on the rank until it overflows (the last one at Device).
  void Overflow(uint8_t Node, uint8_t Channel, uint8_t Rank, uint8_t Device) {
    uint32_t Threshold = emu_->Model().errors.ThresholdOf(Node, Channel, Rank);
    for (uint32_t Count = Errors().Counter(Node, Channel, Rank); Count <= Threshold; Count++) {
      Errors().Inject(Node, Channel, Rank, Device);
    }
  }

  uint64_t TotalAccesses() { return Regs().TotalReads() + Regs().TotalWrites(); }

 private:
  std::unique_ptr<session::Session> session_;
  Emulator *emu_;  // the session's machine
  RAS_SERVICE_TABLE *table_ = nullptr;
};

}  // namespace orvik::ras_test
