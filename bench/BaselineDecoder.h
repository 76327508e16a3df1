// The driver's decoder as it stood at revision d4b77dc, before this round's fast-loop work: the
// yardstick that the codec bench times the decoder against, interleaved in the same run.
// Frozen: do not tune.
#pragma once
#include "driver/base/MemoryHelpers.h"
#include "driver/codec/Codec.h"

namespace baseline_decoder {

// ---- DecoderScratch.h
// DECODER_SCRATCH: the whole working set of one decoding, laid out in the caller's work area.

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
  UINT8 Reserved;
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
static_assert(__builtin_offsetof(DECODER_SCRATCH, Left) == 44, "scalars precede the arrays");

static inline DECODER_SCRATCH *DecoderScratchOf(VOID *Scratch) {
  UINTN Address = ((UINTN)Scratch + 7) & ~(UINTN)7;
  return (DECODER_SCRATCH *)Address;
}

// Eight coded bytes from Index on, the first in the top byte.
static inline UINT64 DecoderLoadBigEndian64(CONST UINT8 *Bytes) { return __builtin_bswap64(ReadUnaligned64(Bytes)); }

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

// A direct-table entry: a symbol or tree node in the low bits; a symbol whose whole code fits
// the table also carries its code length above them, so the fast item path needs no second
// load. 0 there means: take the length from the set's length array.
#define DECODER_ENTRY_SYMBOL_MASK 0x3FFu
#define DECODER_ENTRY_LENGTH_SHIFT 10
static_assert(DECODER_TREE_NODES <= DECODER_ENTRY_SYMBOL_MASK + 1, "nodes fit an entry");

// Builds the direct table (and the tree for longer codes) of one symbol set, with the code
// lengths in its entries when WithLengths. Returns EFI_INVALID_PARAMETER, with nothing
// written, when the lengths do not form a complete code.
EFI_STATUS DecoderMakeTable(DECODER_SCRATCH *Sd, UINT32 SymbolCount, CONST UINT8 *BitLength, UINT32 TableBits,
                            UINT16 *Table, BOOLEAN WithLengths);

// Block-header readers; each returns FALSE after setting the bad-table flag.
BOOLEAN DecoderReadPTLen(DECODER_SCRATCH *Sd, UINT32 SymbolCount, UINT32 CountBits, INT32 SpecialPosition);
BOOLEAN DecoderReadCLen(DECODER_SCRATCH *Sd);

// ---- DecoderMakeTable.cpp

// Canonical code: codes of one length are consecutive, shorter lengths first, and symbols of
// one length take their codes in increasing order.
EFI_STATUS DecoderMakeTable(DECODER_SCRATCH *Sd, UINT32 SymbolCount, CONST UINT8 *BitLength, UINT32 TableBits,
                            UINT16 *Table, BOOLEAN WithLengths) {
  UINT32 Count[DECODER_MAX_CODE_LENGTH + 1] = {};
  UINT32 Start[DECODER_MAX_CODE_LENGTH + 2] = {};
  UINT32 Weight[DECODER_MAX_CODE_LENGTH + 1] = {};

  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    if (BitLength[Symbol] > DECODER_MAX_CODE_LENGTH) {
      return EFI_INVALID_PARAMETER;
    }
    Count[BitLength[Symbol]]++;
  }
  // Summed in 32 bits, so an over-full code cannot pass by wrapping to 2^16.
  for (UINT32 Length = 1; Length <= DECODER_MAX_CODE_LENGTH; Length++) {
    Start[Length + 1] = Start[Length] + (Count[Length] << (DECODER_MAX_CODE_LENGTH - Length));
  }
  if (Start[DECODER_MAX_CODE_LENGTH + 1] != (1u << DECODER_MAX_CODE_LENGTH)) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32 JutBits = DECODER_MAX_CODE_LENGTH - TableBits;
  for (UINT32 Length = 1; Length <= TableBits; Length++) {
    Start[Length] >>= JutBits;
    Weight[Length] = 1u << (TableBits - Length);
  }
  for (UINT32 Length = TableBits + 1; Length <= DECODER_MAX_CODE_LENGTH; Length++) {
    Weight[Length] = 1u << (DECODER_MAX_CODE_LENGTH - Length);
  }
  // Direct entries that only lead into trees of longer codes start empty.
  UINT32 TableSize = 1u << TableBits;
  for (UINT32 Index = Start[TableBits + 1] >> JutBits; Index < TableSize; Index++) {
    Table[Index] = 0;
  }

