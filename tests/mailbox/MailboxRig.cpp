/*
 * Builds the platform description that the mailbox tests boot and carries out their exchanges with
 * the driver. Requests and command blocks go through the session, which raises the SMI and hands
 * back the handler's status; the answer itself is read from the shared area. Boot must come first,
 * because it sets the session and area pointers used here.
 */
#include "tests/mailbox/MailboxRig.h"

#include "emulator/model/PlatformFile.h"

#include <gtest/gtest.h>

namespace orvik::mailboxtest {

PlatformModel MailboxPlatform(const char *file) {
  PlatformModel model = orvik::emu::LoadPlatformFile(orvik::emu::PlatformFilePath(file));
  auto &mailbox = model.mailbox;
  mailbox = orvik::emu::MailboxModel{};
  mailbox.install = orvik::emu::SharedAreaInstall::Boot;
  // Index 5, for example, becomes node 2, channel 1, descriptor 5 at 0x150000 and rate 1005. Nodes
  // 1 and 3 get no entry.
  for (unsigned index = 0; index < 8; index++) {
    mailbox.entries.push_back(
        {static_cast<uint8_t>(index < 4 ? 0 : 2), static_cast<uint8_t>(index % 4), static_cast<uint16_t>(index), 0});
    // 0x10000 apart from 1 MiB up: low memory, always populated.
    mailbox.descriptors.push_back({true, 0x100000ull + 0x10000ull * index});
    mailbox.rates.push_back(1000 + index);
  }
  return model;
}

std::vector<uint8_t> SmramImage(Emulator &emu) { return emu.Pool().Image(); }

EFI_STATUS MailboxRig::Request(uint8_t command, uint16_t entry, uint8_t value, uint8_t status, uint8_t smi) {
  return session
      ->Mailbox({.command = command, .entry = entry, .value = value, .status = status, .smi = smi, .raw = true})
      .handlerStatus;
}

EFI_STATUS MailboxRig::Block(uint32_t function, uint16_t entry, uint32_t value, uint16_t signature) {
  // Flags and Result start as garbage: the handler starts from 0.
  return session
      ->MailboxBlock({.function = function,
                      .entry = entry,
                      .value = value,
                      .signature = signature,
                      .flags = 0xFFFF,
                      .result = 0xEEEE,
                      .raw = true})
      .handlerStatus;
}

void MailboxRig::SetEntry(unsigned index, uint8_t node, uint8_t channel, uint16_t descriptor) {
  area->area->Entry[index].Node = node;
  area->area->Entry[index].Channel = channel;
  area->area->Entry[index].DescriptorIndex = descriptor;
}

uint64_t MailboxRig::DescriptorAddress(unsigned index) {
  uint64_t address;
  // Copied bytewise because the address field need not be aligned for a 64-bit load.
  std::memcpy(&address, orvik::emu::DescriptorRecord(*area, index) + MAILBOX_DESCRIPTOR_ADDRESS, 8);
  return address;
}

uint8_t MailboxRig::TranslatedChannel(uint64_t address) {
  orvik::session::TranslationRecord where = session->Translate(address);
  // A failed translation marks the test as failed but does not stop it, so the channel returned
  // then means nothing.
  EXPECT_EQ(where.status, EFI_SUCCESS);
  return where.location.channel;
}

}  // namespace orvik::mailboxtest
