/*
 * Builds a rank address from DIMM coordinates, undoing DecodeDimmAddress with the same geometry
 * and the mappers in the scatter direction. It also derives the node and rank target, which
 * DecodeRankInterleaveInverse needs next.
 */
#include "../topology/TopologyMap.h"
#include "AddressTranslation.h"
#include "DimmBitMaps.h"

EFI_STATUS DecodeDimmAddressInverse(RAS_ADDRESS_TRANSLATION *Translation) {
  Translation->Node = SocketMcToNode(Translation->Socket, Translation->McIndex);
  Translation->RankAddress = ALL_ONES_64;
  // Inverse of the forward split by 4: DIMM 2, rank 1 gives target 9, which divides back into 2
  // and 1.
  Translation->RankTarget = (UINT8)(Translation->Rank + Translation->Dimm * 4);
  DIMM_DECODE_GEOMETRY G;
  EFI_STATUS Status =
      ReadDimmGeometry(Translation->Node, Translation->Channel, Translation->Dimm, &G);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Row first: the bank and bank-group XOR sources are row bits.
  UINT64 RankAddress = 0;
  // The mappers OR bits in, so the address has to start at zero. Bank group and chip id are
  // ignored without the DDR4 maps.
  if (MapRowBits(&RankAddress, &Translation->Row, G.Bit0, G.Bit1, G.RowBits, G.ColBits,
                 DIMM_MAP_SCATTER, G.Selector) != EFI_SUCCESS ||
      MapBankBits(&RankAddress, &Translation->Bank, G.Bit9, G.Bit0, DIMM_MAP_SCATTER, G.Selector) !=
          EFI_SUCCESS ||
      (mDdr4Translation && MapBankGroupBits(&RankAddress, &Translation->BankGroup, G.Bit9, G.Bit0,
                                            DIMM_MAP_SCATTER, G.Selector) != EFI_SUCCESS) ||
      MapColumnBits(&RankAddress, &Translation->Column, G.Bit0, G.Bit1, G.RowBits, G.ColBits,
                    DIMM_MAP_SCATTER, G.Selector) != EFI_SUCCESS ||
      (mDdr4Translation && MapChipIdBits(&RankAddress, &Translation->ChipId, G.Bit0, G.Bit1,
                                         G.RowBits, DIMM_MAP_SCATTER) != EFI_SUCCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  Translation->RankAddress = RankAddress;
  return EFI_SUCCESS;
}
