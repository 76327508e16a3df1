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
PlatformModel MailboxPlatform(const char *file = "default");

// The SMRAM arena's bytes, read past the sanitizer's poisoning of its free parts, so a test can
// prove that no byte of SMRAM changed.
std::vector<uint8_t> SmramImage(Emulator &emu);

struct MailboxRig {
  orvik::emu::EmulatorOptions options;
  std::unique_ptr<orvik::session::Session> session;
  Emulator *emu = nullptr;  // the session's machine
  SharedAreaBuffers *area = nullptr;

  // Prepares the platform, lets Setup adjust the emulator (counters, clock, registers), boots.
  template <class Fn>
  EFI_STATUS Boot(PlatformModel model, uint8_t cmosSecondsBcd, Fn setup) {
    session = std::make_unique<orvik::session::Session>(std::move(model), options);
    emu = &session->Prepare();
    emu->Io().SetCmosRegister(0, cmosSecondsBcd);
    area = session->SharedArea();
    setup(*emu);
    return session->Boot().entryStatus;
  }
  EFI_STATUS Boot(PlatformModel model, uint8_t cmosSecondsBcd = 0x01) {
    return Boot(std::move(model), cmosSecondsBcd, [](Emulator &) {});
  }

  // Writes the request and raises software SMI Value (0xF1 or 0xF2).
  EFI_STATUS Request(uint8_t command, uint16_t entry, uint8_t value, uint8_t status = 0x01, uint8_t smi = 0xF1);
  // Writes the command block and raises 0xF3.
  EFI_STATUS Block(uint32_t function, uint16_t entry, uint32_t value, uint16_t signature = 3);

  MAILBOX_REQUEST &Req() { return *area->request; }
  MAILBOX_COMMAND_BLOCK &Cmd() { return *area->commandBlock; }
  uint8_t ResultCode() { return static_cast<uint8_t>(area->request->Status >> 3); }
  uint64_t RateResult() { return Read64(offsetof(RAS_SHARED_AREA, RateResult)); }
  uint64_t CounterResult() { return Read64(offsetof(RAS_SHARED_AREA, CounterResult)); }
  uint64_t Sample(uint8_t node, uint8_t socketChannel) {
    return Read64(offsetof(RAS_SHARED_AREA, ChannelSample) + (node * 4u + socketChannel) * 8u);
  }
  uint64_t Read64(size_t offset) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<uint8_t *>(area->area) + offset, sizeof(value));
    return value;
  }
  void Write64(size_t offset, uint64_t value) {
    std::memcpy(reinterpret_cast<uint8_t *>(area->area) + offset, &value, sizeof(value));
  }
  void SetEntry(unsigned index, uint8_t node, uint8_t channel, uint16_t descriptor);
  void SetEntryCount(uint16_t count) { area->area->EntryCount = count; }
  // System address of descriptor d, and the channel the translation (slot 35) gives for it.
  uint64_t DescriptorAddress(unsigned index);
  uint8_t TranslatedChannel(uint64_t address);
};

}  // namespace orvik::mailboxtest
