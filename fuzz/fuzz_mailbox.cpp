// The software-SMI mailbox with a hostile shared area, request, command block and descriptor
// table. The area's pointers are aimed (by the input) at the real records, at SMRAM, across
// either edge of SMRAM, at null, past the top of the address space, or at ordinary memory
// beside SMRAM; every other byte is the input's. After each SMI: no SMRAM byte changed (its
// free parts are poisoned, so reading them faults too), no pool block left behind, and a
// refused request or block was answered with EFI_ACCESS_DENIED and nothing written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/mailbox/SharedArea.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/SharedAreaModel.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {

struct Harness {
  std::unique_ptr<orvik::session::Session> session;
  Emulator *emu = nullptr;  // the session's machine
  SharedAreaBuffers *area = nullptr;
  size_t liveBlocks = 0;
  Harness() {
    PlatformModel Model = LoadDefaultPlatform();
    Model.mailbox = MailboxModel{};
    Model.mailbox.install = SharedAreaInstall::Boot;
    for (unsigned Index = 0; Index < 8; Index++) {
      Model.mailbox.entries.push_back({static_cast<uint8_t>(Index < 4 ? 0 : 2), static_cast<uint8_t>(Index % 4),
                                       static_cast<uint16_t>(Index), 0});
      Model.mailbox.descriptors.push_back({true, 0x100000ull + 0x10000ull * Index});
      Model.mailbox.rates.push_back(1000 + Index);
    }
    EmulatorOptions Options;
    Options.smramSize = 1u << 20;  // the image is compared on every run
    session = std::make_unique<orvik::session::Session>(std::move(Model), Options);
    emu = &session->Emu();
    if (session->Boot().entryStatus != EFI_SUCCESS) std::abort();
    area = session->SharedArea();
    if (area == nullptr) std::abort();
    liveBlocks = emu->Pool().LiveBlocks().size();
    emu->Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
  }
};

struct Aimed {
  uint64_t address;
  bool refused;  // the record touches SMRAM, is null or wraps
};

// Where a pointer to a record of Length bytes goes, by Mode. Reads start at offset First or
// later; past the top of the address space every one of them wraps.
Aimed Aim(Emulator &Emu, uint8_t Mode, uint64_t Pick, void *Real, uint64_t Length, uint64_t First = 0) {
  const uint64_t Base = Emu.Pool().Base();
  const uint64_t Size = Emu.Pool().Size();
  switch (Mode % 7) {
    case 1: return {Base + Pick % Size, true};
    case 2: return {Base - 1 - Pick % (Length - 1), true};              // across the lower edge
    case 3: return {Base + Size - 1 - Pick % (Length - 1), true};       // across the upper edge
    case 4: return {0, true};
    case 5: return {~uint64_t{0} - Pick % (First != 0 ? First : Length - 1), true};  // wraps
    case 6:                                                             // ordinary memory below
      return {reinterpret_cast<uint64_t>(Emu.Pool().BelowSmram()) + Pick % (SmramPool::kNeighbourSize - Length),
              false};
    default: return {reinterpret_cast<uint64_t>(Real), false};
  }
}

void Take(uint8_t *To, size_t Length, const uint8_t *&Data, size_t &Size) {
  const size_t Count = Size < Length ? Size : Length;
  std::memset(To, 0, Length);
  std::memcpy(To, Data, Count);
  Data += Count;
  Size -= Count;
}

}  // namespace

// Input: SMI choice, three pointer modes (request, block, table), an 8-byte pick, then the
// area, the request, the block and the descriptor table, each as far as the input goes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Harness *H = new Harness();
  if (Size < 12) return 0;
  Emulator &Emu = *H->emu;
  SharedAreaBuffers &B = *H->area;
  static const uint8_t kSmi[] = {0xF1, 0xF2, 0xF3};
  const uint8_t Smi = kSmi[Data[0] % 3];
  const uint8_t RequestMode = Data[1], BlockMode = Data[2], TableMode = Data[3];
  uint64_t Pick = 0;
  std::memcpy(&Pick, Data + 4, 8);
  Data += 12;
  Size -= 12;

  Take(reinterpret_cast<uint8_t *>(B.area), sizeof(RAS_SHARED_AREA), Data, Size);
  Take(reinterpret_cast<uint8_t *>(B.request), sizeof(MAILBOX_REQUEST), Data, Size);
  Take(reinterpret_cast<uint8_t *>(B.commandBlock), sizeof(MAILBOX_COMMAND_BLOCK), Data, Size);
  Take(B.descriptorTable, MAILBOX_DESCRIPTOR_TABLE_SIZE, Data, Size);
  const Aimed Request = Aim(Emu, RequestMode, Pick, B.request, sizeof(MAILBOX_REQUEST));
  const Aimed Block = Aim(Emu, BlockMode, Pick >> 8, B.commandBlock, sizeof(MAILBOX_COMMAND_BLOCK));
  const Aimed Table =
      Aim(Emu, TableMode, Pick >> 16, B.descriptorTable, MAILBOX_DESCRIPTOR_TABLE_SIZE, MAILBOX_DESCRIPTOR_OFFSET);
  B.area->Request = Request.address;
  B.area->CommandBlock = Block.address;
  B.area->DescriptorTable = Table.address;

  const std::vector<uint8_t> Smram = Emu.Pool().Image();
  std::vector<uint8_t> AreaBefore(reinterpret_cast<uint8_t *>(B.area),
                                  reinterpret_cast<uint8_t *>(B.area) + sizeof(RAS_SHARED_AREA));
  // The signature the handler sees is the one where the block pointer is aimed.
  const uint8_t Signature =
      Block.refused ? 0 : static_cast<uint8_t>(reinterpret_cast<const MAILBOX_COMMAND_BLOCK *>(Block.address)->Signature);
  const EFI_STATUS Status = Emu.RaiseSoftwareSmi(Smi);
  Emu.Io().ClearLog();

  bool Refused = Request.refused;
  if (Smi == 0xF3) Refused = Block.refused || (Signature == MAILBOX_BLOCK_SIGNATURE && Request.refused);
  if (Refused) {
    if (Status != EFI_ACCESS_DENIED) std::abort();
    if (std::memcmp(AreaBefore.data(), B.area, AreaBefore.size()) != 0) std::abort();
  }
  if (Emu.Pool().Image() != Smram) std::abort();
  if (Emu.Pool().LiveBlocks().size() != H->liveBlocks) std::abort();
  if (!Emu.Pool().CheckCanaries() || !Emu.Pool().Faults().empty()) std::abort();
  return 0;
}
