/*
 * Rebuilds a system address from a channel address in two stages. The target rules come first:
 * TadCandidate undoes the channel interleave and checks the result against the rule. The source
 * rules then supply the index bits that steer the address to the wanted target. Both stages take
 * the first fit, and TranslateDimmAddress confirms the outcome with a forward translation.
 */
#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "AddressTranslation.h"

#define FOUR_GB 0x100000000ull

// The rule slot whose channel id lands on Channel after the forward remap; ChannelWays if none.
static UINT32 FindChannelSlot(UINT32 Rule, UINT8 Channel, UINT32 RemapEnable, UINT32 RemapXor) {
  UINT32 ChannelWays = TadRuleChannelWays(Rule);
  for (UINT32 Slot = 0; Slot < ChannelWays; Slot++) {
    if (RemapChannel(TadRuleChannelId(Rule, Slot), RemapEnable, RemapXor) == Channel) {
      return Slot;
    }
  }
  return ChannelWays;
}

static UINT32 ReadIndexBits(UINT64 Address, BOOLEAN IndexMode) {
  return IndexMode ? (UINT32)((((Address >> 7) & 3) << 1) | ((Address >> 9) & 1))
                   : (UINT32)((Address >> 6) & 7);
}

static UINT64 PlaceIndexBits(UINT64 Address, BOOLEAN IndexMode, UINT32 Index) {
  if (IndexMode) {
    // 0x380 covers bits 9:7 and 0x1C0 bits 8:6. In the alternative mode, index 3 on a zero address
    // gives 0x280.
    return (Address & ~0x380ull) | ((UINT64)(Index & 1) << 9) | ((UINT64)(Index >> 1) << 7);
  }
  return (Address & ~0x1C0ull) | ((UINT64)Index << 6);
}

// The index bits that do not choose the target must stay as the channel address put them.
static UINT32 IndexRest(UINT32 Index, BOOLEAN IndexMode, UINT32 TargetWays) {
  // With two target ways, plain indexes 4 and 5 both reduce to 2, so they differ in the target
  // choice alone.
  if (IndexMode) {
    return (Index & 1) | (((Index >> 1) / TargetWays) * 2);
  }
  return Index / TargetWays;
}

// Candidate system address of the channel address under TAD rule Rule; ALL_ONES_64 when the
// rule does not hold the channel or the address lies in the hole below 4 GB or past the limit.
static UINT64 TadCandidate(RAS_ADDRESS_TRANSLATION *Translation, UINT32 Rule, UINT32 OffsetValue,
                           UINT32 Slot, UINT32 DecodeMode, UINT64 LowMemoryEnd) {
  UINT32 Granularity = GranularityShift(DecodeMode);
  UINT32 WaysLog2 = TadRuleTargetWaysLog2(Rule);
  UINT64 TargetWays = 1ull << WaysLog2;
  UINT64 ChannelWays = TadRuleChannelWays(Rule);
  UINT64 ChannelAddress = Translation->ChannelAddress;
  UINT64 Low = ChannelAddress & ((1ull << Granularity) - 1);
  // The forward division lost the remainder that held channel and target; multiplying back gives
  // the start of the group, and Term below restores the channel part.
  UINT64 Base = ((((ChannelAddress >> Granularity) * ChannelWays * TargetWays) << Granularity) +
                 TadChannelOffset(OffsetValue)) |
                Low;
  UINT64 Term;
  if (ChannelWays == 3) {
    // A power of two is its own inverse modulo 3, so multiplying by TargetWays divides by it. Slot
    // 1, no adjustment and two target ways give Term 2, which adds 4 granules, and 4 % 3 is 1
    // again. The added 3 keeps the subtraction from going below zero for adjustments up to 3.
    Term = ((Slot + 3 - TadChannelThreeWayAdjust(OffsetValue)) * TargetWays) % 3;
  } else {
    Term = Slot;
    if (ChannelHashEnabled(DecodeMode)) {
      // XOR with the fold undoes the forward hash: slot 1, fold 3 and two channels give Term 0.
      Term = (Term ^ ChannelHashFold(Base)) % ChannelWays;
    }
  }
  UINT64 Address = Base + (Term << (Granularity + WaysLog2));
  if (Address > LowMemoryEnd && Address < FOUR_GB) {
    return ALL_ONES_64;
  }
  if ((Address >> DECODER_UNIT_SHIFT) > TadRuleLimit(Rule)) {
    return ALL_ONES_64;
  }
  return Address;
}

