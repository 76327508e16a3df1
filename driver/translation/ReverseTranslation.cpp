/*
 * Finds the system address of a DIMM location by running the inverse steps from the DIMM up to the
 * source. The result is then translated forward again, and success is reported only if the same
 * location comes back.
 */
#include "../base/MemoryHelpers.h"
#include "../topology/HostInfo.h"
#include "../topology/TopologyMap.h"
#include "AddressTranslation.h"

// Covers only the location down to the rank. Row, column, bank, bank group and chip id are not
// checked here, so a wrong one has to be caught by a later step or by the forward comparison.
static BOOLEAN IsLocationInRange(UINT8 Socket, UINT8 McIndex, UINT8 Channel, UINT8 Dimm,
                                 UINT8 Rank) {
  return (BOOLEAN)(Socket < RAS_MAX_SOCKETS && McIndex < 2 && Channel < RAS_CHANNELS_PER_NODE &&
                   Dimm < RAS_DIMMS_PER_CHANNEL && Rank < RAS_RANKS_PER_DIMM);
}

// The found address counts only when the forward translation lands on the same location.
static BOOLEAN ForwardMatches(CONST RAS_ADDRESS_TRANSLATION *Wanted) {
  UINT8 Socket, McIndex, Channel, Dimm, Rank, Bank, BankGroup, ChipId;
  UINT32 Row, Column;
  EFI_STATUS Status = TranslateSystemAddress(Wanted->SystemAddress, &Socket, &McIndex, &Channel,
                                             &Dimm, &Rank, &Row, &Column, &Bank, &BankGroup,
                                             &ChipId);
  // All ten fields must agree, so a field the forward translation leaves at 0xFF must also be
  // passed in as 0xFF.
  return (BOOLEAN)(Status == EFI_SUCCESS && Socket == Wanted->Socket &&
                   McIndex == Wanted->McIndex && Channel == Wanted->Channel &&
                   Dimm == Wanted->Dimm && Rank == Wanted->Rank && Row == Wanted->Row &&
                   Column == Wanted->Column && Bank == Wanted->Bank &&
                   BankGroup == Wanted->BankGroup && ChipId == Wanted->ChipId);
}

EFI_STATUS EFIAPI TranslateDimmAddress(UINT8 Socket, UINT8 McIndex, UINT8 Channel, UINT8 Dimm,
                                       UINT8 Rank, UINT32 Row, UINT32 Column, UINT8 Bank,
                                       UINT8 BankGroup, UINT8 ChipId, UINT64 *SystemAddress) {
  if (SystemAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *SystemAddress = ALL_ONES_64;
  if (!IsLocationInRange(Socket, McIndex, Channel, Dimm, Rank)) {
    return EFI_INVALID_PARAMETER;
  }
  RAS_ADDRESS_TRANSLATION Translation;
  // Fields the caller does not supply start as all ones, as in the forward direction.
  SetMem(&Translation, sizeof(Translation), 0xFF);
  Translation.Socket = Socket;
  Translation.McIndex = McIndex;
  Translation.Channel = Channel;
  Translation.Dimm = Dimm;
  Translation.Rank = Rank;
  Translation.Row = Row;
  Translation.Column = Column;
  Translation.Bank = Bank;
  Translation.BankGroup = BankGroup;
  Translation.ChipId = ChipId;
  // The map selection below looks the DRAM type up by node, so the node must be set first.
  Translation.Node = SocketMcToNode(Socket, McIndex);
  SelectDimmBitMaps(&Translation);

  EFI_STATUS Status = DecodeDimmAddressInverse(&Translation);
  if (Status == EFI_SUCCESS) {
    Status = DecodeRankInterleaveInverse(&Translation);
  }
  if (Status == EFI_SUCCESS) {
    Status = DecodeTargetSourceInverse(&Translation);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *SystemAddress = Translation.SystemAddress;
  // The address is already stored at this point, so a caller must go by the status and not by the
  // value.
  return ForwardMatches(&Translation) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
