// The decoder's fast item loop. The bit buffer is 64 bits wide and refilled without a branch
// once per item group: after a refill it holds at least 56 bits, enough for four literals of
// direct-table codes (4 x 12) or for a match's position code and extra bits (16 + 29).
#include "../base/ModuleState.h"
#include "DecoderScratch.h"

#if defined(ORVIK_HOST_BUILD)
// Zero, the state of a fresh driver, keeps the fast path.
RAS_MODULE_STATE static BOOLEAN mDecoderFastPathOff;

VOID CodecSetDecoderFastPath(BOOLEAN Enabled) { mDecoderFastPathOff = !Enabled; }
#endif

static inline UINT64 Load64(CONST UINT8 *Bytes) {
  UINT64 Value;
  __builtin_memcpy(&Value, Bytes, sizeof Value);
  return Value;
}
static inline VOID Store64(UINT8 *Bytes, UINT64 Value) {
  __builtin_memcpy(Bytes, &Value, sizeof Value);
}
static inline UINT32 Load32(CONST UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof Value);
  return Value;
}
static inline VOID Store32(UINT8 *Bytes, UINT32 Value) {
  __builtin_memcpy(Bytes, &Value, sizeof Value);
}

// Items a loop pass may take at least: up to three literals and one item of any kind, or four
// literals (groups of five, checked on their own, where literals share one code length).
#define FAST_ITEMS_PER_PASS 4
// Output one pass may touch: three literals, the longest match, the 16 bytes a wide copy may
// write past it and the 16 bytes after those that may be kept before an overrun.
#define FAST_OUTPUT_PER_PASS (3 + 256 + 16 + 16)
// Coded bytes ahead of the load position a pass needs. A pass starts just after a refill (56 to
// 63 bits held) and takes at most 97 bits (three literals, a 16-bit code, a 16-bit position code
// and 29 extra bits), and a refill never holds more than 63: the load position moves on by at
// most (97 + 63 - 56) / 8 = 13 bytes, and each load reads 8 bytes from it.
#define FAST_BITS_PER_PASS (3 * 12 + 16 + 16 + 29)
#define FAST_INPUT_PER_PASS ((FAST_BITS_PER_PASS + 63 - 56) / 8 + 8)
static_assert(FAST_INPUT_PER_PASS == 21, "13 bytes on and an 8-byte load");
// Near the end the last coded bytes are copied into a zero-padded buffer, from which every
// load may read past them: a pass may then start up to 10 bytes before the end, where its 97
// bits still leave the record's 32 bits of look-ahead within the coded data (with 56 or more
// bits held, the position is at least 136 bits behind the end).
#define FAST_TAIL_MARGIN 10
#define FAST_TAIL_SIZE 64
// At most 7 + 21 bytes are copied (the loop ran on the coded data while more were left); the
// first two refills move on by 8 bytes and load 8, a pass starts 10 bytes before the end at
// the latest, moves on by 13 bytes and loads 8.
static_assert(7 + FAST_INPUT_PER_PASS + 8 + 8 <= FAST_TAIL_SIZE &&
                  7 + FAST_INPUT_PER_PASS - FAST_TAIL_MARGIN + 13 + 8 <= FAST_TAIL_SIZE,
              "the padded tail holds every load");

