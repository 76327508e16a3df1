/*
 * Searches the rank interleave rules for an entry that names the wanted rank target and rebuilds
 * the channel address from it. It needs the RankAddress and RankTarget that
 * DecodeDimmAddressInverse leaves in the translation.
 */
#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/PlatformSettings.h"
#include "AddressTranslation.h"

EFI_STATUS DecodeRankInterleaveInverse(RAS_ADDRESS_TRANSLATION *Translation) {
  UINT8 Node = Translation->Node;
  UINT8 Channel = Translation->Channel;
  Translation->ChannelAddress = ALL_ONES_64;
  UINT32 McMode = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_MC_MODE);
  Translation->McModeBit1 = McModeBit(McMode, 1);
  UINT32 Shift = RankShift(McMode);
  UINT64 RankAddress = Translation->RankAddress;
  UINT8 Variant = CsrLayoutVariant();

  for (UINT32 Index = 0; Index < RIR_RULE_COUNT; Index++) {
    UINT32 Rule = RasReadCsr(Node, Channel, CSR_RIR_RULE(Index));
    if (!RirRuleValid(Rule)) {
      continue;
    }
    UINT32 WaysLog2 = RirRuleWaysLog2(Rule);
    for (UINT32 Way = 0; Way < (1u << WaysLog2); Way++) {
      UINT32 Entry = RasReadCsr(Node, Channel, CSR_RIR_ENTRY(Index, Way));
      if (RirEntryTarget(Entry, Variant) != Translation->RankTarget) {
        continue;
      }
      UINT64 Offset = RirEntryOffset(Entry, Variant) << (DECODER_UNIT_SHIFT - Shift);
      UINT64 Candidate = ((((RankAddress >> Shift) + Offset) << WaysLog2) + Way) << Shift;
      // A candidate past the limit cannot have come from this rule, so the search goes on.
      if ((Candidate >> RIR_LIMIT_SHIFT) <= RirRuleLimit(Rule, Variant)) {
        Translation->ChannelAddress = Candidate | (RankAddress & ((1ull << Shift) - 1));
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_INVALID_PARAMETER;
}
