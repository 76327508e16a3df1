/*
 * Builds the mailbox area with its request, command block and descriptor table from the platform
 * model, and backs the notification I/O ports with a byte array. Both live in the emulator's
 * SharedAreaState, which InstallSharedArea resets before it decodes the ports, allocates the
 * buffers and fills them. Publishing the protocol comes last, either there or in a later call to
 * InstallSharedAreaProtocol. Other code reaches the buffers through FindSharedArea.
 */
#include "emulator/hw/SharedAreaModel.h"

#include <cstring>

#include "driver/base/Guids.h"
#include "driver/platform/NotifyRegisters.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

struct SharedAreaState {
  // FindSharedArea hands out the buffers only while this is true.
  bool present = false;
  SharedAreaBuffers buffers;
  uint8_t notifyBlock[128] = {};  // the notification block's I/O registers
};

// The 128-byte I/O block at the base the register gives; its registers read back what was
// written and start at 0.
void DecodeNotificationBlock(Emulator &emu, uint16_t base) {
  // A base of 0 means that no block is decoded, so no port handlers are registered.
  if (base == 0) return;
  Emulator *e = &emu;
  for (uint16_t offset = 0; offset < 128; offset++) {
    uint16_t port = static_cast<uint16_t>(base + offset);
    // The handlers look the state up on each access instead of keeping a pointer into it, and
    // capture the offset by value because the loop variable changes.
    emu.Io().OnRead(port, [e, offset](uint16_t) { return e->ModelState<SharedAreaState>().notifyBlock[offset]; });
    emu.Io().OnWrite(
        port, [e, offset](uint16_t, uint8_t value) { e->ModelState<SharedAreaState>().notifyBlock[offset] = value; });
  }
}

// memcpy lets the target have any alignment, which record fields inside a byte table need not
// provide.
void Put16(uint8_t *at, uint16_t value) { std::memcpy(at, &value, sizeof(value)); }
void Put32(uint8_t *at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }
void Put64(uint8_t *at, uint64_t value) { std::memcpy(at, &value, sizeof(value)); }

// All four buffers must be allocated before this runs, since their addresses are stored in the
// area as 64-bit values.
void FillArea(const MailboxModel &model, SharedAreaBuffers &b) {
  uint8_t *area = reinterpret_cast<uint8_t *>(b.area);
  Put64(area + offsetof(RAS_SHARED_AREA, Request), reinterpret_cast<uint64_t>(b.request));
  Put64(area + offsetof(RAS_SHARED_AREA, CommandBlock), reinterpret_cast<uint64_t>(b.commandBlock));
  Put64(area + offsetof(RAS_SHARED_AREA, DescriptorTable), reinterpret_cast<uint64_t>(b.descriptorTable));
  Put16(area + offsetof(RAS_SHARED_AREA, EntryCount), model.EffectiveEntryCount());
  for (size_t index = 0; index < model.entries.size() && index < MAILBOX_MAX_ENTRIES; index++) {
    const MailboxEntryModel &entry = model.entries[index];
    uint8_t *record = area + offsetof(RAS_SHARED_AREA, Entry) + index * sizeof(MAILBOX_ENTRY);
    record[offsetof(MAILBOX_ENTRY, Node)] = entry.node;
    record[offsetof(MAILBOX_ENTRY, Channel)] = entry.channel;
    Put16(record + offsetof(MAILBOX_ENTRY, DescriptorIndex), entry.descriptor);
    // The state lives in an array beside the entry records, under the same index.
    area[offsetof(RAS_SHARED_AREA, EntryState) + index] = entry.state;
  }
  for (size_t index = 0; index < model.descriptors.size(); index++) {
    SetDescriptor(b, static_cast<unsigned>(index), model.descriptors[index].valid, model.descriptors[index].address);
  }
  for (size_t index = 0; index < model.rates.size(); index++) {
    SetRate(b, static_cast<unsigned>(index), model.rates[index]);
  }
}

}  // namespace

