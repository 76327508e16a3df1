#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "AddressTranslation.h"
#include "DimmBitMaps.h"

EFI_STATUS ReadDimmGeometry(CONST RAS_ADDRESS_TRANSLATION *Translation,
                            DIMM_DECODE_GEOMETRY *Geometry) {
  UINT8 Node = Translation->Node;
  UINT8 Channel = Translation->Channel;
  UINT8 Dimm = Translation->Dimm;
  UINT32 McMode = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_MC_MODE);
  UINT32 Mtr = RasReadCsr(Node, Channel, CSR_DIMM_MTR(Dimm));
  if (!DimmMtrPresent(Mtr)) {
    return EFI_INVALID_PARAMETER;
  }
  Geometry->Bit0 = McModeBit(McMode, 0);
  Geometry->Bit1 = McModeBit(McMode, 1);
  Geometry->Bit9 = McModeBit(McMode, 9);
  Geometry->RowBits = DimmMtrRowBits(Mtr);
  Geometry->ColBits = DimmMtrColumnBits(Mtr);
  if (Geometry->RowBits == 12 || (Geometry->RowBits == 13 && Geometry->ColBits == 11)) {
    return EFI_UNSUPPORTED;
  }
  Geometry->Selector = (UINT8)(RasReadCsr(Node, Channel, CSR_CHANNEL_MAP_SELECT) & 1);
  Geometry->Ddr4 = Translation->Ddr4;
  return EFI_SUCCESS;
}

EFI_STATUS DecodeDimmAddress(RAS_ADDRESS_TRANSLATION *Translation) {
  Translation->Row = ALL_ONES_32;
  Translation->Column = ALL_ONES_32;
  Translation->Bank = RAS_NONE;
  DIMM_DECODE_GEOMETRY G;
  EFI_STATUS Status = ReadDimmGeometry(Translation, &G);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 RankAddress = Translation->RankAddress;
  UINT32 Row = 0;
  UINT32 Column = 0;
  UINT8 Bank = 0;
  UINT8 BankGroup = RAS_NONE;
  UINT8 ChipId = RAS_NONE;
  if (MapRowBits(&RankAddress, &Row, &G, DIMM_MAP_GATHER) != EFI_SUCCESS ||
      MapBankBits(&RankAddress, &Bank, &G, DIMM_MAP_GATHER) != EFI_SUCCESS ||
      (G.Ddr4 && MapBankGroupBits(&RankAddress, &BankGroup, &G, DIMM_MAP_GATHER) != EFI_SUCCESS) ||
      MapColumnBits(&RankAddress, &Column, &G, DIMM_MAP_GATHER) != EFI_SUCCESS ||
      (G.Ddr4 && MapChipIdBits(&RankAddress, &ChipId, &G, DIMM_MAP_GATHER) != EFI_SUCCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  Translation->Row = Row;
  Translation->Column = Column;
  Translation->Bank = Bank;
  Translation->BankGroup = BankGroup;
  Translation->ChipId = ChipId;
  return EFI_SUCCESS;
}
