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

#define ENC_TEXT_SIZE (2 * ENC_WINDOW_SIZE + ENC_MAX_MATCH)      // 16640
#define ENC_NODE_SIZE (ENC_WINDOW_SIZE + 256)                    // 8448: nodes and roots
#define ENC_LEAF_SIZE (2 * ENC_WINDOW_SIZE)                      // 16384: with the leaves
#define ENC_NEXT_SIZE (2 * ENC_WINDOW_SIZE + ENC_NODE_SIZE + 255 * 16)  // 28912: with hash heads
static_assert(ENC_NEXT_SIZE == 28912, "hash heads end the next links");
#define ENC_READ_SIZE (ENC_WINDOW_SIZE + ENC_MAX_MATCH)          // 8448
#define ENC_ITEM_BUFFER_SIZE 16384
#define ENC_ITEM_BUFFER_MIN 4096

// Hash heads of the child lists follow the links: parent q, first byte c.
static inline UINT32 EncoderHash(UINT32 Parent, UINT32 Byte) {
  return Parent + (Byte << (ENC_WINDOW_BITS - 9)) + 2 * ENC_WINDOW_SIZE;
}

// The text window and its match tree. The tree walk copies this record into locals for the
// length of one call: the arrays are reached through byte pointers, which would otherwise force
// every field to be reloaded.
typedef struct {
  UINT8 *Text;
  UINT8 *Level;
  UINT8 *ChildCount;
  UINT16 *Position;
  UINT16 *Parent;
  UINT16 *Previous;
  UINT16 *Next;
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
EFI_STATUS EncoderMatchText(VOID);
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