  UINT32 Mask = 1u << (15 - TableBits);
  UINT32 Avail = SymbolCount;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    UINT32 Length = BitLength[Symbol];
    if (Length == 0) {
      continue;
    }
    UINT32 NextCode = Start[Length] + Weight[Length];
    if (Length <= TableBits) {
      UINT16 Entry = (UINT16)(WithLengths ? Symbol | (Length << DECODER_ENTRY_LENGTH_SHIFT) : Symbol);
      for (UINT32 Index = Start[Length]; Index < NextCode; Index++) {
        Table[Index] = Entry;
      }
    } else {
      UINT32 Code = Start[Length];
      UINT16 *Slot = &Table[Code >> JutBits];
      for (UINT32 Depth = Length - TableBits; Depth > 0; Depth--) {
        if (*Slot == 0 && Avail < DECODER_TREE_NODES) {
          Sd->Left[Avail] = 0;
          Sd->Right[Avail] = 0;
          *Slot = (UINT16)Avail;
          Avail++;
        }
        if (*Slot < DECODER_TREE_NODES) {
          Slot = (Code & Mask) ? &Sd->Right[*Slot] : &Sd->Left[*Slot];
        }
        Code <<= 1;
      }
      *Slot = (UINT16)Symbol;
    }
    Start[Length] = NextCode;
  }
  return EFI_SUCCESS;
}

// ---- DecoderBlockHeader.cpp

static BOOLEAN MarkBadTable(DECODER_SCRATCH *Sd) {
  Sd->BadTable = 0xFFFF;
  return FALSE;
}

// A count of 0 gives a single code: every entry decodes to the symbol that follows and no
// bit is consumed for it.
static BOOLEAN SetSingleCode(DECODER_SCRATCH *Sd, UINT32 Symbol, UINT32 SymbolCount, UINT8 *BitLength, UINT16 *Table,
                             UINT32 TableBits) {
  if (Symbol >= SymbolCount) {
    return MarkBadTable(Sd);
  }
  for (UINT32 Index = 0; Index < SymbolCount; Index++) {
    BitLength[Index] = 0;
  }
  for (UINT32 Index = 0; Index < (1u << TableBits); Index++) {
    Table[Index] = (UINT16)Symbol;
  }
  return TRUE;
}

// Code lengths of the extra set or the position set, written directly: 3 bits, or for 7 and
// more a run of one bits closed by a zero.
BOOLEAN DecoderReadPTLen(DECODER_SCRATCH *Sd, UINT32 SymbolCount, UINT32 CountBits, INT32 SpecialPosition) {
  UINT32 Number = DecoderGetBits(Sd, CountBits);
  if (Number == 0) {
    UINT32 Symbol = DecoderGetBits(Sd, CountBits);
    return SetSingleCode(Sd, Symbol, SymbolCount, Sd->PTLen, Sd->PTTable, DECODER_PT_TABLE_BITS);
  }
  if (Number > SymbolCount) {
    return MarkBadTable(Sd);
  }
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Length = Sd->BitBuffer >> 29;
    if (Length == 7) {
      UINT32 Mask = 1u << 28;
      while (Mask != 0 && (Sd->BitBuffer & Mask) != 0) {
        Mask >>= 1;
        Length++;
      }
    }
    // Checked on the full value, before it is narrowed to a byte.
    if (Length > DECODER_MAX_CODE_LENGTH) {
      return MarkBadTable(Sd);
    }
    DecoderFillBits(Sd, Length < 7 ? 3 : Length - 3);
    Sd->PTLen[Index] = (UINT8)Length;
    Index++;
    if ((INT32)Index == SpecialPosition) {
      // The zero run after the third length may pass a small count; it ends at position 6.
      UINT32 Zeros = DecoderGetBits(Sd, 2);
      while (Zeros > 0) {
        Sd->PTLen[Index] = 0;
        Index++;
        Zeros--;
      }
    }
  }
  while (Index < SymbolCount) {
    Sd->PTLen[Index] = 0;
    Index++;
  }
  if (EFI_ERROR(DecoderMakeTable(Sd, SymbolCount, Sd->PTLen, DECODER_PT_TABLE_BITS, Sd->PTTable, TRUE))) {
    return MarkBadTable(Sd);
  }
  return TRUE;
}

