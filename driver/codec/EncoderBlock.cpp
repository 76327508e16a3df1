// Items of the current block, and the block itself: header with its three codes, then the
// Huffman-coded items.
#include "EncoderState.h"

// Extra-set frequencies of the runs and lengths that WriteCLen will write.
static VOID CountTFreq(VOID) {
  for (UINT32 Symbol = 0; Symbol < ENC_T_SYMBOLS; Symbol++) {
    mEncoder.TFreq[Symbol] = 0;
  }
  UINT32 Count = ENC_C_SYMBOLS;
  // Trailing zeros are dropped and runs split exactly as in WriteCLen; if the two differed, a
  // symbol could be written that has no code.
  while (Count > 0 && mEncoder.CLen[Count - 1] == 0) {
    Count--;
  }
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = mEncoder.CLen[Index++];
    if (Length != 0) {
      // Symbols 0 to 2 stand for zero runs, so length 16 counts as symbol 18.
      mEncoder.TFreq[Length + 2]++;
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && mEncoder.CLen[Index] == 0) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      mEncoder.TFreq[0] = (UINT16)(mEncoder.TFreq[0] + Run);
    } else if (Run <= 18) {
      mEncoder.TFreq[1]++;
    } else if (Run == 19) {
      // Symbol 1 reaches 18 zeros and symbol 2 starts at 20, so 19 goes out as a single zero and a
      // run of 18.
      mEncoder.TFreq[0]++;
      mEncoder.TFreq[1]++;
    } else {
      mEncoder.TFreq[2]++;
    }
  }
}

// Lengths of the extra or position set, written directly; the extra set has a 2-bit run of
// zeros among positions 3 to 5 right after its third length.
static VOID WritePTLen(CONST UINT8 *Lengths, UINT32 Count, UINT32 CountBits,
                       INT32 SpecialPosition) {
  while (Count > 0 && Lengths[Count - 1] == 0) {
    Count--;
  }
  WriteBits(CountBits, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Lengths[Index++];
    // Three bits hold 0 to 6; from 7 on the field is ones with a closing zero, one bit longer per
    // length: 7 gives 1110, 8 gives 11110.
    if (Length <= 6) {
      WriteBits(3, Length);
    } else {
      WriteBits(Length - 3, (1u << (Length - 3)) - 2);
    }
    if ((INT32)Index == SpecialPosition) {
      // Bounded by 6, not Count: when only three lengths are left after trimming, the zeros behind
      // them still run to 6, which sends 3 and ends the outer loop.
      while (Index < 6 && Lengths[Index] == 0) {
        Index++;
      }
      WriteBits(2, (Index - 3) & 3);
    }
  }
}

// A lone extra symbol has length 0, so this writes no bits for it; the header has already named
// it.
static inline VOID PutExtraSymbol(UINT32 Symbol) {
  WriteBits(mEncoder.TLen[Symbol], mEncoder.TCode[Symbol]);
}

// Character-and-length lengths, coded with the extra set.
static VOID WriteCLen(VOID) {
  UINT32 Count = ENC_C_SYMBOLS;
  while (Count > 0 && mEncoder.CLen[Count - 1] == 0) {
    Count--;
  }
  WriteBits(ENC_C_COUNT_BITS, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = mEncoder.CLen[Index++];
    if (Length != 0) {
      PutExtraSymbol(Length + 2);
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && mEncoder.CLen[Index] == 0) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      for (UINT32 Repeat = 0; Repeat < Run; Repeat++) {
        PutExtraSymbol(0);
      }
    } else if (Run <= 18) {
      PutExtraSymbol(1);
      WriteBits(4, Run - 3);
    } else if (Run == 19) {
      PutExtraSymbol(0);
      PutExtraSymbol(1);
      WriteBits(4, 15);
    } else {
      PutExtraSymbol(2);
      WriteBits(ENC_C_COUNT_BITS, Run - 20);
    }
  }
}

static VOID EncodeP(UINT32 Distance) {
  UINT32 Bits = BitCountOf(Distance);
  WriteBits(mEncoder.PLen[Bits], mEncoder.PCode[Bits]);
  if (Bits > 1) {
    WriteBits(Bits - 1, Distance & ((1u << (Bits - 1)) - 1));
  }
}

VOID FlushBlock(VOID) {
  UINT32 Root = BuildHuffmanCode(ENC_C_SYMBOLS, mEncoder.CFreq, mEncoder.CLen, mEncoder.CCode);
  // The root holds the sum of all frequencies, hence the number of items; a lone symbol is its own
  // root, and its frequency is that number.
  UINT32 Items = mEncoder.CFreq[Root];
  WriteBits(16, Items);
  if (Root >= ENC_C_SYMBOLS) {
    CountTFreq();
    UINT32 TRoot = BuildHuffmanCode(ENC_T_SYMBOLS, mEncoder.TFreq, mEncoder.TLen, mEncoder.TCode);
    if (TRoot >= ENC_T_SYMBOLS) {
      WritePTLen(mEncoder.TLen, ENC_T_SYMBOLS, ENC_T_COUNT_BITS, 3);
    } else {
      WriteBits(ENC_T_COUNT_BITS, 0);
      WriteBits(ENC_T_COUNT_BITS, TRoot);
    }
    WriteCLen();
  } else {
    // A count of 0 is followed by the one symbol itself. No lengths are coded here, so the extra
    // set names symbol 0, and with CLen all 0 the items' symbols take no bits.
    WriteBits(ENC_T_COUNT_BITS, 0);
    WriteBits(ENC_T_COUNT_BITS, 0);
    WriteBits(ENC_C_COUNT_BITS, 0);
    WriteBits(ENC_C_COUNT_BITS, Root);
  }
  UINT32 PRoot = BuildHuffmanCode(ENC_P_SYMBOLS, mEncoder.PFreq, mEncoder.PLen, mEncoder.PCode);
  if (PRoot >= ENC_P_SYMBOLS) {
    WritePTLen(mEncoder.PLen, ENC_P_SYMBOLS, ENC_P_COUNT_BITS, -1);
  } else {
    WriteBits(ENC_P_COUNT_BITS, 0);
    WriteBits(ENC_P_COUNT_BITS, PRoot);
  }

  CONST UINT8 *Buffer = mEncoder.Items;
  UINT32 Pos = 0;
  UINT32 Flags = 0;
  // A flag byte leads each group of up to eight items, the first item in its top bit. A set flag
  // means symbol less 256, then the distance, high byte first; a clear one, a literal.
  for (UINT32 Item = 0; Item < Items; Item++) {
    if (Item % 8 == 0) {
      Flags = Buffer[Pos++];
    } else {
      Flags <<= 1;
    }
    if ((Flags & 0x80) != 0) {
      UINT32 Symbol = Buffer[Pos++] + 256u;
      WriteBits(mEncoder.CLen[Symbol], mEncoder.CCode[Symbol]);
      UINT32 Distance = ((UINT32)Buffer[Pos] << 8) | Buffer[Pos + 1];
      Pos += 2;
      EncodeP(Distance);
    } else {
      UINT32 Symbol = Buffer[Pos++];
      WriteBits(mEncoder.CLen[Symbol], mEncoder.CCode[Symbol]);
    }
  }
  // Entries past the symbols need no clearing: BuildHuffmanCode sets an inner node's sum before
  // reading it.
  for (UINT32 Symbol = 0; Symbol < ENC_C_SYMBOLS; Symbol++) {
    mEncoder.CFreq[Symbol] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < ENC_P_SYMBOLS; Symbol++) {
    mEncoder.PFreq[Symbol] = 0;
  }
}
