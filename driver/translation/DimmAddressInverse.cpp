#include "../topology/TopologyMap.h"
#include "AddressTranslation.h"
#include "DimmBitMaps.h"

EFI_STATUS DecodeDimmAddressInverse(RAS_ADDRESS_TRANSLATION *Translation) {
  Translation->Node = SocketMcToNode(Translation->Socket, Translation->McIndex);
  Translation->RankAddress = ALL_ONES_64;
  Translation->RankTarget = (UINT8)(Translation->Rank + Translation->Dimm * 4);
  DIMM_DECODE_GEOMETRY G;
  EFI_STATUS Status = ReadDimmGeometry(Translation, &G);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Row first: the bank and bank-group XOR sources are row bits.
  UINT64 RankAddress = 0;
  if (MapRowBits(&RankAddress, &Translation->Row, &G, DIMM_MAP_SCATTER) != EFI_SUCCESS ||
      MapBankBits(&RankAddress, &Translation->Bank, &G, DIMM_MAP_SCATTER) != EFI_SUCCESS ||
      (G.Ddr4 && MapBankGroupBits(&RankAddress, &Translation->BankGroup, &G, DIMM_MAP_SCATTER) !=
                     EFI_SUCCESS) ||
      MapColumnBits(&RankAddress, &Translation->Column, &G, DIMM_MAP_SCATTER) != EFI_SUCCESS ||
      (G.Ddr4 &&
       MapChipIdBits(&RankAddress, &Translation->ChipId, &G, DIMM_MAP_SCATTER) != EFI_SUCCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  Translation->RankAddress = RankAddress;
  return EFI_SUCCESS;
}