EFI_STATUS DecodeTargetSourceInverse(RAS_ADDRESS_TRANSLATION *Translation) {
  UINT8 Node = Translation->Node;
  UINT8 Socket = (UINT8)(Node >> 1);
  UINT8 Instance = Translation->McIndex;
  Translation->SystemAddress = ALL_ONES_64;
  UINT8 Target = MakeTargetId(Translation->Socket, Translation->McIndex);
  UINT32 DecodeMode = RasReadCsr(Socket, Instance, CSR_CH_DECODE_MODE);
  UINT32 LowMemoryTop = RasReadCsr(Socket, 0, CSR_LOW_MEMORY_TOP);
  // Last byte of the decoder unit holding LowMemoryTop; the hole starts just after it.
  UINT64 LowMemoryEnd = ((((UINT64)LowMemoryTop >> DECODER_UNIT_SHIFT) + 1) << DECODER_UNIT_SHIFT) -
                        1;
  UINT32 RemapEnable = RasReadCsr(Socket, Instance, CSR_CH_REMAP_ENABLE);
  UINT32 RemapXor = RasReadCsr(Socket, Instance, CSR_CH_REMAP_XOR);

  UINT64 Address = ALL_ONES_64;
  UINT32 TargetWays = 1;
  // Stops at the first usable candidate, so TargetWays still belongs to the rule that produced
  // Address.
  for (UINT32 Index = 0; Index < TAD_RULE_COUNT && Address == ALL_ONES_64; Index++) {
    UINT32 Rule = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_TAD_RULE(Index));
    UINT32 OffsetValue = RasReadCsr(Node, Translation->Channel, CSR_TAD_CHANNEL_OFFSET(Index));
    UINT32 Slot = FindChannelSlot(Rule, Translation->Channel, RemapEnable, RemapXor);
    if (Slot == TadRuleChannelWays(Rule)) {
      continue;
    }
    TargetWays = 1u << TadRuleTargetWaysLog2(Rule);
    Address = TadCandidate(Translation, Rule, OffsetValue, Slot, DecodeMode, LowMemoryEnd);
  }
  if (Address == ALL_ONES_64) {
    // Left for the forward check to reject.
    return EFI_SUCCESS;
  }

  for (UINT32 Index = 0; Index < SAD_RULE_COUNT; Index++) {
    UINT32 Rule = RasReadCsr(Socket, 0, CSR_SAD_RULE(Index));
    if (!SadRuleIsDram(Rule) || SadRuleLimit(Rule) < (Address >> DECODER_UNIT_SHIFT)) {
      continue;
    }
    UINT32 List = RasReadCsr(Socket, 0, CSR_SAD_INTERLEAVE_LIST(Index));
    BOOLEAN IndexMode = SadRuleIndexMode(Rule);
    UINT32 Present = ReadIndexBits(Address, IndexMode);
    UINT32 Hash = SadRuleHashOff(Rule) ? 0 : (UINT32)((Address >> 16) & 7);
    for (UINT32 Slot = 0; Slot < SAD_LIST_ENTRIES; Slot++) {
      if (SadListEntry(List, Slot) != Target) {
        continue;
      }
      if (SadRuleHashOff(Rule)) {
        // Without the hash, a slot fits when it keeps each index bit already set: present 4
        // accepts slot 5 but not 3.
        if ((Present & Slot) == Present) {
          Translation->SystemAddress = PlaceIndexBits(Address, IndexMode, Slot);
          return EFI_SUCCESS;
        }
        continue;
      }
      // The forward decode XORs the hash into the index, so XOR here gives the bits to place: slot
      // 5 with hash 3 places 6, and 6 ^ 3 is 5. Placing them leaves the hash source, bits 18:16,
      // alone.
      UINT32 Value = Slot ^ Hash;
      if (IndexRest(Value, IndexMode, TargetWays) == IndexRest(Present, IndexMode, TargetWays)) {
        Translation->SystemAddress = PlaceIndexBits(Address, IndexMode, Value);
        return EFI_SUCCESS;
      }
    }
    // No later rule is tried once one reaches the address; the error keeps the caller from passing
    // this address on.
    Translation->SystemAddress = Address;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_INVALID_PARAMETER;
}