// Copies Count (3 to 256) bytes from Back bytes behind To, writing exactly those bytes; the
// source may overlap them. Wide moves are made only where each one reads bytes that are final.
static inline VOID CopyMatchWide(UINT8 *To, UINT32 Back, UINT32 Count) {
  UINT8 *End = To + Count;
  if (Back >= 8) {
    CONST UINT8 *From = To - Back;
    if (Count < 8) {
      if (Count >= 4) {
        Store32(To, Load32(From));
        Store32(End - 4, Load32(End - 4 - Back));
        return;
      }
      To[0] = From[0];
      To[1] = From[1];
      To[2] = From[2];
      return;
    }
    do {
      Store64(To, Load64(From));
      To += 8;
      From += 8;
    } while (To + 8 <= End);
    // The last word overlaps bytes already written, with the same values.
    Store64(End - 8, Load64(End - 8 - Back));
    return;
  }
  if (Back == 1) {
    UINT64 Fill = 0x0101010101010101ull * To[-1];
    if (Count < 8) {
      if (Count >= 4) {
        Store32(To, (UINT32)Fill);
        Store32(End - 4, (UINT32)Fill);
        return;
      }
      To[0] = To[1] = To[2] = (UINT8)Fill;
      return;
    }
    do {
      Store64(To, Fill);
      To += 8;
    } while (To + 8 <= End);
    Store64(End - 8, Fill);
    return;
  }
  // Back 2 to 7: the first eight bytes one by one, then words from the nearest multiple of
  // the period that is at least 8 back, which repeats the same bytes.
  CONST UINT8 *From = To - Back;
  if (Count <= 8) {
    for (; To < End; To++, From++) {
      *To = *From;
    }
    return;
  }
  for (UINT32 Index = 0; Index < 8; Index++) {
    To[Index] = From[Index];
  }
  static CONST UINT8 WideBack[8] = {0, 0, 8, 9, 8, 10, 12, 14};
  UINT32 Wide = WideBack[Back];
  for (To += 8; To + 8 <= End; To += 8) {
    Store64(To, Load64(To - Wide));
  }
  for (; To < End; To++) {
    *To = To[-(INTN)Back];
  }
}

// A match at least 16 back is copied in 16-byte moves, which may write up to 15 bytes past its
// end. Those bytes are the decoder's to overwrite only once it gets there: the destination's
// own values of the 16 bytes below Dirty are kept and put back whenever the fast loop ends, so
// that past the output the destination is as the item-by-item path leaves it. The output never
// falls more than 16 bytes behind Dirty, and Dirty only grows. The bytes are kept in a ring by
// their address modulo 32, each 16 written twice (at their place and 32 below it) so that no
// write wraps: nothing in the loop reads the ring back, which would wait for the writes.
#define OVERRUN_RING 32

typedef struct {
  UINT8 Kept[OVERRUN_RING + OVERRUN_RING + 16];  // the destination's byte at A is at 32 + A % 32
  UINT8 *Dirty;  // bytes from the output position up to here may hold an overrun
} OVERRUN_GUARD;

static inline VOID CopyMatchOverrun(OVERRUN_GUARD *G, UINT8 *To, UINT32 Back, UINT32 Count) {
  UINT8 *End = To + Count;
  UINT8 *NewDirty = End + 16;
  // Bytes from the old Dirty on are still the destination's own; with those below it that are
  // already kept, they cover the 16 below the new Dirty.
  UINT8 *Keep = G->Dirty > NewDirty - 16 ? G->Dirty : NewDirty - 16;
  UINT8 Own[16];
  __builtin_memcpy(Own, Keep, 16);
  UINTN Slot = (UINTN)Keep % OVERRUN_RING;
  __builtin_memcpy(&G->Kept[OVERRUN_RING + Slot], Own, 16);
  __builtin_memcpy(&G->Kept[Slot], Own, 16);
  G->Dirty = NewDirty;
  CONST UINT8 *From = To - Back;
  do {
    __builtin_memcpy(To, From, 16);
    To += 16;
    From += 16;
  } while (To < End);
}

static inline VOID RestoreOverrun(CONST OVERRUN_GUARD *G, UINT8 *Op) {
  for (UINT8 *At = Op; At < G->Dirty; At++) {
    *At = G->Kept[OVERRUN_RING + (UINTN)At % OVERRUN_RING];
  }
}

// The length of the literal codes that make up at least seven eighths of the code space, as
// incompressible data gives; 0 when the block's literals have no such common length. The 256
// literals with codes of 9 bits or more cover at most half the code space, so only lengths of 8
// or less can qualify.
#define FAST_COMMON_LENGTH_MAX 8
static_assert((256u << (DECODER_MAX_CODE_LENGTH - (FAST_COMMON_LENGTH_MAX + 1))) <
                  (7u << (DECODER_MAX_CODE_LENGTH - 3)),
              "a longer common length cannot reach seven eighths");
