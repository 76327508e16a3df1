/*
 * Decodes a system address into a DIMM location by passing one RAS_ADDRESS_TRANSLATION through the
 * source, target, rank-interleave and DIMM steps, each run only if those before it succeeded. The
 * fields are copied to the caller on failure too, so those no step has set read as all ones.
 */
#include "../base/MemoryHelpers.h"
#include "AddressTranslation.h"

// Every field starts out as "not decoded": 0xFF bytes, all-ones wider fields.
static VOID InitTranslation(RAS_ADDRESS_TRANSLATION *Translation, UINT64 SystemAddress) {
  SetMem(Translation, sizeof(*Translation), 0xFF);
  // Drops the offset inside a 64-byte line: 0x1234567F becomes 0x12345640.
  Translation->SystemAddress = SystemAddress & ~0x3Full;
  Translation->McModeBit1 = 0;
}

EFI_STATUS EFIAPI TranslateSystemAddress(UINT64 SystemAddress, UINT8 *Socket, UINT8 *McIndex,
                                         UINT8 *Channel, UINT8 *Dimm, UINT8 *Rank, UINT32 *Row,
                                         UINT32 *Column, UINT8 *Bank, UINT8 *BankGroup,
                                         UINT8 *ChipId) {
  if (Socket == nullptr || McIndex == nullptr || Channel == nullptr || Dimm == nullptr ||
      Rank == nullptr || Row == nullptr || Column == nullptr || Bank == nullptr ||
      BankGroup == nullptr || ChipId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RAS_ADDRESS_TRANSLATION Translation;
  InitTranslation(&Translation, SystemAddress);
  EFI_STATUS Status = DecodeSourceAddress(&Translation);
  if (Status == EFI_SUCCESS) {
    Status = DecodeTargetAddress(&Translation);
  }
  // Needs the node, so it follows the source and target steps. Without it Ddr4 would keep its 0xFF
  // fill and count as set.
  SelectDimmBitMaps(&Translation);
  if (Status == EFI_SUCCESS) {
    Status = DecodeRankInterleave(&Translation);
  }
  if (Status == EFI_SUCCESS) {
    Status = DecodeDimmAddress(&Translation);
  }
  *Socket = Translation.Socket;
  *McIndex = Translation.McIndex;
  *Channel = Translation.Channel;
  *Dimm = Translation.Dimm;
  *Rank = Translation.Rank;
  *Row = Translation.Row;
  *Column = Translation.Column;
  *Bank = Translation.Bank;
  *BankGroup = Translation.BankGroup;
  *ChipId = Translation.ChipId;
  return Status;
}
