// ENCODER_STATE: the module-level state of one encoding, and the encoder's internal steps.
#pragma once
#include "../base/Base.h"
#include "Codec.h"

#define ENC_WINDOW_BITS 13
#define ENC_WINDOW_SIZE (1u << ENC_WINDOW_BITS)  // 8192
#define ENC_MAX_MATCH 256
#define ENC_THRESHOLD 3
#define ENC_C_SYMBOLS 510
#define ENC_P_SYMBOLS 14
#define ENC_T_SYMBOLS 19
#define ENC_C_COUNT_BITS 9
#define ENC_T_COUNT_BITS 5
#define ENC_P_COUNT_BITS 4
#define ENC_MAX_CODE_LENGTH 16
#define ENC_NIL 0
#define ENC_MARK 0x8000u  // position still to be pushed up to the ancestors

#define ENC_TEXT_SIZE (2 * ENC_WINDOW_SIZE + ENC_MAX_MATCH)  // 16640
#define ENC_NODE_SIZE (ENC_WINDOW_SIZE + 256)                // 8448: nodes and roots
#define ENC_LEAF_SIZE (2 * ENC_WINDOW_SIZE)                  // 16384: with the leaves
#define ENC_HASH_BITS 15
#define ENC_HASH_SIZE (1u << ENC_HASH_BITS)              // heads of the child lists
#define ENC_READ_SIZE (ENC_WINDOW_SIZE + ENC_MAX_MATCH)  // 8448
#define ENC_ITEM_BUFFER_SIZE 16384
#define ENC_ITEM_BUFFER_MIN 4096

// The head of the child list of parent q for first byte c. Two heads for each entry that can be
// in a list, and the parent's spread, keep the lists short; adding the byte keeps the heads of
// one parent's children apart, which the list walk relies on (it checks only the parent).
static inline UINT32 EncoderHash(UINT32 Parent, UINT32 Byte) {
  return (((Parent * 0x9E3779B1u) >> (32 - ENC_HASH_BITS)) + Byte) & (ENC_HASH_SIZE - 1);
}

// One entry of the tree, internal node, root or leaf, read together on every step. A root
// shares its index with a leaf (8192 + c): the root uses Level and ChildCount, the leaf the
// links. Previous is a node, or ENC_LEAF_SIZE + the index of a list's head.
typedef struct {
  UINT16 Parent;
  UINT16 Next;  // in a list; in a free node the next free one; in a replaced leaf its successor
  UINT16 Previous;
  UINT8 Level;
  UINT8 ChildCount;
} MATCH_NODE;
static_assert(sizeof(MATCH_NODE) == 8, "one node, one word");

// The work arrays of the tree in one block: the nodes first, for their alignment.
#define ENC_NODES_OFFSET 0
#define ENC_POSITION_OFFSET (ENC_NODES_OFFSET + ENC_LEAF_SIZE * sizeof(MATCH_NODE))
#define ENC_HEADS_OFFSET (ENC_POSITION_OFFSET + ENC_NODE_SIZE * sizeof(UINT16))
#define ENC_TEXT_OFFSET (ENC_HEADS_OFFSET + ENC_HASH_SIZE * sizeof(UINT16))
#define ENC_WORK_SIZE (ENC_TEXT_OFFSET + ENC_TEXT_SIZE)

// The text window and its match tree. The tree walk copies this record into locals for the
// length of one call: the arrays are reached through byte pointers, which would otherwise force
// every field to be reloaded.
typedef struct {
  UINT8 *Text;
  MATCH_NODE *Nodes;
  UINT16 *Position;  // internal nodes and roots
  UINT16 *Heads;
  UINT32 Avail;  // head of the free list of internal nodes
  UINT32 Pos;
  UINT32 Remainder;
  UINT32 MatchLen;
  UINT32 MatchPos;
} MATCH_TREE;