static UINT32 CommonLiteralLength(CONST DECODER_SCRATCH *Sd) {
  UINT32 Share[FAST_COMMON_LENGTH_MAX + 1] = {};
  for (UINT32 Symbol = 0; Symbol < 256; Symbol++) {
    UINT32 Length = Sd->CLen[Symbol];
    if (Length != 0 && Length <= FAST_COMMON_LENGTH_MAX) {
      Share[Length] += 1u << (DECODER_MAX_CODE_LENGTH - Length);
    }
  }
  UINT32 Best = 1;
  for (UINT32 Length = 2; Length <= FAST_COMMON_LENGTH_MAX; Length++) {
    Best = Share[Length] > Share[Best] ? Length : Best;
  }
  return Share[Best] >= (7u << (DECODER_MAX_CODE_LENGTH - 3)) ? Best : 0;
}

// The fast loop from the record's position (Pos, the stream bit at the top of the bit buffer)
// on. In reads from Base, whose first byte is the coded byte at Skip: the coded data itself
// (Skip 0) or the padded tail; a pass starts only while In is at most InLimit. Common is the
// block's common literal length (CommonLiteralLength).
static VOID FastItems(DECODER_SCRATCH *Sd, UINT64 Pos, CONST UINT8 *Base, UINTN Skip,
                      CONST UINT8 *InLimit, UINT32 Common) {
  UINT32 Total = Sd->InCount + Sd->CodedBytesLeft;
  UINT8 *Out = Sd->DestinationBase;
  UINT8 *Op = Out + Sd->OutCount;
  UINT8 *OpLimit = Out + (Sd->OriginalSize - FAST_OUTPUT_PER_PASS);
  UINT32 ItemsLeft = Sd->BlockItemsLeft;
  CONST UINT16 *CTable = Sd->CTable;
  CONST UINT16 *PTTable = Sd->PTTable;
  UINT32 PTBits = Sd->PTTableBits;
  OVERRUN_GUARD Guard;
  Guard.Dirty = Op;

  // Bits holds Count valid bits from the top down, then either zeros or the stream's own next
  // bits; In is the byte just after the valid bits. A refill loads the word at In below them
  // and moves In on by the whole bytes that fitted, leaving 56 to 63 bits.
  CONST UINT8 *In = Base + ((UINTN)(Pos >> 3) - Skip);
  UINT64 Bits = 0;
  UINT32 Count = 0;
#define REFILL()                                 \
  do {                                           \
    Bits |= DecoderLoadBigEndian64(In) >> Count; \
    In += (63 - Count) >> 3;                     \
    Count |= 56;                                 \
  } while (0)
// A refill puts its bits below the valid ones, so a look-up that the valid bits cover need not
// wait for it: the look-up and the refill's load then go at the same time. The two ways stay a
// branch: a compiler that makes them one select (the image's does) puts the look-up after the
// load again, a tenth of the decoder's speed.
#define KEEP_AS_BRANCH(Value) __asm__("" : "+r"(Value))
#define REFILL_LOOK_UP(Entry, Table, TableBits)    \
  do {                                             \
    if (Count >= (TableBits)) {                    \
      Entry = (Table)[Bits >> (64 - (TableBits))]; \
      KEEP_AS_BRANCH(Entry);                       \
      REFILL();                                    \
    } else {                                       \
      REFILL();                                    \
      Entry = (Table)[Bits >> (64 - (TableBits))]; \
    }                                              \
  } while (0)
#define CONSUME(N) \
  do {             \
    Bits <<= (N);  \
    Count -= (N);  \
  } while (0)
  REFILL();
  CONSUME((UINT32)(Pos & 7));

  // Each item's end refills and looks the next item's first code up, so that the look-up is
  // under way while the item's bytes are written.
  REFILL();
  UINT32 Entry = CTable[Bits >> (64 - DECODER_C_TABLE_BITS)];
  while (In <= InLimit && Op <= OpLimit && ItemsLeft >= FAST_ITEMS_PER_PASS) {
    if (Common != 0) {
      // Incompressible data: where most literals share a code of 8 bits or less, five are looked
      // up at once as if the first four had it, and kept when they did. The group's refill
      // follows the four lengths known beforehand, so its load goes with the look-ups; the 44
      // bits or more left after the fifth cover the next group and its first look-up. A group
      // takes at most 44 bits, less than a pass, and starts with at least 44 held, so it stays
      // inside the margins of a pass.
      while (In <= InLimit && Op <= OpLimit && ItemsLeft >= 5) {
        UINT32 E2 = CTable[(Bits << Common) >> (64 - DECODER_C_TABLE_BITS)];
        UINT32 E3 = CTable[(Bits << 2 * Common) >> (64 - DECODER_C_TABLE_BITS)];
        UINT32 E4 = CTable[(Bits << 3 * Common) >> (64 - DECODER_C_TABLE_BITS)];
        UINT32 E5 = CTable[(Bits << 4 * Common) >> (64 - DECODER_C_TABLE_BITS)];
        if ((((Entry ^ Common) | (E2 ^ Common) | (E3 ^ Common) | (E4 ^ Common) |
              (E5 & ~DECODER_ENTRY_LENGTH_MASK)) &
             (DECODER_ENTRY_NOT_LITERAL | DECODER_ENTRY_LENGTH_MASK)) != 0) {
          break;
        }
        Op[0] = (UINT8)DecoderEntryValue(Entry);
        Op[1] = (UINT8)DecoderEntryValue(E2);
        Op[2] = (UINT8)DecoderEntryValue(E3);
        Op[3] = (UINT8)DecoderEntryValue(E4);
        Op[4] = (UINT8)DecoderEntryValue(E5);
        Op += 5;
        ItemsLeft -= 5;
        CONSUME(4 * Common);
        REFILL();
        CONSUME(E5 & DECODER_ENTRY_LENGTH_MASK);
        Entry = CTable[Bits >> (64 - DECODER_C_TABLE_BITS)];
      }
      // A pass starts with 56 bits or more held; the refill keeps the bits the look-up read.
      REFILL();
      if (In > InLimit || Op > OpLimit || ItemsLeft < FAST_ITEMS_PER_PASS) {
        break;
      }
    }
    // Literals of direct codes, up to four on one refill.
    UINT32 Run = 0;
    while ((Entry & DECODER_ENTRY_NOT_LITERAL) == 0) {
      // A literal entry's low six bits are its length: the shift needs no mask of its own.
      Bits <<= Entry & 63;
      Count -= Entry & DECODER_ENTRY_LENGTH_MASK;
      *Op++ = (UINT8)DecoderEntryValue(Entry);
      ItemsLeft--;
      if (++Run == FAST_ITEMS_PER_PASS) {
        break;
      }
      Entry = CTable[Bits >> (64 - DECODER_C_TABLE_BITS)];
    }
    if (Run == FAST_ITEMS_PER_PASS) {
      REFILL_LOOK_UP(Entry, CTable, DECODER_C_TABLE_BITS);
      continue;
    }
    // Any other item: at least 20 bits remain, enough for the longest code.
    ItemsLeft--;
    UINT32 Symbol = DecoderEntryValue(Entry);
    UINT32 CodeLength = Entry & DECODER_ENTRY_LENGTH_MASK;
    if (CodeLength == 0) {
      Symbol = DecoderWalkTree(Sd, Symbol, (UINT32)(Bits >> 32), DECODER_C_TABLE_BITS,
                               DECODER_C_SYMBOLS);
      if (Symbol >= DECODER_C_SYMBOLS) {
        Sd->BadTable = 0xFFFF;
        break;
      }
      CodeLength = Sd->CLen[Symbol];
    }
    CONSUME(CodeLength);
    if (Symbol < 256) {
      *Op++ = (UINT8)Symbol;
      REFILL_LOOK_UP(Entry, CTable, DECODER_C_TABLE_BITS);
      continue;
    }
    UINT32 Length = Symbol - 253;
    REFILL_LOOK_UP(Entry, PTTable, PTBits);
    UINT32 Code = DecoderEntryValue(Entry);
    CodeLength = Entry & DECODER_ENTRY_LENGTH_MASK;
    if (CodeLength == 0) {
      Code = DecoderWalkTree(Sd, Code, (UINT32)(Bits >> 32), PTBits, DECODER_P_SYMBOLS);
      if (Code >= DECODER_P_SYMBOLS) {
        Code = 0;  // unreachable with complete codes; keeps every index in range
      }
      CodeLength = Sd->PTLen[Code];
    }
    CONSUME(CodeLength);
    UINT32 Distance = Code;
    if (Code > 1) {
      Distance = (1u << (Code - 1)) + (UINT32)(Bits >> (65 - Code));
      CONSUME(Code - 1);
    }
    REFILL_LOOK_UP(Entry, CTable, DECODER_C_TABLE_BITS);
    // The copy may not start before the first output byte.
    if ((UINT64)Distance + 1 > (UINT64)(Op - Out)) {
      Sd->BadTable = 0xFFFF;
      break;
    }
    if (Distance + 1 >= 16) {
      CopyMatchOverrun(&Guard, Op, Distance + 1, Length);
    } else {
      CopyMatchWide(Op, Distance + 1, Length);
    }
    Op += Length;
  }
  RestoreOverrun(&Guard, Op);
  // Back to the record: the 32-bit buffer from the current bit on, the last byte read whole
  // being shifted in. After a refill the top 32 bits are all the stream's.
  REFILL();
  Pos = (UINT64)(In - Base + Skip) * 8 - Count;
  UINT64 Read = Pos + 32;
  UINT32 InCount = (UINT32)((Read + 7) >> 3);
  Sd->InCount = InCount;
  Sd->CodedBytesLeft = Total - InCount;
  Sd->SubBitCount = (UINT8)((UINT64)InCount * 8 - Read);
  Sd->SubBitBuffer = Sd->SourceBase[InCount - 1];
  Sd->BitBuffer = (UINT32)(Bits >> 32);
  Sd->OutCount = (UINT32)(Op - Out);
  Sd->BlockItemsLeft = (UINT16)ItemsLeft;
#undef REFILL
#undef CONSUME
#undef REFILL_LOOK_UP
#undef KEEP_AS_BRANCH
}

