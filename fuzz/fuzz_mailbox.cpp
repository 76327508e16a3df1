// The software-SMI mailbox with a hostile shared area, request, command block and descriptor
// table. The area's pointers are aimed (by the input) at the real records, at SMRAM, across
// either edge of SMRAM, at null, past the top of the address space, or at ordinary memory
// beside SMRAM; every other byte is the input's. After each SMI: no SMRAM byte changed (its
// free parts are poisoned, so reading them faults too), no pool block left behind, and a
// refused request or block was answered with EFI_ACCESS_DENIED and nothing written. One booted
// platform serves every input; its registers go back to the boot's after each.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/mailbox/SharedArea.h"
#include "emulator/BootSnapshot.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/SharedAreaModel.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {

struct Harness {
  std::unique_ptr<orvik::session::Session> session;
  Emulator *emu = nullptr;  // the session's machine
  std::unique_ptr<BootSnapshot> snapshot;
  SharedAreaBuffers *area = nullptr;
  Harness() {
    PlatformModel model = LoadDefaultPlatform();
    model.mailbox = MailboxModel{};
    model.mailbox.install = SharedAreaInstall::Boot;
    for (unsigned index = 0; index < 8; index++) {
      model.mailbox.entries.push_back(
          {static_cast<uint8_t>(index < 4 ? 0 : 2), static_cast<uint8_t>(index % 4), static_cast<uint16_t>(index), 0});
      model.mailbox.descriptors.push_back({true, 0x100000ull + 0x10000ull * index});
      model.mailbox.rates.push_back(1000 + index);
    }
    EmulatorOptions options;
    options.smramSize = 1u << 20;  // the image is compared on every run
    session = std::make_unique<orvik::session::Session>(std::move(model), options);
    emu = &session->Emu();
    if (session->Boot().entryStatus != EFI_SUCCESS) std::abort();
    area = session->SharedArea();
    if (area == nullptr) std::abort();
    emu->Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
    snapshot = std::make_unique<BootSnapshot>(*emu);
  }
};

struct Aimed {
  uint64_t address;
  bool refused;  // the record touches SMRAM, is null or wraps
};

// Where a pointer to a record of Length bytes goes, by Mode. Reads start at offset First or
// later; past the top of the address space every one of them wraps.
Aimed Aim(Emulator &emu, uint8_t mode, uint64_t pick, void *real, uint64_t length, uint64_t first = 0) {
  const uint64_t base = emu.Pool().Base();
  const uint64_t size = emu.Pool().Size();
  switch (mode % 7) {
    case 1: return {base + pick % size, true};
    case 2: return {base - 1 - pick % (length - 1), true};         // across the lower edge
    case 3: return {base + size - 1 - pick % (length - 1), true};  // across the upper edge
    case 4: return {0, true};
    case 5: return {~uint64_t{0} - pick % (first != 0 ? first : length - 1), true};  // wraps
    case 6:                                                                          // ordinary memory below
      return {reinterpret_cast<uint64_t>(emu.Pool().BelowSmram()) + pick % (SmramPool::kNeighbourSize - length), false};
    default: return {reinterpret_cast<uint64_t>(real), false};
  }
}

void Take(uint8_t *to, size_t length, const uint8_t *&data, size_t &size) {
  const size_t count = size < length ? size : length;
  std::memset(to, 0, length);
  std::memcpy(to, data, count);
  data += count;
  size -= count;
}

}  // namespace

// Input: SMI choice, three pointer modes (request, block, table), an 8-byte pick, then the
// area, the request, the block and the descriptor table, each as far as the input goes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Harness *h = new Harness();
  if (size < 12) return 0;
  Emulator &emu = *h->emu;
  SharedAreaBuffers &b = *h->area;
  static const uint8_t kSmi[] = {0xF1, 0xF2, 0xF3};
  const uint8_t smi = kSmi[data[0] % 3];
  const uint8_t requestMode = data[1], blockMode = data[2], tableMode = data[3];
  uint64_t pick = 0;
  std::memcpy(&pick, data + 4, 8);
  data += 12;
  size -= 12;

  Take(reinterpret_cast<uint8_t *>(b.area), sizeof(RAS_SHARED_AREA), data, size);
  Take(reinterpret_cast<uint8_t *>(b.request), sizeof(MAILBOX_REQUEST), data, size);
  Take(reinterpret_cast<uint8_t *>(b.commandBlock), sizeof(MAILBOX_COMMAND_BLOCK), data, size);
  Take(b.descriptorTable, MAILBOX_DESCRIPTOR_TABLE_SIZE, data, size);
  const Aimed request = Aim(emu, requestMode, pick, b.request, sizeof(MAILBOX_REQUEST));
  const Aimed block = Aim(emu, blockMode, pick >> 8, b.commandBlock, sizeof(MAILBOX_COMMAND_BLOCK));
  const Aimed table =
      Aim(emu, tableMode, pick >> 16, b.descriptorTable, MAILBOX_DESCRIPTOR_TABLE_SIZE, MAILBOX_DESCRIPTOR_OFFSET);
  b.area->Request = request.address;
  b.area->CommandBlock = block.address;
  b.area->DescriptorTable = table.address;

  std::vector<uint8_t> areaBefore(reinterpret_cast<uint8_t *>(b.area),
                                  reinterpret_cast<uint8_t *>(b.area) + sizeof(RAS_SHARED_AREA));
  // The signature the handler sees is the one where the block pointer is aimed.
  const uint8_t signature =
      block.refused ? 0
                    : static_cast<uint8_t>(reinterpret_cast<const MAILBOX_COMMAND_BLOCK *>(block.address)->Signature);
  const EFI_STATUS status = emu.RaiseSoftwareSmi(smi);
  emu.Io().ClearLog();

  bool refused = request.refused;
  if (smi == 0xF3) refused = block.refused || (signature == MAILBOX_BLOCK_SIGNATURE && request.refused);
  if (refused) {
    if (status != EFI_ACCESS_DENIED) std::abort();
    if (std::memcmp(areaBefore.data(), b.area, areaBefore.size()) != 0) std::abort();
  }
  // No SMI may change SMRAM, so every one is compared with the booted arena.
  if (!h->snapshot->SmramAsTaken() || !h->snapshot->PoolAsTaken()) std::abort();
  h->snapshot->RestoreRegisters();
  return 0;
}
