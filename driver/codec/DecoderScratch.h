// DECODER_SCRATCH: the whole working set of one decoding, laid out in the caller's work area.
#pragma once
#include "../base/Base.h"
#include "../base/MemoryHelpers.h"
#include "Codec.h"

#define DECODER_C_SYMBOLS 510    // literals 0-255, match lengths 3-256
#define DECODER_T_SYMBOLS 19     // extra set: code lengths and zero runs
#define DECODER_P_SYMBOLS 31     // position set, largest of both versions
#define DECODER_TREE_NODES 1019  // 2 x 510 - 1, shared by the three sets
#define DECODER_C_TABLE_BITS 12
#define DECODER_PT_TABLE_BITS 8
#define DECODER_C_COUNT_BITS 9
#define DECODER_T_COUNT_BITS 5
#define DECODER_MAX_CODE_LENGTH 16

typedef struct {
  CONST UINT8 *SourceBase;  // first coded byte, after the header
  UINT8 *DestinationBase;
  UINT32 OutCount;        // bytes written
  UINT32 InCount;         // coded bytes consumed
  UINT32 BitBuffer;       // next 32 bits of the stream, most significant first
  UINT32 CodedBytesLeft;  // coded bytes still available
  UINT32 OriginalSize;
  UINT16 BlockItemsLeft;  // a new block header is read when it is 0
  UINT16 BadTable;        // 0 or all ones
  UINT8 SubBitBuffer;     // byte being shifted in
  UINT8 SubBitCount;      // its bits not yet used
  UINT8 PositionCountBits;
  UINT8 CTableBits;   // width of CTable in use, 1 to DECODER_C_TABLE_BITS
  UINT8 PTTableBits;  // width of PTTable in use, 1 to DECODER_PT_TABLE_BITS
  UINT16 Left[DECODER_TREE_NODES];
  UINT16 Right[DECODER_TREE_NODES];
  UINT16 CTable[1 << DECODER_C_TABLE_BITS];
  UINT16 PTTable[1 << DECODER_PT_TABLE_BITS];
  UINT8 CLen[DECODER_C_SYMBOLS];
  UINT8 PTLen[DECODER_P_SYMBOLS];  // extra set and position set, in turn
} DECODER_SCRATCH;

// The record is placed at the first 8-byte boundary of the work area, which may have any
// alignment; the slack must still fit.
static_assert(sizeof(DECODER_SCRATCH) + 7 <= DECODER_SCRATCH_SIZE, "work area holds the record");
static_assert(__builtin_offsetof(DECODER_SCRATCH, Left) == 46, "scalars precede the arrays");

static inline DECODER_SCRATCH *DecoderScratchOf(VOID *Scratch) {
  UINTN Address = ((UINTN)Scratch + 7) & ~(UINTN)7;
  return (DECODER_SCRATCH *)Address;
}

// Eight coded bytes from Index on, the first in the top byte.
static inline UINT64 DecoderLoadBigEndian64(CONST UINT8 *Bytes) {
  return __builtin_bswap64(ReadUnaligned64(Bytes));
}

// Shifts NumBits (0 to 32) new bits into the bit buffer; past the coded data they are zero.
static inline VOID DecoderFillBits(DECODER_SCRATCH *Sd, UINT32 NumBits) {
  // Away from the end of the coded data the buffer is reloaded in one step from the bit
  // position; the state left behind is the one the byte-wise path below would leave.
  UINT32 Total = Sd->InCount + Sd->CodedBytesLeft;
  UINT64 Read = (UINT64)Sd->InCount * 8 - Sd->SubBitCount + NumBits;
  if (Read >= 32 && ((Read - 32) >> 3) + 8 <= Total) {
    UINT64 Start = Read - 32;
    UINT64 Word = DecoderLoadBigEndian64(Sd->SourceBase + (Start >> 3));
    Sd->BitBuffer = (UINT32)((Word << (Start & 7)) >> 32);
    UINT32 InCount = (UINT32)((Read + 7) >> 3);
    Sd->InCount = InCount;
    Sd->CodedBytesLeft = Total - InCount;
    Sd->SubBitCount = (UINT8)((UINT64)InCount * 8 - Read);
    Sd->SubBitBuffer = Sd->SourceBase[InCount - 1];
    return;
  }
  UINT64 Buffer = (UINT64)Sd->BitBuffer << NumBits;
  while (NumBits > 0) {
    if (Sd->SubBitCount == 0) {
      Sd->SubBitBuffer = 0;
      if (Sd->CodedBytesLeft > 0) {
        Sd->CodedBytesLeft--;
        Sd->SubBitBuffer = Sd->SourceBase[Sd->InCount];
        Sd->InCount++;
      }
      Sd->SubBitCount = 8;
    }
    UINT32 Take = NumBits < Sd->SubBitCount ? NumBits : Sd->SubBitCount;
    UINT32 Bits = ((UINT32)Sd->SubBitBuffer >> (Sd->SubBitCount - Take)) & ((1u << Take) - 1);
    NumBits -= Take;
    Sd->SubBitCount = (UINT8)(Sd->SubBitCount - Take);
    Buffer |= (UINT64)Bits << NumBits;
  }
  Sd->BitBuffer = (UINT32)Buffer;
}

