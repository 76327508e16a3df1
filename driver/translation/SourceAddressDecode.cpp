/*
 * Finds the memory controller that owns a system address. The first DRAM rule whose limit reaches
 * the address supplies an interleave list, and index bits taken from the address pick the target
 * id there, from which socket, node and controller index follow. These feed the target decode.
 */
#include "../platform/DecoderRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "AddressTranslation.h"

// The system address map is the same on every socket; read it from the first enabled node's.
static UINT8 SadRegisterSocket(VOID) {
  for (UINT8 Node = 0; Node < 4; Node++) {
    if (IsNodePresent(Node)) {
      return (UINT8)(Node >> 1);
    }
  }
  return 2;
}

// Index into the interleave list: address bits [8:6], or [8:7] and 9 in the alternative mode.
static UINT32 SadListIndex(UINT64 Address, UINT32 Rule) {
  // For 0x280, bits 9 and 7 are set: the alternative mode gives 3, the plain one 2.
  UINT32 Index = SadRuleIndexMode(Rule)
                     ? (UINT32)((((Address >> 7) & 3) << 1) | ((Address >> 9) & 1))
                     : (UINT32)((Address >> 6) & 7);
  if (!SadRuleHashOff(Rule)) {
    Index ^= (UINT32)((Address >> 16) & 7);
  }
  return Index;
}

EFI_STATUS DecodeSourceAddress(RAS_ADDRESS_TRANSLATION *Translation) {
  Translation->SadTarget = RAS_NONE;
  Translation->Node = RAS_NONE;
  Translation->Socket = RAS_NONE;
  Translation->McIndex = RAS_NONE;
  UINT8 Socket = SadRegisterSocket();
  UINT64 Address = Translation->SystemAddress;
  for (UINT32 Index = 0; Index < SAD_RULE_COUNT; Index++) {
    UINT32 Rule = RasReadCsr(Socket, 0, CSR_SAD_RULE(Index));
    // The limit is inclusive and counted in decoder units, so the address is shifted before
    // comparing.
    if (!SadRuleIsDram(Rule) || (Address >> DECODER_UNIT_SHIFT) > SadRuleLimit(Rule)) {
      continue;
    }
    UINT32 List = RasReadCsr(Socket, 0, CSR_SAD_INTERLEAVE_LIST(Index));
    UINT8 Target = SadListEntry(List, SadListIndex(Address, Rule));
    Translation->SadTarget = Target;
    Translation->Socket = TargetIdToSocket(Target);
    Translation->Node = TargetIdToNode(Target);
    Translation->McIndex = TargetIdToMcIndex(Target);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
