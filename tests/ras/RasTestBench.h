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
  emu::ChannelModel channel;
  channel.enabled = 1;
  channel.dimmCount = 2;
  channel.rankPresentMask = 0x33;
  for (int dimm = 0; dimm < 2; dimm++) {
    emu::DimmModel &d = channel.dimms[dimm];
    d.present = 1;
    d.wideDeviceRanks = 1;
    d.rankEnabled = {1, 1, 0, 0};
    d.rowBits = 15;
    d.columnBits = 10;
    d.ranks = 2;
  }
  return channel;
}

// Node `Number` enabled with four two-DIMM channels; tagging and the engine service on.
inline emu::NodeModel RasNode(uint8_t number, uint8_t rasModeFlags = 0, uint8_t rasEnableFlags = 0x05) {
  emu::NodeModel node;
  node.node = number;
  node.enabled = 1;
  node.dramType = 12;
  node.rasModeFlags = rasModeFlags;
  node.rasEnableFlags = rasEnableFlags;
  for (auto &channel : node.channels) {
    channel = TwoDimmChannel();
  }
  return node;
}

inline PlatformModel RasPlatform(uint8_t rasModeFlags = 0, uint8_t rasEnableFlags = 0x05) {
  PlatformModel model;
  model.name = "ras-test";
  model.nodes.push_back(RasNode(0, rasModeFlags, rasEnableFlags));
  return model;
}

class RasBench {
 public:
  // Prepare, then BeforeBoot (registers a test wants in place at start-up), then Boot.
  explicit RasBench(PlatformModel model, const std::function<void(RasBench &)> &beforeBoot = {})
      : session_(std::make_unique<session::Session>(std::move(model))), emu_(&session_->Prepare()) {
    if (beforeBoot) {
      beforeBoot(*this);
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

  uint32_t Peek(uint8_t node, uint8_t channel, uint32_t csr) { return Regs().Peek({node, channel, csr}); }
  void Poke(uint8_t node, uint8_t channel, uint32_t csr, uint32_t value) { Regs().Poke({node, channel, csr}, value); }
  uint32_t SocketSignal(uint8_t socket) { return Peek(socket * 2, 0, CSR_SOCKET_ERROR_SIGNAL); }
  uint32_t DeviceTag(uint8_t node, uint8_t channel, uint8_t rank) { return Peek(node, channel, DeviceTagCsr(rank)); }
  uint32_t OverflowStatus(uint8_t node, uint8_t channel) { return Peek(node, channel, CSR_RANK_OVERFLOW_STATUS); }

  // Errors on the rank until it overflows (the last one at Device).
  void Overflow(uint8_t node, uint8_t channel, uint8_t rank, uint8_t device) {
    uint32_t threshold = emu_->Model().errors.ThresholdOf(node, channel, rank);
    for (uint32_t count = Errors().Counter(node, channel, rank); count <= threshold; count++) {
      Errors().Inject(node, channel, rank, device);
    }
  }

  uint64_t TotalAccesses() { return Regs().TotalReads() + Regs().TotalWrites(); }

 private:
  std::unique_ptr<session::Session> session_;
  Emulator *emu_;  // the session's machine
  RAS_SERVICE_TABLE *table_ = nullptr;
};

}  // namespace orvik::ras_test