// Decodes one extra-set symbol through the table just built from the extra-set lengths.
static UINT32 DecodeExtraSymbol(DECODER_SCRATCH *Sd) {
  UINT32 Symbol = Sd->PTTable[Sd->BitBuffer >> (32 - DECODER_PT_TABLE_BITS)] & DECODER_ENTRY_SYMBOL_MASK;
  UINT32 Mask = 1u << (31 - DECODER_PT_TABLE_BITS);
  while (Symbol >= DECODER_T_SYMBOLS && Symbol < DECODER_TREE_NODES) {
    Symbol = (Sd->BitBuffer & Mask) ? Sd->Right[Symbol] : Sd->Left[Symbol];
    Mask >>= 1;
  }
  if (Symbol >= DECODER_T_SYMBOLS) {
    return DECODER_T_SYMBOLS;
  }
  DecoderFillBits(Sd, Sd->PTLen[Symbol]);
  return Symbol;
}

// Character-and-length code lengths, coded with the extra set: symbols 0 to 2 are zero runs
// (1; 3 to 18; 20 to 531), symbol k + 2 is the length k.
BOOLEAN DecoderReadCLen(DECODER_SCRATCH *Sd) {
  UINT32 Number = DecoderGetBits(Sd, DECODER_C_COUNT_BITS);
  if (Number == 0) {
    UINT32 Symbol = DecoderGetBits(Sd, DECODER_C_COUNT_BITS);
    return SetSingleCode(Sd, Symbol, DECODER_C_SYMBOLS, Sd->CLen, Sd->CTable, DECODER_C_TABLE_BITS);
  }
  if (Number > DECODER_C_SYMBOLS) {
    return MarkBadTable(Sd);
  }
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Symbol = DecodeExtraSymbol(Sd);
    if (Symbol >= DECODER_T_SYMBOLS) {
      return MarkBadTable(Sd);
    }
    if (Symbol > 2) {
      Sd->CLen[Index] = (UINT8)(Symbol - 2);
      Index++;
      continue;
    }
    UINT32 Zeros = 1;
    if (Symbol == 1) {
      Zeros = DecoderGetBits(Sd, 4) + 3;
    } else if (Symbol == 2) {
      Zeros = DecoderGetBits(Sd, DECODER_C_COUNT_BITS) + 20;
    }
    if (Index + Zeros > Number) {
      return MarkBadTable(Sd);
    }
    while (Zeros > 0) {
      Sd->CLen[Index] = 0;
      Index++;
      Zeros--;
    }
  }
  while (Index < DECODER_C_SYMBOLS) {
    Sd->CLen[Index] = 0;
    Index++;
  }
  // Not tested: a failed build keeps the previous table, while the lengths just read decide
  // how many bits each symbol takes, so the lengths the old entries carry are dropped.
  if (EFI_ERROR(DecoderMakeTable(Sd, DECODER_C_SYMBOLS, Sd->CLen, DECODER_C_TABLE_BITS, Sd->CTable, TRUE))) {
    for (UINT32 Entry = 0; Entry < (1u << DECODER_C_TABLE_BITS); Entry++) {
      Sd->CTable[Entry] &= DECODER_ENTRY_SYMBOL_MASK;
    }
  }
  return TRUE;
}

// ---- CodecDecompress.cpp

