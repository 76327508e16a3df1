#include "../base/MemoryHelpers.h"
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
  UINT32 Symbol = DecoderEntryValue(Sd->CTable[Sd->BitBuffer >> (32 - Sd->CTableBits)]);
  Symbol = DecoderWalkTree(Sd, Symbol, Sd->BitBuffer, Sd->CTableBits, DECODER_C_SYMBOLS);
  if (Symbol >= DECODER_C_SYMBOLS) {
    Sd->BadTable = 0xFFFF;
    return DECODER_C_SYMBOLS;
  }
  DecoderFillBits(Sd, Sd->CLen[Symbol]);
  return Symbol;
}

// Distance value of a match: the bit count c, then for c > 1 the c - 1 bits below the top one.
static UINT32 DecodeP(DECODER_SCRATCH *Sd) {
  UINT32 Symbol = DecoderEntryValue(Sd->PTTable[Sd->BitBuffer >> (32 - Sd->PTTableBits)]);
  Symbol = DecoderWalkTree(Sd, Symbol, Sd->BitBuffer, Sd->PTTableBits, DECODER_P_SYMBOLS);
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

static VOID DecodeItems(DECODER_SCRATCH *Sd) {
  UINT8 *Out = Sd->DestinationBase;
  // Whatever stops the fast loop (the block's, the output's or the coded data's end) holds
  // until the next block header, so it is tried again only then.
  BOOLEAN TryFast = TRUE;
  for (;;) {
    if (TryFast) {
      DecoderItemsFast(Sd);
      if (Sd->BadTable != 0) {
        return;
      }
    }
    TryFast = Sd->BlockItemsLeft == 0;
    UINT32 Symbol = DecodeC(Sd);
    if (Symbol < 256) {
      if (Sd->OutCount >= Sd->OriginalSize) {
        return;
      }
      Out[Sd->OutCount] = (UINT8)Symbol;
      Sd->OutCount++;
      continue;
    }
    if (Symbol >= DECODER_C_SYMBOLS) {
      return;  // the bad-table flag is set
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
  // A stream whose first tables fail to build decodes with the cleared ones, alike at any width.
  Sd->CTableBits = 1;
  Sd->PTTableBits = 1;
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
