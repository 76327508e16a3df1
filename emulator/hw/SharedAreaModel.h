// Hardware model: the shared mailbox area that boot firmware publishes for code outside SMM,
// with its request, command block and descriptor table in ordinary memory (never SMRAM), and
// the notification I/O block behind register 0x402F8040 of socket 0.
#pragma once
#include <cstdint>

#include "driver/base/Base.h"
#include "driver/mailbox/SharedArea.h"

namespace orvik::emu {

class Emulator;

struct SharedAreaBuffers {
  RAS_SHARED_AREA *area = nullptr;
  MAILBOX_REQUEST *request = nullptr;
  MAILBOX_COMMAND_BLOCK *commandBlock = nullptr;
  uint8_t *descriptorTable = nullptr;  // MAILBOX_DESCRIPTOR_TABLE_SIZE bytes
  bool installed = false;              // its protocol is in the boot-time database
};

// Called by Emulator::Prepare(): builds the area from the platform's "mailbox" section,
// installs gRasSharedAreaProtocolGuid when the section says "boot", and sets the notification
// block's I/O base (unless the raw "csrs" already did).
void InstallSharedArea(Emulator &emu);
// The area of this emulator, or null when the section says "none".
SharedAreaBuffers *FindSharedArea(Emulator &emu);
// Installs the area's protocol now (the "late" case: the driver's installation notification
// runs). EFI_NOT_FOUND without an area, EFI_ALREADY_STARTED when it is installed already.
EFI_STATUS InstallSharedAreaProtocol(Emulator &emu);

// Descriptor d and the rate record of entry i inside the table.
uint8_t *DescriptorRecord(SharedAreaBuffers &buffers, unsigned index);
uint8_t *RateRecord(SharedAreaBuffers &buffers, unsigned entry);
void SetDescriptor(SharedAreaBuffers &buffers, unsigned index, bool valid, uint64_t address);
void SetRate(SharedAreaBuffers &buffers, unsigned entry, uint32_t rate);

// The notification block: its base as the register holds it (masked), and the port the
// driver sets bit 1 of.
uint16_t NotificationIoBase(Emulator &emu);
inline uint16_t NotificationPort(uint16_t base) { return static_cast<uint16_t>(base + 0x42); }

}  // namespace orvik::emu