typedef struct {
  // source and destination
  CONST CODEC_ALLOCATOR *Allocator;  // the work arrays' source, for one call
  CONST UINT8 *Source;
  CONST UINT8 *SourceEnd;
  UINT8 *Destination;
  UINT64 DestinationIndex;
  UINT64 DestinationRoom;
  // bit writer
  UINT32 SubBitBuffer;
  UINT32 BitCount;    // bits of the pending byte still free, 8 when empty
  UINT64 CodedBytes;  // produced, whether or not they fitted
  UINT64 BytesRead;
  MATCH_TREE Tree;
  // item buffer
  UINT8 *Items;
  UINT32 ItemBufferSize;
  UINT32 OutputPos;
  UINT32 FlagPos;
  UINT32 OutputMask;
  // Huffman codes
  UINT16 CFreq[2 * ENC_C_SYMBOLS - 1];
  UINT16 PFreq[2 * ENC_P_SYMBOLS - 1];
  UINT16 TFreq[2 * ENC_T_SYMBOLS - 1];
  UINT8 CLen[ENC_C_SYMBOLS];
  UINT8 PLen[ENC_P_SYMBOLS];
  UINT8 TLen[ENC_T_SYMBOLS];
  UINT16 CCode[ENC_C_SYMBOLS];
  UINT16 PCode[ENC_P_SYMBOLS];
  UINT16 TCode[ENC_T_SYMBOLS];
  UINT16 Left[2 * ENC_C_SYMBOLS - 1];
  UINT16 Right[2 * ENC_C_SYMBOLS - 1];
  UINT16 Heap[ENC_C_SYMBOLS + 1];
  UINT16 HeapSize;
  UINT16 SortOrder[ENC_C_SYMBOLS];
  UINT16 Depth[2 * ENC_C_SYMBOLS - 1];
  UINT16 LenCount[ENC_MAX_CODE_LENGTH + 1];
} ENCODER_STATE;

extern ENCODER_STATE mEncoder;

// Work memory from the call's allocator (not zeroed), and back to it; EncoderFree takes null.
VOID *EncoderAllocate(UINTN Size);
VOID EncoderFree(VOID *Buffer);

// bit writer
VOID WriteBits(UINT32 NumBits, UINT32 Value);
// match tree
VOID EncoderInitSlide(VOID);
[[nodiscard]] EFI_STATUS EncoderMatchText(VOID);
UINT32 EncoderReadSource(UINT8 *Buffer, UINT32 Count);
// blocks
UINT32 BuildHuffmanCode(UINT32 SymbolCount, UINT16 *Freq, UINT8 *Length, UINT16 *Code);
VOID FlushBlock(VOID);

static inline UINT32 BitCountOf(UINT32 Value) {
  UINT32 Bits = 0;
  while (Value != 0) {
    Value >>= 1;
    Bits++;
  }
  return Bits;
}

// Adds a literal (Symbol below 256) or a match to the block, flushing it when full.
static inline VOID EmitItem(UINT32 Symbol, UINT32 Distance) {
  UINT32 Mask = mEncoder.OutputMask >> 1;
  UINT32 OutputPos = mEncoder.OutputPos;
  if (Mask == 0) {
    Mask = 0x80;
    // Blocks are cut only where a new group of eight items starts.
    if (OutputPos >= mEncoder.ItemBufferSize - 24) {
      FlushBlock();
      OutputPos = 0;
    }
    mEncoder.FlagPos = OutputPos;
    mEncoder.Items[OutputPos++] = 0;
  }
  mEncoder.OutputMask = Mask;
  UINT8 *Items = mEncoder.Items;
  Items[OutputPos++] = (UINT8)Symbol;
  mEncoder.CFreq[Symbol]++;
  if (Symbol >= 256) {
    Items[mEncoder.FlagPos] |= (UINT8)Mask;
    Items[OutputPos++] = (UINT8)(Distance >> 8);
    Items[OutputPos++] = (UINT8)Distance;
    mEncoder.PFreq[BitCountOf(Distance)]++;
  }
  mEncoder.OutputPos = OutputPos;
}
