#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "DecoderScratch.h"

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

#if defined(ORVIK_HOST_BUILD)
// Zero, the state of a fresh driver, keeps the fast path.
RAS_MODULE_STATE static BOOLEAN mDecoderFastPathOff;

VOID CodecSetDecoderFastPath(BOOLEAN Enabled) { mDecoderFastPathOff = !Enabled; }
#endif

// Items decoded with the bit position held in a register, while the block has items left,
// the output has room and the coded data is far from its end. The record is left exactly as
// the item-by-item path below would leave it; that path takes over at every block header,
// near the end of the data and for the last item. Returns TRUE when a match has filled the
// output: decoding ends there, as it does after a match on the item-by-item path.
static BOOLEAN DecodeItemsFast(DECODER_SCRATCH *Sd) {
#if defined(ORVIK_HOST_BUILD)
  if (mDecoderFastPathOff) {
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
#define CONSUME(Count)                                                \
  do {                                                               \
    UINT32 Taken = (Count);                                          \
    Pos += Taken;                                                    \
    Word <<= Taken;                                                  \
    Valid -= Taken;                                                  \
    if (Valid < 32) {                                                \
      Word = DecoderLoadBigEndian64(Source + (Pos >> 3)) << (Pos & 7); \
      Valid = 64 - (UINT32)(Pos & 7);                                \
    }                                                                \
    Bits = (UINT32)(Word >> 32);                                     \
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

EFI_STATUS CodecDecodeStream(CONST UINT8 *Coded, UINT32 CompressedSize, UINT32 OriginalSize,
                             UINT8 *Destination, VOID *Scratch, UINT32 Version) {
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
  return CodecDecodeStream(Bytes + COMPRESS_HEADER_SIZE, CompressedSize, OriginalSize,
                           (UINT8 *)Destination, Scratch, Version);
}
