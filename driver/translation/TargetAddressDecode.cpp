/*
 * Turns a system address into a channel and an address within that channel, for the node found by
 * the source decode. The first rule whose limit reaches the address sets the interleave; channel
 * hashing and remapping then settle the channel, and its offset and the way count give the channel
 * address.
 */
#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "AddressTranslation.h"

// XORs eight bit pairs, from bits 13:12 up to 27:26, into one value from 0 to 3. For 0x7000 the
// pairs 3 and 1 fold to 2.
UINT32 ChannelHashFold(UINT64 Address) {
  UINT32 Fold = 0;
  for (UINT32 Bit = 12; Bit <= 26; Bit += 2) {
    Fold ^= (UINT32)((Address >> Bit) & 3);
  }
  return Fold;
}

static UINT32 ChannelSlot(UINT64 Address, UINT32 Rule, UINT32 DecodeMode, UINT32 Granularity) {
  UINT32 ChannelWays = TadRuleChannelWays(Rule);
  if (ChannelWays == 3) {
    return (UINT32)((Address >> 6) % 3);
  }
  UINT32 Slot = (UINT32)((Address >> (Granularity + TadRuleTargetWaysLog2(Rule))) & 3);
  if (ChannelHashEnabled(DecodeMode)) {
    Slot ^= ChannelHashFold(Address);
  }
  return Slot % ChannelWays;
}

EFI_STATUS DecodeTargetAddress(RAS_ADDRESS_TRANSLATION *Translation) {
  UINT8 Node = Translation->Node;
  UINT8 Socket = (UINT8)(Node >> 1);
  UINT8 Instance = Translation->McIndex;
  UINT32 DecodeMode = RasReadCsr(Socket, Instance, CSR_CH_DECODE_MODE);
  UINT32 McMode = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_MC_MODE);
  UINT32 RemapXor = RasReadCsr(Socket, Instance, CSR_CH_REMAP_XOR);
  Translation->Channel = RAS_NONE;
  Translation->ChannelAddress = ALL_ONES_64;
  Translation->McModeBit1 = McModeBit(McMode, 1);
  UINT32 Granularity = GranularityShift(DecodeMode);
  UINT64 Address = Translation->SystemAddress;

  for (UINT32 Index = 0; Index < TAD_RULE_COUNT; Index++) {
    UINT32 Rule = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_TAD_RULE(Index));
    if ((Address >> DECODER_UNIT_SHIFT) > TadRuleLimit(Rule)) {
      continue;
    }
    UINT64 TotalWays = (1ull << TadRuleTargetWaysLog2(Rule)) * TadRuleChannelWays(Rule);
    UINT8 Channel = TadRuleChannelId(Rule, ChannelSlot(Address, Rule, DecodeMode, Granularity));
    UINT32 RemapEnable = RasReadCsr(Socket, Instance, CSR_CH_REMAP_ENABLE);
    // Remap first, because the offset register below is read per channel.
    Channel = RemapChannel(Channel, RemapEnable, RemapXor);
    Translation->Channel = Channel;
    UINT64 Offset = TadChannelOffset(RasReadCsr(Node, Channel, CSR_TAD_CHANNEL_OFFSET(Index)));
    // An offset beyond the address would wrap into another channel address.
    if (Offset > Address) {
      return EFI_INVALID_PARAMETER;
    }
    UINT64 LowMask = (1ull << Granularity) - 1;
    // Dividing by the ways packs this channel's share together: with a granularity shift of 6,
    // four ways and no offset, 0x1040 is unit 65 and becomes unit 16, 0x400.
    Translation->ChannelAddress =
        ((((Address - Offset) >> Granularity) / TotalWays) << Granularity) | (Address & LowMask);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
