// The per-node bit masks of overflows seen and of tags still to be written.
#pragma once
#include "../base/Base.h"

extern UINT32 mOverflowNodeMask;
extern UINT32 mTagPendingNodeMask;

#define NODE_MASK_SET_OVERFLOW 0  // *Value 0 clears, 1 sets the node's bit
#define NODE_MASK_SET_PENDING 1
#define NODE_MASK_GET_OVERFLOW 2  // *Value = the node's bit, in place
#define NODE_MASK_GET_PENDING 3

// A node above 7 changes and reports nothing.
VOID UpdateNodeMask(UINT8 Node, UINT32 Operation, UINT32 *Value);
