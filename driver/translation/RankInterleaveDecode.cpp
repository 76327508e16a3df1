/*
 * Finds the rank that owns a channel address and the address within it. The rules are tried in
 * index order and the first valid one whose limit holds the address decides; its interleave way
 * picks the entry with the target and offset.
 */
#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/PlatformSettings.h"
#include "AddressTranslation.h"

EFI_STATUS DecodeRankInterleave(RAS_ADDRESS_TRANSLATION *Translation) {
  UINT8 Node = Translation->Node;
  UINT8 Channel = Translation->Channel;
  Translation->RankAddress = ALL_ONES_64;
  Translation->RankTarget = RAS_NONE;
  Translation->Dimm = RAS_NONE;
  Translation->Rank = RAS_NONE;
  UINT32 Shift = RankShift(RasReadCsr(Node, CSR_LEVEL_ALL, CSR_MC_MODE));
  UINT64 ChannelAddress = Translation->ChannelAddress;
  UINT8 Variant = CsrLayoutVariant();

  for (UINT32 Index = 0; Index < RIR_RULE_COUNT; Index++) {
    UINT32 Rule = RasReadCsr(Node, Channel, CSR_RIR_RULE(Index));
    if (!RirRuleValid(Rule) || (ChannelAddress >> RIR_LIMIT_SHIFT) > RirRuleLimit(Rule, Variant)) {
      continue;
    }
    UINT32 WaysLog2 = RirRuleWaysLog2(Rule);
    UINT32 Way = (UINT32)((ChannelAddress >> Shift) & ((1u << WaysLog2) - 1));
    UINT32 Entry = RasReadCsr(Node, Channel, CSR_RIR_ENTRY(Index, Way));
    UINT8 Target = RirEntryTarget(Entry, Variant);
    Translation->RankTarget = Target;
    if (Target >= RAS_RANK_TARGET_COUNT) {
      return EFI_INVALID_PARAMETER;
    }
    Translation->Dimm = (UINT8)(Target / 4);
    Translation->Rank = (UINT8)(Target % 4);
    UINT64 Line = (ChannelAddress >> Shift) >> WaysLog2;
    // Scales the offset from decoder units to rank lines, the unit Line is in.
    UINT64 Offset = RirEntryOffset(Entry, Variant) << (DECODER_UNIT_SHIFT - Shift);
    // An offset beyond the rank line would wrap into another rank address.
    if (Offset > Line) {
      return EFI_INVALID_PARAMETER;
    }
    Translation->RankAddress = (ChannelAddress & ((1ull << Shift) - 1)) |
                               ((Line - Offset) << Shift);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
