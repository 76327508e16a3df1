#include "emulator/hw/SharedAreaModel.h"

#include <cstring>

#include "driver/base/Guids.h"
#include "driver/mailbox/MailboxNotification.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

struct SharedAreaState {
  bool present = false;
  SharedAreaBuffers buffers;
  uint8_t notifyBlock[128] = {};  // the notification block's I/O registers
};

// The 128-byte I/O block at the base the register gives; its registers read back what was
// written and start at 0.
void DecodeNotificationBlock(Emulator &Emu, uint16_t Base) {
  if (Base == 0) return;
  Emulator *E = &Emu;
  for (uint16_t Offset = 0; Offset < 128; Offset++) {
    uint16_t Port = static_cast<uint16_t>(Base + Offset);
    Emu.Io().OnRead(Port, [E, Offset](uint16_t) { return E->ModelState<SharedAreaState>().notifyBlock[Offset]; });
    Emu.Io().OnWrite(Port, [E, Offset](uint16_t, uint8_t Value) {
      E->ModelState<SharedAreaState>().notifyBlock[Offset] = Value;
    });
  }
}

void Put16(uint8_t *At, uint16_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put32(uint8_t *At, uint32_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put64(uint8_t *At, uint64_t Value) { std::memcpy(At, &Value, sizeof(Value)); }

void FillArea(const MailboxModel &Model, SharedAreaBuffers &B) {
  uint8_t *Area = reinterpret_cast<uint8_t *>(B.area);
  Put64(Area + offsetof(RAS_SHARED_AREA, Request), reinterpret_cast<uint64_t>(B.request));
  Put64(Area + offsetof(RAS_SHARED_AREA, CommandBlock), reinterpret_cast<uint64_t>(B.commandBlock));
  Put64(Area + offsetof(RAS_SHARED_AREA, DescriptorTable), reinterpret_cast<uint64_t>(B.descriptorTable));
  Put16(Area + offsetof(RAS_SHARED_AREA, EntryCount), Model.EffectiveEntryCount());
  for (size_t Index = 0; Index < Model.entries.size() && Index < MAILBOX_MAX_ENTRIES; Index++) {
    const MailboxEntryModel &Entry = Model.entries[Index];
    uint8_t *Record = Area + offsetof(RAS_SHARED_AREA, Entry) + Index * sizeof(MAILBOX_ENTRY);
    Record[offsetof(MAILBOX_ENTRY, Node)] = Entry.node;
    Record[offsetof(MAILBOX_ENTRY, Channel)] = Entry.channel;
    Put16(Record + offsetof(MAILBOX_ENTRY, DescriptorIndex), Entry.descriptor);
    Area[offsetof(RAS_SHARED_AREA, EntryState) + Index] = Entry.state;
  }
  for (size_t Index = 0; Index < Model.descriptors.size(); Index++) {
    SetDescriptor(B, static_cast<unsigned>(Index), Model.descriptors[Index].valid,
                  Model.descriptors[Index].address);
  }
  for (size_t Index = 0; Index < Model.rates.size(); Index++) {
    SetRate(B, static_cast<unsigned>(Index), Model.rates[Index]);
  }
}

}  // namespace

uint8_t *DescriptorRecord(SharedAreaBuffers &Buffers, unsigned Index) {
  return Buffers.descriptorTable + MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * Index;
}

uint8_t *RateRecord(SharedAreaBuffers &Buffers, unsigned Entry) {
  return Buffers.descriptorTable + MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * Entry;
}

void SetDescriptor(SharedAreaBuffers &Buffers, unsigned Index, bool Valid, uint64_t Address) {
  uint8_t *Record = DescriptorRecord(Buffers, Index);
  Record[0] = static_cast<uint8_t>((Record[0] & ~MAILBOX_DESCRIPTOR_VALID) | (Valid ? MAILBOX_DESCRIPTOR_VALID : 0));
  Put32(Record + MAILBOX_DESCRIPTOR_ADDRESS, static_cast<uint32_t>(Address));
  Put32(Record + MAILBOX_DESCRIPTOR_ADDRESS + 4, static_cast<uint32_t>(Address >> 32));
}

void SetRate(SharedAreaBuffers &Buffers, unsigned Entry, uint32_t Rate) {
  Put32(RateRecord(Buffers, Entry) + MAILBOX_RATE_RECORD_VALUE, Rate);
}

void InstallSharedArea(Emulator &Emu) {
  const MailboxModel &Model = Emu.Model().mailbox;
  const CsrKey NotifyBase{0, 0, CSR_NOTIFY_IO_BASE};
  if (Emu.Registers().Peek(NotifyBase) == 0) Emu.Registers().Poke(NotifyBase, Model.notifyIoBase);

  SharedAreaState &State = Emu.ModelState<SharedAreaState>();
  State = SharedAreaState{};
  DecodeNotificationBlock(Emu, NotificationIoBase(Emu));
  if (Model.install == SharedAreaInstall::None) return;
  State.present = true;
  SharedAreaBuffers &B = State.buffers;
  B.area = static_cast<RAS_SHARED_AREA *>(Emu.AllocateOutsideSmram(sizeof(RAS_SHARED_AREA)));
  B.request = static_cast<MAILBOX_REQUEST *>(Emu.AllocateOutsideSmram(sizeof(MAILBOX_REQUEST)));
  B.commandBlock = static_cast<MAILBOX_COMMAND_BLOCK *>(Emu.AllocateOutsideSmram(sizeof(MAILBOX_COMMAND_BLOCK)));
  B.descriptorTable = static_cast<uint8_t *>(Emu.AllocateOutsideSmram(MAILBOX_DESCRIPTOR_TABLE_SIZE));
  FillArea(Model, B);
  if (Model.install == SharedAreaInstall::Boot) InstallSharedAreaProtocol(Emu);
}

SharedAreaBuffers *FindSharedArea(Emulator &Emu) {
  SharedAreaState &State = Emu.ModelState<SharedAreaState>();
  return State.present ? &State.buffers : nullptr;
}

EFI_STATUS InstallSharedAreaProtocol(Emulator &Emu) {
  SharedAreaBuffers *B = FindSharedArea(Emu);
  if (B == nullptr) return EFI_NOT_FOUND;
  if (B->installed) return EFI_ALREADY_STARTED;
  EFI_STATUS Status = Emu.InstallBootProtocol(gRasSharedAreaProtocolGuid, B->area);
  if (!EFI_ERROR(Status)) B->installed = true;
  return Status;
}

uint16_t NotificationIoBase(Emulator &Emu) {
  return static_cast<uint16_t>(Emu.Registers().Peek(CsrKey{0, 0, CSR_NOTIFY_IO_BASE}) & NOTIFY_IO_BASE_MASK);
}

}  // namespace orvik::emu