// Takes the next NumBits (1 to 32) bits of the stream.
static inline UINT32 DecoderGetBits(DECODER_SCRATCH *Sd, UINT32 NumBits) {
  UINT32 Value = (UINT32)((UINT64)Sd->BitBuffer >> (32 - NumBits));
  DecoderFillBits(Sd, NumBits);
  return Value;
}

// A direct-table entry: the symbol, or the tree node below which a longer code goes on, in
// the top ten bits; the code length in the low four bits when the whole code fits the table,
// else 0 (take it from the set's length array). Every entry but a literal of a direct code is
// flagged, so the fast path tells literals from everything else with one test and shifts the
// bit buffer by the entry itself (the shift count is its low six bits).
#define DECODER_ENTRY_VALUE_SHIFT 6
#define DECODER_ENTRY_LENGTH_MASK 0xFu
#define DECODER_ENTRY_NOT_LITERAL 0x20u
static_assert(DECODER_TREE_NODES <= (0xFFFFu >> DECODER_ENTRY_VALUE_SHIFT) + 1,
              "nodes fit an entry");
static_assert(DECODER_C_TABLE_BITS <= DECODER_ENTRY_LENGTH_MASK,
              "a direct code length fits an entry");

static inline UINT16 DecoderEntry(UINT32 Value, UINT32 Length, BOOLEAN Literal) {
  return (UINT16)((Value << DECODER_ENTRY_VALUE_SHIFT) | Length |
                  (Literal ? 0 : DECODER_ENTRY_NOT_LITERAL));
}
static inline UINT32 DecoderEntryValue(UINT32 Entry) { return Entry >> DECODER_ENTRY_VALUE_SHIFT; }

// Walks the tree below a direct entry for a code longer than the table (a symbol's own value
// is returned as it is); TopBits are the next 32 bits of the stream. Returns a value of at
// least SymbolCount when the walk leaves the tree.
static inline UINT32 DecoderWalkTree(CONST DECODER_SCRATCH *Sd, UINT32 Node, UINT32 TopBits,
                                     UINT32 TableBits, UINT32 SymbolCount) {
  UINT32 Mask = 1u << (31 - TableBits);
  while (Node >= SymbolCount && Node < DECODER_TREE_NODES) {
    Node = (TopBits & Mask) ? Sd->Right[Node] : Sd->Left[Node];
    Mask >>= 1;
  }
  return Node;
}

// Decodes items with the bit position in registers while the block, the output and the coded
// data are far from their ends, and leaves the record exactly as the item-by-item path would
// have left it after the same items; that path takes over at block headers and near the ends.
// Sets the bad-table flag on a corrupt item. Host build: does nothing while
// CodecSetDecoderFastPath(FALSE) holds.
VOID DecoderItemsFast(DECODER_SCRATCH *Sd);

// Builds the direct table (and the tree for longer codes) of one symbol set, with the code
// lengths in its entries when WithLengths. The table is as wide as the longest code, at least
// MinTableBits and at most MaxTableBits, so a block's table costs what its codes use; its
// width goes to *TableBits. Returns EFI_INVALID_PARAMETER, with nothing written, when the
// lengths do not form a complete code.
[[nodiscard]] EFI_STATUS DecoderMakeTable(DECODER_SCRATCH *Sd, UINT32 SymbolCount,
                                          CONST UINT8 *BitLength, UINT32 MinTableBits,
                                          UINT32 MaxTableBits, UINT16 *Table, BOOLEAN WithLengths,
                                          UINT8 *TableBits);

// Block-header readers; each returns FALSE after setting the bad-table flag.
BOOLEAN DecoderReadPTLen(DECODER_SCRATCH *Sd, UINT32 SymbolCount, UINT32 CountBits,
                         INT32 SpecialPosition);
BOOLEAN DecoderReadCLen(DECODER_SCRATCH *Sd);
