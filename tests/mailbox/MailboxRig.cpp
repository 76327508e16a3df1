#include "tests/mailbox/MailboxRig.h"

#include "emulator/model/PlatformFile.h"

#include <gtest/gtest.h>

namespace orvik::mailboxtest {

PlatformModel MailboxPlatform(const char *File) {
  PlatformModel Model = orvik::emu::LoadPlatformFile(orvik::emu::PlatformFilePath(File));
  auto &Mailbox = Model.mailbox;
  Mailbox = orvik::emu::MailboxModel{};
  Mailbox.install = orvik::emu::SharedAreaInstall::Boot;
  for (unsigned Index = 0; Index < 8; Index++) {
    Mailbox.entries.push_back({static_cast<uint8_t>(Index < 4 ? 0 : 2), static_cast<uint8_t>(Index % 4),
                               static_cast<uint16_t>(Index), 0});
    // 0x10000 apart from 1 MiB up: low memory, always populated.
    Mailbox.descriptors.push_back({true, 0x100000ull + 0x10000ull * Index});
    Mailbox.rates.push_back(1000 + Index);
  }
  return Model;
}

std::vector<uint8_t> SmramImage(Emulator &Emu) { return Emu.Pool().Image(); }

EFI_STATUS MailboxRig::Request(uint8_t Command, uint16_t Entry, uint8_t Value, uint8_t Status, uint8_t Smi) {
  return session->Mailbox({.command = Command, .entry = Entry, .value = Value, .status = Status, .smi = Smi, .raw = true})
      .handlerStatus;
}

EFI_STATUS MailboxRig::Block(uint32_t Function, uint16_t Entry, uint32_t Value, uint16_t Signature) {
  // Flags and Result start as garbage: the handler starts from 0.
  return session
      ->MailboxBlock({.function = Function, .entry = Entry, .value = Value, .signature = Signature, .flags = 0xFFFF,
                      .result = 0xEEEE, .raw = true})
      .handlerStatus;
}

void MailboxRig::SetEntry(unsigned Index, uint8_t Node, uint8_t Channel, uint16_t Descriptor) {
  area->area->Entry[Index].Node = Node;
  area->area->Entry[Index].Channel = Channel;
  area->area->Entry[Index].DescriptorIndex = Descriptor;
}

uint64_t MailboxRig::DescriptorAddress(unsigned Index) {
  uint64_t Address;
  std::memcpy(&Address, orvik::emu::DescriptorRecord(*area, Index) + MAILBOX_DESCRIPTOR_ADDRESS, 8);
  return Address;
}

uint8_t MailboxRig::TranslatedChannel(uint64_t Address) {
  orvik::session::TranslationRecord Where = session->Translate(Address);
  EXPECT_EQ(Where.status, EFI_SUCCESS);
  return Where.location.channel;
}

}  // namespace orvik::mailboxtest