// The position is only known while no zero bits past the end were shifted in; then at least
// four bytes were read.
static BOOLEAN FastPositionKnown(CONST DECODER_SCRATCH *Sd, UINT64 *Pos) {
  if ((UINT64)Sd->InCount * 8 < (UINT64)Sd->SubBitCount + 32) {
    return FALSE;
  }
  *Pos = (UINT64)Sd->InCount * 8 - Sd->SubBitCount - 32;
  return TRUE;
}

// The cleared one-bit table a stream starts with, when its first block's set fails to build, is
// left to the item-by-item path; every table read from a block header is full width.
static BOOLEAN FastRoomLeft(CONST DECODER_SCRATCH *Sd) {
  return Sd->BadTable == 0 && Sd->CTableBits == DECODER_C_TABLE_BITS &&
         Sd->BlockItemsLeft >= FAST_ITEMS_PER_PASS &&
         Sd->OriginalSize - Sd->OutCount >= FAST_OUTPUT_PER_PASS;
}

VOID DecoderItemsFast(DECODER_SCRATCH *Sd) {
#if defined(ORVIK_HOST_BUILD)
  if (mDecoderFastPathOff) {
    return;
  }
#endif
  CONST UINT8 *Source = Sd->SourceBase;
  UINT32 Total = Sd->InCount + Sd->CodedBytesLeft;
  UINT64 Pos;
  if (!FastPositionKnown(Sd, &Pos) || !FastRoomLeft(Sd)) {
    return;
  }
  UINT32 Common = CommonLiteralLength(Sd);
  if ((Pos >> 3) + 7 + FAST_INPUT_PER_PASS <= Total) {
    FastItems(Sd, Pos, Source, 0, Source + Total - FAST_INPUT_PER_PASS, Common);
    if (!FastPositionKnown(Sd, &Pos) || !FastRoomLeft(Sd)) {
      return;
    }
  }
  // The coded data's end is near: go on from a zero-padded copy of what is left.
  UINTN At = (UINTN)(Pos >> 3);
  UINTN Left = Total - At;
  if (Left <= 8 + FAST_TAIL_MARGIN) {
    return;
  }
  UINT8 Tail[FAST_TAIL_SIZE];
  ZeroMem(Tail, sizeof Tail);
  CopyMem(Tail, Source + At, Left);
  FastItems(Sd, Pos, Tail, At, Tail + Left - FAST_TAIL_MARGIN, Common);
}