// Reads a block header: item count, then the extra, character-and-length and position sets.
static BOOLEAN ReadBlockHeader(DECODER_SCRATCH *Sd) {
  Sd->BlockItemsLeft = (UINT16)DecoderGetBits(Sd, 16);
  if (!DecoderReadPTLen(Sd, DECODER_T_SYMBOLS, DECODER_T_COUNT_BITS, 3)) {
    return FALSE;
  }
  if (!DecoderReadCLen(Sd)) {
    return FALSE;
  }
  return DecoderReadPTLen(Sd, DECODER_P_SYMBOLS, Sd->PositionCountBits, -1);
}

// Next character-and-length symbol, or DECODER_C_SYMBOLS when a block header was bad.
static UINT32 DecodeC(DECODER_SCRATCH *Sd) {
  if (Sd->BlockItemsLeft == 0 && !ReadBlockHeader(Sd)) {
    return DECODER_C_SYMBOLS;
  }
  // A header count of 0 wraps here to 65535: it stands for 65536 items, so decoding always
  // moves forward even on the zero bits after the coded data.
  Sd->BlockItemsLeft--;
  UINT32 Symbol = Sd->CTable[Sd->BitBuffer >> (32 - DECODER_C_TABLE_BITS)] & DECODER_ENTRY_SYMBOL_MASK;
  UINT32 Mask = 1u << (31 - DECODER_C_TABLE_BITS);
  while (Symbol >= DECODER_C_SYMBOLS && Symbol < DECODER_TREE_NODES) {
    Symbol = (Sd->BitBuffer & Mask) ? Sd->Right[Symbol] : Sd->Left[Symbol];
    Mask >>= 1;
  }
  if (Symbol >= DECODER_C_SYMBOLS) {
    Sd->BadTable = 0xFFFF;
    return DECODER_C_SYMBOLS;
  }
  DecoderFillBits(Sd, Sd->CLen[Symbol]);
  return Symbol;
}

// Distance value of a match: the bit count c, then for c > 1 the c - 1 bits below the top one.
static UINT32 DecodeP(DECODER_SCRATCH *Sd) {
  UINT32 Symbol = Sd->PTTable[Sd->BitBuffer >> (32 - DECODER_PT_TABLE_BITS)] & DECODER_ENTRY_SYMBOL_MASK;
  UINT32 Mask = 1u << (31 - DECODER_PT_TABLE_BITS);
  while (Symbol >= DECODER_P_SYMBOLS && Symbol < DECODER_TREE_NODES) {
    Symbol = (Sd->BitBuffer & Mask) ? Sd->Right[Symbol] : Sd->Left[Symbol];
    Mask >>= 1;
  }
  if (Symbol >= DECODER_P_SYMBOLS) {
    Symbol = 0;  // unreachable with complete codes; keeps every index in range
  }
  DecoderFillBits(Sd, Sd->PTLen[Symbol]);
  if (Symbol <= 1) {
    return Symbol;
  }
  return (1u << (Symbol - 1)) + DecoderGetBits(Sd, Symbol - 1);
}

// Copies Count bytes from Back bytes behind To; the source may overlap what is written. Words
// are moved only when each one lies wholly behind the bytes it produces.
static inline VOID CopyMatch(UINT8 *To, UINT32 Back, UINT32 Count) {
  CONST UINT8 *From = To - Back;
  UINT32 Index = 0;
  if (Back == 1) {
    UINT64 Fill = 0x0101010101010101ull * From[0];
    for (; Index + 8 <= Count; Index += 8) {
      WriteUnaligned64(To + Index, Fill);
    }
  } else if (Back >= 8) {
    for (; Index + 8 <= Count; Index += 8) {
      WriteUnaligned64(To + Index, ReadUnaligned64(From + Index));
    }
  }
  for (; Index < Count; Index++) {
    To[Index] = From[Index];
  }
}

// An item takes at most 16 + 16 + 29 bits; with this many coded bytes still ahead of the bit
// buffer, a whole item is read from whole words.
#define FAST_ITEM_MARGIN 24

