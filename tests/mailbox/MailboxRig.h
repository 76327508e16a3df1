// A session on a platform with a described shared mailbox area, and the exchanges code outside
// SMM makes with it (the session's, raw: whatever the area's state), with the area's fields at
// hand for tests that write them as a hostile caller would.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/mailbox/SharedArea.h"
#include "emulator/Emulator.h"
#include "emulator/hw/ChannelCounters.h"
#include "emulator/hw/SharedAreaModel.h"
#include "emulator/session/Session.h"

namespace orvik::mailboxtest {

using orvik::emu::Emulator;
using orvik::emu::PlatformModel;
using orvik::emu::SharedAreaBuffers;

// Entries of the default test area: entry i on node 0 (or 2), socket channel i % 4,
// descriptor i, each descriptor valid with an address inside the platform's memory.
PlatformModel MailboxPlatform(const char *File = "default");

// The SMRAM arena's bytes, read past the sanitizer's poisoning of its free parts, so a test can
// prove that no byte of SMRAM changed.
std::vector<uint8_t> SmramImage(Emulator &Emu);

struct MailboxRig {
  orvik::emu::EmulatorOptions options;
  std::unique_ptr<orvik::session::Session> session;
  Emulator *emu = nullptr;  // the session's machine
  SharedAreaBuffers *area = nullptr;

  // Prepares the platform, lets Setup adjust the emulator (counters, clock, registers), boots.
  template <class Fn>
  EFI_STATUS Boot(PlatformModel Model, uint8_t CmosSecondsBcd, Fn Setup) {
    session = std::make_unique<orvik::session::Session>(std::move(Model), options);
    emu = &session->Prepare();
    emu->Io().SetCmosRegister(0, CmosSecondsBcd);
    area = session->SharedArea();
    Setup(*emu);
    return session->Boot().entryStatus;
  }
  EFI_STATUS Boot(PlatformModel Model, uint8_t CmosSecondsBcd = 0x01) {
    return Boot(std::move(Model), CmosSecondsBcd, [](Emulator &) {});
  }

  // Writes the request and raises software SMI Value (0xF1 or 0xF2).
  EFI_STATUS Request(uint8_t Command, uint16_t Entry, uint8_t Value, uint8_t Status = 0x01,
                     uint8_t Smi = 0xF1);
  // Writes the command block and raises 0xF3.
  EFI_STATUS Block(uint32_t Function, uint16_t Entry, uint32_t Value, uint16_t Signature = 3);

  MAILBOX_REQUEST &Req() { return *area->request; }
  MAILBOX_COMMAND_BLOCK &Cmd() { return *area->commandBlock; }
  uint8_t ResultCode() { return static_cast<uint8_t>(area->request->Status >> 3); }
  uint64_t RateResult() { return Read64(offsetof(RAS_SHARED_AREA, RateResult)); }
  uint64_t CounterResult() { return Read64(offsetof(RAS_SHARED_AREA, CounterResult)); }
  uint64_t Sample(uint8_t Node, uint8_t SocketChannel) {
    return Read64(offsetof(RAS_SHARED_AREA, ChannelSample) + (Node * 4u + SocketChannel) * 8u);
  }
  uint64_t Read64(size_t Offset) {
    uint64_t Value;
    std::memcpy(&Value, reinterpret_cast<uint8_t *>(area->area) + Offset, sizeof(Value));
    return Value;
  }
  void Write64(size_t Offset, uint64_t Value) {
    std::memcpy(reinterpret_cast<uint8_t *>(area->area) + Offset, &Value, sizeof(Value));
  }
  void SetEntry(unsigned Index, uint8_t Node, uint8_t Channel, uint16_t Descriptor);
  void SetEntryCount(uint16_t Count) { area->area->EntryCount = Count; }
  // System address of descriptor d, and the channel the translation (slot 35) gives for it.
  uint64_t DescriptorAddress(unsigned Index);
  uint8_t TranslatedChannel(uint64_t Address);
};

}  // namespace orvik::mailboxtest