uint8_t *DescriptorRecord(SharedAreaBuffers &buffers, unsigned index) {
  return buffers.descriptorTable + MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * index;
}

uint8_t *RateRecord(SharedAreaBuffers &buffers, unsigned entry) {
  return buffers.descriptorTable + MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * entry;
}

// Changes only the valid bit of byte 0 and keeps its other bits. The address is stored as two
// words: 0x123456789 becomes 0x23456789, then 0x1.
void SetDescriptor(SharedAreaBuffers &buffers, unsigned index, bool valid, uint64_t address) {
  uint8_t *record = DescriptorRecord(buffers, index);
  record[0] = static_cast<uint8_t>((record[0] & ~MAILBOX_DESCRIPTOR_VALID) | (valid ? MAILBOX_DESCRIPTOR_VALID : 0));
  Put32(record + MAILBOX_DESCRIPTOR_ADDRESS, static_cast<uint32_t>(address));
  Put32(record + MAILBOX_DESCRIPTOR_ADDRESS + 4, static_cast<uint32_t>(address >> 32));
}

void SetRate(SharedAreaBuffers &buffers, unsigned entry, uint32_t rate) {
  Put32(RateRecord(buffers, entry) + MAILBOX_RATE_RECORD_VALUE, rate);
}

void InstallSharedArea(Emulator &emu) {
  const MailboxModel &model = emu.Model().mailbox;
  const CsrKey notifyBase{0, 0, CSR_NOTIFY_IO_BASE};
  // A base that is already set in the register wins over the model's.
  if (emu.Registers().Peek(notifyBase) == 0) emu.Registers().Poke(notifyBase, model.notifyIoBase);

  SharedAreaState &state = emu.ModelState<SharedAreaState>();
  // Starts from zeroed notification registers and a cleared installed flag when the model is
  // installed again.
  state = SharedAreaState{};
  // Must follow the Poke above, because the base is read back from the register. It comes before
  // the None check, so the ports answer even without a mailbox area.
  DecodeNotificationBlock(emu, NotificationIoBase(emu));
  if (model.install == SharedAreaInstall::None) return;
  state.present = true;
  SharedAreaBuffers &b = state.buffers;
  b.area = static_cast<RAS_SHARED_AREA *>(emu.AllocateOutsideSmram(sizeof(RAS_SHARED_AREA)));
  b.request = static_cast<MAILBOX_REQUEST *>(emu.AllocateOutsideSmram(sizeof(MAILBOX_REQUEST)));
  b.commandBlock = static_cast<MAILBOX_COMMAND_BLOCK *>(emu.AllocateOutsideSmram(sizeof(MAILBOX_COMMAND_BLOCK)));
  b.descriptorTable = static_cast<uint8_t *>(emu.AllocateOutsideSmram(MAILBOX_DESCRIPTOR_TABLE_SIZE));
  FillArea(model, b);
  // The area is filled by now, so whoever is notified of the protocol finds complete contents.
  // Other install modes leave it unpublished for now.
  if (model.install == SharedAreaInstall::Boot) InstallSharedAreaProtocol(emu);
}

SharedAreaBuffers *FindSharedArea(Emulator &emu) {
  SharedAreaState &state = emu.ModelState<SharedAreaState>();
  return state.present ? &state.buffers : nullptr;
}

EFI_STATUS InstallSharedAreaProtocol(Emulator &emu) {
  SharedAreaBuffers *b = FindSharedArea(emu);
  if (b == nullptr) return EFI_NOT_FOUND;
  if (b->installed) return EFI_ALREADY_STARTED;
  EFI_STATUS status = emu.InstallBootProtocol(gRasSharedAreaProtocolGuid, b->area);
  // Recorded only on success, so a failed installation can be tried again.
  if (!EFI_ERROR(status)) b->installed = true;
  return status;
}

uint16_t NotificationIoBase(Emulator &emu) {
  return NotifyIoBase(emu.Registers().Peek(CsrKey{0, 0, CSR_NOTIFY_IO_BASE}));
}

}  // namespace orvik::emu