// Items decoded with the bit position held in a register, while the block has items left,
// the output has room and the coded data is far from its end. The record is left exactly as
// the item-by-item path below would leave it; that path takes over at every block header,
// near the end of the data and for the last item. Returns TRUE when a match has filled the
// output: decoding ends there, as it does after a match on the item-by-item path.
#if defined(ORVIK_HOST_BUILD)
BOOLEAN gCodecDecoderFastPath = TRUE;
#endif

static BOOLEAN DecodeItemsFast(DECODER_SCRATCH *Sd) {
#if defined(ORVIK_HOST_BUILD)
  if (!gCodecDecoderFastPath) {
    return FALSE;
  }
#endif
  CONST UINT8 *Source = Sd->SourceBase;
  UINT8 *Out = Sd->DestinationBase;
  UINT32 Total = Sd->InCount + Sd->CodedBytesLeft;
  // The position is only known while no zero bits past the end were shifted in; then at
  // least four bytes were read and the margin is still ahead.
  if ((UINT64)Sd->InCount * 8 < (UINT64)Sd->SubBitCount + 32) {
    return FALSE;
  }
  UINT64 Read = (UINT64)Sd->InCount * 8 - Sd->SubBitCount;
  UINT64 Pos = Read - 32;  // stream bit at the top of Bits
  if ((Pos >> 3) + FAST_ITEM_MARGIN > Total) {
    return FALSE;
  }
  BOOLEAN Filled = FALSE;
  UINT32 OutCount = Sd->OutCount;
  UINT32 ItemsLeft = Sd->BlockItemsLeft;
  // Word holds the stream from bit Pos on, Valid bits of it; it is reloaded only when fewer
  // than 32 remain, so a code's length is the only load between one item and the next.
  UINT64 Word = DecoderLoadBigEndian64(Source + (Pos >> 3)) << (Pos & 7);
  UINT32 Valid = 64 - (UINT32)(Pos & 7);
  UINT32 Bits = (UINT32)(Word >> 32);
#define CONSUME(Count)                                                 \
  do {                                                                 \
    UINT32 Taken = (Count);                                            \
    Pos += Taken;                                                      \
    Word <<= Taken;                                                    \
    Valid -= Taken;                                                    \
    if (Valid < 32) {                                                  \
      Word = DecoderLoadBigEndian64(Source + (Pos >> 3)) << (Pos & 7); \
      Valid = 64 - (UINT32)(Pos & 7);                                  \
    }                                                                  \
    Bits = (UINT32)(Word >> 32);                                       \
  } while (0)
  while (ItemsLeft > 0 && OutCount < Sd->OriginalSize && (Pos >> 3) + FAST_ITEM_MARGIN <= Total) {
    ItemsLeft--;
    UINT32 Entry = Sd->CTable[Bits >> (32 - DECODER_C_TABLE_BITS)];
    UINT32 Symbol = Entry & DECODER_ENTRY_SYMBOL_MASK;
    UINT32 CodeLength = Entry >> DECODER_ENTRY_LENGTH_SHIFT;
    if (CodeLength == 0) {
      UINT32 Mask = 1u << (31 - DECODER_C_TABLE_BITS);
      while (Symbol >= DECODER_C_SYMBOLS && Symbol < DECODER_TREE_NODES) {
        Symbol = (Bits & Mask) ? Sd->Right[Symbol] : Sd->Left[Symbol];
        Mask >>= 1;
      }
      if (Symbol >= DECODER_C_SYMBOLS) {
        Sd->BadTable = 0xFFFF;
        break;
      }
      CodeLength = Sd->CLen[Symbol];
    }
    CONSUME(CodeLength);
    if (Symbol < 256) {
      Out[OutCount++] = (UINT8)Symbol;
      continue;
    }
    UINT32 Length = Symbol - 253;
    Entry = Sd->PTTable[Bits >> (32 - DECODER_PT_TABLE_BITS)];
    UINT32 Code = Entry & DECODER_ENTRY_SYMBOL_MASK;
    CodeLength = Entry >> DECODER_ENTRY_LENGTH_SHIFT;
    if (CodeLength == 0) {
      UINT32 Mask = 1u << (31 - DECODER_PT_TABLE_BITS);
      while (Code >= DECODER_P_SYMBOLS && Code < DECODER_TREE_NODES) {
        Code = (Bits & Mask) ? Sd->Right[Code] : Sd->Left[Code];
        Mask >>= 1;
      }
      if (Code >= DECODER_P_SYMBOLS) {
        Code = 0;
      }
      CodeLength = Sd->PTLen[Code];
    }
    CONSUME(CodeLength);
    UINT32 Distance = Code;
    if (Code > 1) {
      Distance = (1u << (Code - 1)) + (Bits >> (33 - Code));
      CONSUME(Code - 1);
    }
    if ((UINT64)Distance + 1 > OutCount) {
      Sd->BadTable = 0xFFFF;
      break;
    }
    UINT32 Room = Sd->OriginalSize - OutCount;
    UINT32 Count = Length < Room ? Length : Room;
    CopyMatch(Out + OutCount, Distance + 1, Count);
    OutCount += Count;
    if (OutCount >= Sd->OriginalSize) {
      Filled = TRUE;
    }
  }
#undef CONSUME
  Read = Pos + 32;
  UINT32 InCount = (UINT32)((Read + 7) >> 3);
  Sd->InCount = InCount;
  Sd->CodedBytesLeft = Total - InCount;
  Sd->SubBitCount = (UINT8)((UINT64)InCount * 8 - Read);
  Sd->SubBitBuffer = Source[InCount - 1];
  Sd->BitBuffer = Bits;
  Sd->OutCount = OutCount;
  Sd->BlockItemsLeft = (UINT16)ItemsLeft;
  return Filled;
}

