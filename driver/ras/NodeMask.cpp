/*
 * Keeps two module-wide words with one bit per node. Other code sets, clears and reads single bits
 * through one operation call, or copies the whole overflow word.
 */
#include "NodeMask.h"

#include "../base/ModuleState.h"
#include "../topology/HostInfo.h"
#include "RasServices.h"

RAS_MODULE_STATE UINT32 mOverflowNodeMask;
RAS_MODULE_STATE UINT32 mTagPendingNodeMask;

// A Value other than 0 or 1 leaves the mask as it was.
static VOID SetNodeBit(UINT32 *Mask, UINT32 Bit, UINT32 Value) {
  if (Value == 0) {
    *Mask &= ~Bit;
  } else if (Value == 1) {
    *Mask |= Bit;
  }
}

VOID UpdateNodeMask(UINT8 Node, UINT32 Operation, UINT32 *Value) {
  if (Node >= RAS_MAX_NODES || Value == nullptr) {
    return;
  }
  UINT32 Bit = 1u << Node;
  switch (Operation) {
    case NODE_MASK_SET_OVERFLOW:
      SetNodeBit(&mOverflowNodeMask, Bit, *Value);
      break;
    case NODE_MASK_SET_PENDING:
      SetNodeBit(&mTagPendingNodeMask, Bit, *Value);
      break;
    // Node 3 reads back as 8, so test for non-zero; handing that 8 to a set operation would change
    // nothing.
    case NODE_MASK_GET_OVERFLOW:
      *Value = mOverflowNodeMask & Bit;
      break;
    case NODE_MASK_GET_PENDING:
      *Value = mTagPendingNodeMask & Bit;
      break;
    default:
      break;
  }
}

VOID EFIAPI GetOverflowNodeMask(UINT32 *NodeMask) {
  if (NodeMask != nullptr) {
    *NodeMask = mOverflowNodeMask;
  }
}