static VOID DecodeItems(DECODER_SCRATCH *Sd) {
  UINT8 *Out = Sd->DestinationBase;
  for (;;) {
    if (DecodeItemsFast(Sd) || Sd->BadTable != 0) {
      return;
    }
    UINT32 Symbol = DecodeC(Sd);
    if (Sd->BadTable != 0) {
      return;
    }
    if (Symbol < 256) {
      if (Sd->OutCount >= Sd->OriginalSize) {
        return;
      }
      Out[Sd->OutCount] = (UINT8)Symbol;
      Sd->OutCount++;
      continue;
    }
    UINT32 Length = Symbol - 253;
    UINT32 Distance = DecodeP(Sd);
    // The copy may not start before the first output byte.
    if ((UINT64)Distance + 1 > Sd->OutCount) {
      Sd->BadTable = 0xFFFF;
      return;
    }
    UINT32 Room = Sd->OriginalSize - Sd->OutCount;
    CopyMatch(Out + Sd->OutCount, Distance + 1, Length < Room ? Length : Room);
    Sd->OutCount += Length < Room ? Length : Room;
    if (Sd->OutCount >= Sd->OriginalSize) {
      return;
    }
  }
}

EFI_STATUS CodecDecodeStream(CONST UINT8 *Coded, UINT32 CompressedSize, UINT32 OriginalSize, UINT8 *Destination,
                             VOID *Scratch, UINT32 Version) {
  if (OriginalSize == 0) {
    return EFI_SUCCESS;
  }
  ZeroMem(Scratch, DECODER_SCRATCH_SIZE);
  DECODER_SCRATCH *Sd = DecoderScratchOf(Scratch);
  Sd->PositionCountBits = Version == COMPRESS_VERSION_EFI ? 4 : 5;
  Sd->SourceBase = Coded;
  Sd->DestinationBase = Destination;
  Sd->CodedBytesLeft = CompressedSize;
  Sd->OriginalSize = OriginalSize;
  DecoderFillBits(Sd, 32);
  DecodeItems(Sd);
  return Sd->BadTable != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS CodecDecompress(CONST VOID *Source, VOID *Destination, VOID *Scratch, UINT32 Version) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Source;
  UINT32 CompressedSize = ReadUnaligned32(Bytes);
  UINT32 OriginalSize = ReadUnaligned32(Bytes + 4);
  return CodecDecodeStream(Bytes + COMPRESS_HEADER_SIZE, CompressedSize, OriginalSize, (UINT8 *)Destination, Scratch,
                           Version);
}

}  // namespace baseline_decoder
