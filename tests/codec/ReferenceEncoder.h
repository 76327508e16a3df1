// The encoder as it stood before its match finder was tuned, kept as the yardstick that the
// driver's encoder must match byte for byte. Host only; its work arrays come from the C heap.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/base/Base.h"

namespace reference_encoder {

static inline VOID *AllocateSmramPool(UINTN Size) { return std::malloc(Size); }
static inline VOID *AllocateZeroSmramPool(UINTN Size) { return std::calloc(1, Size); }
static inline VOID FreeSmramPool(VOID *Buffer) { std::free(Buffer); }
static inline VOID CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

constexpr UINT32 ENC_WINDOW_BITS = 13;
constexpr UINT32 ENC_WINDOW_SIZE = (1u << ENC_WINDOW_BITS);  // 8192
constexpr UINT32 ENC_MAX_MATCH = 256;
constexpr UINT32 ENC_THRESHOLD = 3;
constexpr UINT32 ENC_C_SYMBOLS = 510;
constexpr UINT32 ENC_P_SYMBOLS = 14;
constexpr UINT32 ENC_T_SYMBOLS = 19;
constexpr UINT32 ENC_C_COUNT_BITS = 9;
constexpr UINT32 ENC_T_COUNT_BITS = 5;
constexpr UINT32 ENC_P_COUNT_BITS = 4;
constexpr UINT32 ENC_MAX_CODE_LENGTH = 16;
constexpr UINT32 ENC_NIL = 0;
constexpr UINT32 ENC_MARK = 0x8000u;  // position still to be pushed up to the ancestors

constexpr UINT32 ENC_TEXT_SIZE = (2 * ENC_WINDOW_SIZE + ENC_MAX_MATCH);             // 16640
constexpr UINT32 ENC_NODE_SIZE = (ENC_WINDOW_SIZE + 256);                           // 8448: nodes and roots
constexpr UINT32 ENC_LEAF_SIZE = (2 * ENC_WINDOW_SIZE);                             // 16384: with the leaves
constexpr UINT32 ENC_NEXT_SIZE = (2 * ENC_WINDOW_SIZE + ENC_NODE_SIZE + 255 * 16);  // 28912: with hash heads
static_assert(ENC_NEXT_SIZE == 28912, "hash heads end the next links");
constexpr UINT32 ENC_READ_SIZE = (ENC_WINDOW_SIZE + ENC_MAX_MATCH);  // 8448
constexpr UINT32 ENC_ITEM_BUFFER_SIZE = 16384;
constexpr UINT32 ENC_ITEM_BUFFER_MIN = 4096;

// Hash heads of the child lists follow the links: parent q, first byte c.
static inline UINT32 EncoderHash(UINT32 Parent, UINT32 Byte) {
  return Parent + (Byte << (ENC_WINDOW_BITS - 9)) + 2 * ENC_WINDOW_SIZE;
}

typedef struct {
  // source and destination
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
  // text and match tree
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

static ENCODER_STATE mEncoder;

// bit writer
static VOID EncoderPutBits(UINT32 NumBits, UINT32 Value);
// match tree
static VOID EncoderInitSlide(VOID);
static VOID EncoderInsertMatchNode(VOID);
static VOID EncoderDeleteMatchNode(VOID);
static EFI_STATUS EncoderAdvanceMatch(VOID);
static UINT32 EncoderReadSource(UINT8 *Buffer, UINT32 Count);
// blocks
static UINT32 EncoderBuildHuffmanCode(UINT32 SymbolCount, UINT16 *Freq, UINT8 *Length, UINT16 *Code);
static VOID EncoderEmitItem(UINT32 Symbol, UINT32 Distance);
static VOID EncoderFlushBlock(VOID);

// ---- EncoderBitWriter

// Every completed byte is counted; it is stored only while the destination has room.
static inline VOID PutByte(UINT32 Byte) {
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)Byte;
    mEncoder.DestinationIndex++;
  }
  mEncoder.CodedBytes++;
}

// Writes the low NumBits (0 to 16) bits of Value, most significant first.
static VOID EncoderPutBits(UINT32 NumBits, UINT32 Value) {
  if (NumBits < mEncoder.BitCount) {
    mEncoder.BitCount -= NumBits;
    mEncoder.SubBitBuffer |= (Value << mEncoder.BitCount) & 0xFF;
    return;
  }
  NumBits -= mEncoder.BitCount;
  PutByte(mEncoder.SubBitBuffer | ((Value >> NumBits) & 0xFF));
  if (NumBits < 8) {
    mEncoder.BitCount = 8 - NumBits;
    mEncoder.SubBitBuffer = (Value << mEncoder.BitCount) & 0xFF;
    return;
  }
  PutByte((Value >> (NumBits - 8)) & 0xFF);
  mEncoder.BitCount = 16 - NumBits;
  mEncoder.SubBitBuffer = (Value << mEncoder.BitCount) & 0xFF;
}

// ---- EncoderHuffmanCode

static VOID DownHeap(UINT32 Index, CONST UINT16 *Freq) {
  UINT16 *Heap = mEncoder.Heap;
  UINT32 HeapSize = mEncoder.HeapSize;
  UINT32 Entry = Heap[Index];
  UINT32 Child;
  while ((Child = 2 * Index) <= HeapSize) {
    if (Child < HeapSize && Freq[Heap[Child]] > Freq[Heap[Child + 1]]) {
      Child++;
    }
    if (Freq[Entry] <= Freq[Heap[Child]]) {
      break;
    }
    Heap[Index] = Heap[Child];
    Index = Child;
  }
  Heap[Index] = (UINT16)Entry;
}

// Leaves counted by depth, depths past 16 as 16; then codes moved down until the count fills
// the 16-bit code space exactly.
static VOID MakeLengthCounts(UINT32 SymbolCount, UINT32 Root) {
  UINT16 *Count = mEncoder.LenCount;
  UINT16 *Depth = mEncoder.Depth;
  for (UINT32 Length = 0; Length <= ENC_MAX_CODE_LENGTH; Length++) {
    Count[Length] = 0;
  }
  // Children are numbered below their parents, so one downward sweep gives every depth.
  Depth[Root] = 0;
  for (UINT32 Node = Root + 1; Node-- > SymbolCount;) {
    UINT32 Children[2] = {mEncoder.Left[Node], mEncoder.Right[Node]};
    for (UINT32 Side = 0; Side < 2; Side++) {
      UINT32 Child = Children[Side];
      UINT32 ChildDepth = Depth[Node] + 1u;
      if (Child >= SymbolCount) {
        Depth[Child] = (UINT16)ChildDepth;
        continue;
      }
      Count[ChildDepth < ENC_MAX_CODE_LENGTH ? ChildDepth : ENC_MAX_CODE_LENGTH]++;
    }
  }
  UINT32 Sum = 0;
  for (UINT32 Length = ENC_MAX_CODE_LENGTH; Length > 0; Length--) {
    Sum += (UINT32)Count[Length] << (ENC_MAX_CODE_LENGTH - Length);
  }
  while (Sum != (1u << ENC_MAX_CODE_LENGTH)) {
    Count[ENC_MAX_CODE_LENGTH]--;
    for (UINT32 Length = ENC_MAX_CODE_LENGTH - 1; Length > 0; Length--) {
      if (Count[Length] != 0) {
        Count[Length]--;
        Count[Length + 1] += 2;
        break;
      }
    }
    Sum--;
  }
}

// Returns the root: a node numbered SymbolCount or more, or the only symbol (0 when none).
static UINT32 EncoderBuildHuffmanCode(UINT32 SymbolCount, UINT16 *Freq, UINT8 *Length, UINT16 *Code) {
  UINT16 *Heap = mEncoder.Heap;
  UINT32 Avail = SymbolCount;
  mEncoder.HeapSize = 0;
  Heap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Length[Symbol] = 0;
    if (Freq[Symbol] != 0) {
      mEncoder.HeapSize++;
      Heap[mEncoder.HeapSize] = (UINT16)Symbol;
    }
  }
  if (mEncoder.HeapSize < 2) {
    Code[Heap[1]] = 0;
    return Heap[1];
  }
  for (UINT32 Index = mEncoder.HeapSize / 2; Index >= 1; Index--) {
    DownHeap(Index, Freq);
  }

  // Symbols are recorded in the order they leave the heap; the least frequent come first
  // and receive the longest lengths.
  UINT32 Sorted = 0;
  UINT32 Node;
  do {
    UINT32 First = Heap[1];
    if (First < SymbolCount) {
      mEncoder.SortOrder[Sorted++] = (UINT16)First;
    }
    Heap[1] = Heap[mEncoder.HeapSize];
    mEncoder.HeapSize--;
    DownHeap(1, Freq);
    UINT32 Second = Heap[1];
    if (Second < SymbolCount) {
      mEncoder.SortOrder[Sorted++] = (UINT16)Second;
    }
    Node = Avail++;
    Freq[Node] = (UINT16)(Freq[First] + Freq[Second]);
    Heap[1] = (UINT16)Node;
    DownHeap(1, Freq);
    mEncoder.Left[Node] = (UINT16)First;
    mEncoder.Right[Node] = (UINT16)Second;
  } while (mEncoder.HeapSize > 1);

  MakeLengthCounts(SymbolCount, Node);
  UINT32 Next = 0;
  for (UINT32 Bits = ENC_MAX_CODE_LENGTH; Bits > 0; Bits--) {
    for (UINT32 Index = 0; Index < mEncoder.LenCount[Bits]; Index++) {
      Length[mEncoder.SortOrder[Next++]] = (UINT8)Bits;
    }
  }

  UINT32 Start[ENC_MAX_CODE_LENGTH + 2];
  Start[1] = 0;
  for (UINT32 Bits = 1; Bits <= ENC_MAX_CODE_LENGTH; Bits++) {
    Start[Bits + 1] = (Start[Bits] + mEncoder.LenCount[Bits]) << 1;
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    if (Length[Symbol] != 0) {
      Code[Symbol] = (UINT16)Start[Length[Symbol]]++;
    }
  }
  return Node;
}

// ---- EncoderBlock
// Items of the current block, and the block itself: header with its three codes, then the
// Huffman-coded items.

static UINT32 BitCountOf(UINT32 Value) {
  UINT32 Bits = 0;
  while (Value != 0) {
    Value >>= 1;
    Bits++;
  }
  return Bits;
}

static VOID EncoderEmitItem(UINT32 Symbol, UINT32 Distance) {
  UINT8 *Items = mEncoder.Items;
  mEncoder.OutputMask >>= 1;
  if (mEncoder.OutputMask == 0) {
    mEncoder.OutputMask = 0x80;
    // Blocks are cut only where a new group of eight items starts.
    if (mEncoder.OutputPos >= mEncoder.ItemBufferSize - 24) {
      EncoderFlushBlock();
      mEncoder.OutputPos = 0;
    }
    mEncoder.FlagPos = mEncoder.OutputPos++;
    Items[mEncoder.FlagPos] = 0;
  }
  Items[mEncoder.OutputPos++] = (UINT8)Symbol;
  mEncoder.CFreq[Symbol]++;
  if (Symbol >= 256) {
    Items[mEncoder.FlagPos] |= (UINT8)mEncoder.OutputMask;
    Items[mEncoder.OutputPos++] = (UINT8)(Distance >> 8);
    Items[mEncoder.OutputPos++] = (UINT8)Distance;
    mEncoder.PFreq[BitCountOf(Distance)]++;
  }
}

// Extra-set frequencies of the runs and lengths that WriteCLen will write.
static VOID CountTFreq(VOID) {
  for (UINT32 Symbol = 0; Symbol < ENC_T_SYMBOLS; Symbol++) {
    mEncoder.TFreq[Symbol] = 0;
  }
  UINT32 Count = ENC_C_SYMBOLS;
  while (Count > 0 && mEncoder.CLen[Count - 1] == 0) {
    Count--;
  }
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = mEncoder.CLen[Index++];
    if (Length != 0) {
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
      mEncoder.TFreq[0]++;
      mEncoder.TFreq[1]++;
    } else {
      mEncoder.TFreq[2]++;
    }
  }
}

// Lengths of the extra or position set, written directly; the extra set has a 2-bit run of
// zeros among positions 3 to 5 right after its third length.
static VOID WritePTLen(CONST UINT8 *Lengths, UINT32 Count, UINT32 CountBits, INT32 SpecialPosition) {
  while (Count > 0 && Lengths[Count - 1] == 0) {
    Count--;
  }
  EncoderPutBits(CountBits, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Lengths[Index++];
    if (Length <= 6) {
      EncoderPutBits(3, Length);
    } else {
      EncoderPutBits(Length - 3, (1u << (Length - 3)) - 2);
    }
    if ((INT32)Index == SpecialPosition) {
      while (Index < 6 && Lengths[Index] == 0) {
        Index++;
      }
      EncoderPutBits(2, (Index - 3) & 3);
    }
  }
}

static inline VOID PutExtraSymbol(UINT32 Symbol) { EncoderPutBits(mEncoder.TLen[Symbol], mEncoder.TCode[Symbol]); }

// Character-and-length lengths, coded with the extra set.
static VOID WriteCLen(VOID) {
  UINT32 Count = ENC_C_SYMBOLS;
  while (Count > 0 && mEncoder.CLen[Count - 1] == 0) {
    Count--;
  }
  EncoderPutBits(ENC_C_COUNT_BITS, Count);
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
      EncoderPutBits(4, Run - 3);
    } else if (Run == 19) {
      PutExtraSymbol(0);
      PutExtraSymbol(1);
      EncoderPutBits(4, 15);
    } else {
      PutExtraSymbol(2);
      EncoderPutBits(ENC_C_COUNT_BITS, Run - 20);
    }
  }
}

static VOID EncodeP(UINT32 Distance) {
  UINT32 Bits = BitCountOf(Distance);
  EncoderPutBits(mEncoder.PLen[Bits], mEncoder.PCode[Bits]);
  if (Bits > 1) {
    EncoderPutBits(Bits - 1, Distance & ((1u << (Bits - 1)) - 1));
  }
}

static VOID EncoderFlushBlock(VOID) {
  UINT32 Root = EncoderBuildHuffmanCode(ENC_C_SYMBOLS, mEncoder.CFreq, mEncoder.CLen, mEncoder.CCode);
  UINT32 Items = mEncoder.CFreq[Root];
  EncoderPutBits(16, Items);
  if (Root >= ENC_C_SYMBOLS) {
    CountTFreq();
    UINT32 TRoot = EncoderBuildHuffmanCode(ENC_T_SYMBOLS, mEncoder.TFreq, mEncoder.TLen, mEncoder.TCode);
    if (TRoot >= ENC_T_SYMBOLS) {
      WritePTLen(mEncoder.TLen, ENC_T_SYMBOLS, ENC_T_COUNT_BITS, 3);
    } else {
      EncoderPutBits(ENC_T_COUNT_BITS, 0);
      EncoderPutBits(ENC_T_COUNT_BITS, TRoot);
    }
    WriteCLen();
  } else {
    EncoderPutBits(ENC_T_COUNT_BITS, 0);
    EncoderPutBits(ENC_T_COUNT_BITS, 0);
    EncoderPutBits(ENC_C_COUNT_BITS, 0);
    EncoderPutBits(ENC_C_COUNT_BITS, Root);
  }
  UINT32 PRoot = EncoderBuildHuffmanCode(ENC_P_SYMBOLS, mEncoder.PFreq, mEncoder.PLen, mEncoder.PCode);
  if (PRoot >= ENC_P_SYMBOLS) {
    WritePTLen(mEncoder.PLen, ENC_P_SYMBOLS, ENC_P_COUNT_BITS, -1);
  } else {
    EncoderPutBits(ENC_P_COUNT_BITS, 0);
    EncoderPutBits(ENC_P_COUNT_BITS, PRoot);
  }

  CONST UINT8 *Buffer = mEncoder.Items;
  UINT32 Pos = 0;
  UINT32 Flags = 0;
  for (UINT32 Item = 0; Item < Items; Item++) {
    if (Item % 8 == 0) {
      Flags = Buffer[Pos++];
    } else {
      Flags <<= 1;
    }
    if ((Flags & 0x80) != 0) {
      UINT32 Symbol = Buffer[Pos++] + 256u;
      EncoderPutBits(mEncoder.CLen[Symbol], mEncoder.CCode[Symbol]);
      UINT32 Distance = ((UINT32)Buffer[Pos] << 8) | Buffer[Pos + 1];
      Pos += 2;
      EncodeP(Distance);
    } else {
      UINT32 Symbol = Buffer[Pos++];
      EncoderPutBits(mEncoder.CLen[Symbol], mEncoder.CCode[Symbol]);
    }
  }
  for (UINT32 Symbol = 0; Symbol < ENC_C_SYMBOLS; Symbol++) {
    mEncoder.CFreq[Symbol] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < ENC_P_SYMBOLS; Symbol++) {
    mEncoder.PFreq[Symbol] = 0;
  }
}

// ---- EncoderMatchTree
// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.

static inline UINT32 Relative(UINT32 Position) {
  return Position >= mEncoder.Pos ? Position - ENC_WINDOW_SIZE : Position;
}

// Child of node Parent whose edge starts with Byte, or ENC_NIL.
static UINT32 Child(UINT32 Parent, UINT32 Byte) {
  UINT16 *Next = mEncoder.Next;
  UINT16 *ParentOf = mEncoder.Parent;
  UINT32 Node = Next[EncoderHash(Parent, Byte)];
  ParentOf[ENC_NIL] = (UINT16)Parent;  // sentinel ends the chain walk
  while (ParentOf[Node] != Parent) {
    Node = Next[Node];
  }
  return Node;
}

static VOID MakeChild(UINT32 Parent, UINT32 Byte, UINT32 Node) {
  UINT16 *Next = mEncoder.Next;
  UINT16 *Previous = mEncoder.Previous;
  UINT32 Head = EncoderHash(Parent, Byte);
  UINT32 First = Next[Head];
  Next[Head] = (UINT16)Node;
  Next[Node] = (UINT16)First;
  Previous[First] = (UINT16)Node;
  Previous[Node] = (UINT16)Head;
  mEncoder.Parent[Node] = (UINT16)Parent;
  mEncoder.ChildCount[Parent]++;
}

// Puts a new internal node in Old's place, at the current match length, with Old and the
// current position below it.
static VOID Split(UINT32 Old) {
  UINT16 *Next = mEncoder.Next;
  UINT16 *Previous = mEncoder.Previous;
  UINT32 New = mEncoder.Avail;
  mEncoder.Avail = Next[New];
  mEncoder.ChildCount[New] = 0;
  UINT32 Link = Previous[Old];
  Previous[New] = (UINT16)Link;
  Next[Link] = (UINT16)New;
  Link = Next[Old];
  Next[New] = (UINT16)Link;
  Previous[Link] = (UINT16)New;
  mEncoder.Parent[New] = mEncoder.Parent[Old];
  mEncoder.Level[New] = (UINT8)mEncoder.MatchLen;
  mEncoder.Position[New] = (UINT16)mEncoder.Pos;
  MakeChild(New, mEncoder.Text[mEncoder.MatchPos + mEncoder.MatchLen], Old);
  MakeChild(New, mEncoder.Text[mEncoder.Pos + mEncoder.MatchLen], mEncoder.Pos);
}

static VOID EncoderInitSlide(VOID) {
  for (UINT32 Node = ENC_WINDOW_SIZE; Node < ENC_NODE_SIZE; Node++) {
    mEncoder.Level[Node] = 1;
    mEncoder.Position[Node] = ENC_NIL;
  }
  for (UINT32 Node = ENC_WINDOW_SIZE; Node < ENC_LEAF_SIZE; Node++) {
    mEncoder.Parent[Node] = ENC_NIL;
  }
  mEncoder.Avail = 1;
  for (UINT32 Node = 1; Node < ENC_WINDOW_SIZE - 1; Node++) {
    mEncoder.Next[Node] = (UINT16)(Node + 1);
  }
  mEncoder.Next[ENC_WINDOW_SIZE - 1] = ENC_NIL;
  for (UINT32 Head = ENC_LEAF_SIZE; Head < ENC_NEXT_SIZE; Head++) {
    mEncoder.Next[Head] = ENC_NIL;
  }
}

// Finds the longest match for the current position and enters the position as a leaf.
static VOID EncoderInsertMatchNode(VOID) {
  UINT8 *Text = mEncoder.Text;
  UINT16 *Parent = mEncoder.Parent;
  UINT16 *Position = mEncoder.Position;
  UINT32 Pos = mEncoder.Pos;
  UINT32 Q;
  UINT32 R;

  if (mEncoder.MatchLen >= 4) {
    // The string one position on shares all but the first byte of the last match.
    mEncoder.MatchLen--;
    R = (mEncoder.MatchPos + 1) | ENC_WINDOW_SIZE;
    while ((Q = Parent[R]) == ENC_NIL) {
      R = mEncoder.Next[R];
    }
    while (mEncoder.Level[Q] >= mEncoder.MatchLen) {
      R = Q;
      Q = Parent[Q];
    }
    UINT32 T = Q;
    while ((Position[T] & ENC_MARK) != 0) {
      Position[T] = (UINT16)Pos;
      T = Parent[T];
    }
    if (T < ENC_WINDOW_SIZE) {
      Position[T] = (UINT16)(Pos | ENC_MARK);
    }
  } else {
    Q = Text[Pos] + ENC_WINDOW_SIZE;
    UINT32 Byte = Text[Pos + 1];
    R = Child(Q, Byte);
    if (R == ENC_NIL) {
      MakeChild(Q, Byte, Pos);
      mEncoder.MatchLen = 1;
      return;
    }
    mEncoder.MatchLen = 2;
  }

  for (;;) {
    UINT32 Reach;
    if (R >= ENC_WINDOW_SIZE) {
      Reach = ENC_MAX_MATCH;
      mEncoder.MatchPos = R;
    } else {
      Reach = mEncoder.Level[R];
      mEncoder.MatchPos = Position[R] & ~ENC_MARK;
    }
    mEncoder.MatchPos = Relative(mEncoder.MatchPos);
    while (mEncoder.MatchLen < Reach) {
      if (Text[Pos + mEncoder.MatchLen] != Text[mEncoder.MatchPos + mEncoder.MatchLen]) {
        Split(R);
        return;
      }
      mEncoder.MatchLen++;
    }
    if (mEncoder.MatchLen >= ENC_MAX_MATCH) {
      break;
    }
    Position[R] = (UINT16)Pos;
    Q = R;
    UINT32 Byte = Text[Pos + mEncoder.MatchLen];
    R = Child(Q, Byte);
    if (R == ENC_NIL) {
      MakeChild(Q, Byte, Pos);
      return;
    }
    mEncoder.MatchLen++;
  }

  // A full-length match: the current position replaces the old leaf.
  UINT16 *Next = mEncoder.Next;
  UINT16 *Previous = mEncoder.Previous;
  UINT32 Link = Previous[R];
  Previous[Pos] = (UINT16)Link;
  Next[Link] = (UINT16)Pos;
  Link = Next[R];
  Next[Pos] = (UINT16)Link;
  Previous[Link] = (UINT16)Pos;
  Parent[Pos] = (UINT16)Q;
  Parent[R] = ENC_NIL;
  Next[R] = (UINT16)Pos;
}

static inline INT16 AsSigned(UINT32 Value) { return (INT16)(UINT16)Value; }

// Removes the leaf of the string one window older than the current position.
static VOID EncoderDeleteMatchNode(VOID) {
  UINT16 *Parent = mEncoder.Parent;
  UINT16 *Next = mEncoder.Next;
  UINT16 *Previous = mEncoder.Previous;
  UINT16 *Position = mEncoder.Position;
  UINT32 Pos = mEncoder.Pos;

  if (Parent[Pos] == ENC_NIL) {
    return;
  }
  UINT32 R = Previous[Pos];
  UINT32 S = Next[Pos];
  Next[R] = (UINT16)S;
  Previous[S] = (UINT16)R;
  R = Parent[Pos];
  Parent[Pos] = ENC_NIL;
  if (R >= ENC_WINDOW_SIZE) {
    return;
  }
  mEncoder.ChildCount[R]--;
  if (mEncoder.ChildCount[R] > 1) {
    return;
  }

  // R keeps one child: push its position up, then let the child take R's place.
  UINT32 T = Relative(Position[R] & ~ENC_MARK);
  UINT32 Largest = T;
  UINT32 Q = Parent[R];
  UINT32 U;
  while (((U = Position[Q]) & ENC_MARK) != 0) {
    U = Relative(U & ~ENC_MARK);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE);
    Q = Parent[Q];
  }
  if (Q < ENC_WINDOW_SIZE) {
    U = Relative(U);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE | ENC_MARK);
  }

  S = Child(R, mEncoder.Text[T + mEncoder.Level[R]]);
  UINT32 Link = Previous[S];
  UINT32 After = Next[S];
  Next[Link] = (UINT16)After;
  Previous[After] = (UINT16)Link;
  Link = Previous[R];
  Next[Link] = (UINT16)S;
  Previous[S] = (UINT16)Link;
  Link = Next[R];
  Previous[Link] = (UINT16)S;
  Next[S] = (UINT16)Link;
  Parent[S] = Parent[R];
  Parent[R] = ENC_NIL;
  Next[R] = (UINT16)mEncoder.Avail;
  mEncoder.Avail = R;
}

static UINT32 EncoderReadSource(UINT8 *Buffer, UINT32 Count) {
  UINT64 Left = (UINT64)(mEncoder.SourceEnd - mEncoder.Source);
  UINT32 Taken = Left < Count ? (UINT32)Left : Count;
  CopyMem(Buffer, mEncoder.Source, Taken);
  mEncoder.Source += Taken;
  mEncoder.BytesRead += Taken;
  return Taken;
}

// Moves to the next position, sliding the window when the encoded half is used up.
static EFI_STATUS EncoderAdvanceMatch(VOID) {
  mEncoder.Remainder--;
  mEncoder.Pos++;
  if (mEncoder.Pos == 2 * ENC_WINDOW_SIZE) {
    UINT8 *Slide = (UINT8 *)AllocateSmramPool(ENC_READ_SIZE);
    if (Slide == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Slide, &mEncoder.Text[ENC_WINDOW_SIZE], ENC_READ_SIZE);
    CopyMem(&mEncoder.Text[0], Slide, ENC_READ_SIZE);
    FreeSmramPool(Slide);
    mEncoder.Remainder += EncoderReadSource(&mEncoder.Text[ENC_READ_SIZE], ENC_WINDOW_SIZE);
    mEncoder.Pos = ENC_WINDOW_SIZE;
  }
  EncoderDeleteMatchNode();
  EncoderInsertMatchNode();
  return EFI_SUCCESS;
}

// ---- CodecCompress

static VOID FreeWorkArrays(VOID) {
  FreeSmramPool(mEncoder.Text);
  FreeSmramPool(mEncoder.Level);
  FreeSmramPool(mEncoder.ChildCount);
  FreeSmramPool(mEncoder.Position);
  FreeSmramPool(mEncoder.Parent);
  FreeSmramPool(mEncoder.Previous);
  FreeSmramPool(mEncoder.Next);
  FreeSmramPool(mEncoder.Items);
  mEncoder.Text = nullptr;
  mEncoder.Level = nullptr;
  mEncoder.ChildCount = nullptr;
  mEncoder.Position = nullptr;
  mEncoder.Parent = nullptr;
  mEncoder.Previous = nullptr;
  mEncoder.Next = nullptr;
  mEncoder.Items = nullptr;
}

static EFI_STATUS AllocateWorkArrays(VOID) {
  mEncoder.Text = (UINT8 *)AllocateZeroSmramPool(ENC_TEXT_SIZE);
  mEncoder.Level = (UINT8 *)AllocateZeroSmramPool(ENC_NODE_SIZE);
  mEncoder.ChildCount = (UINT8 *)AllocateZeroSmramPool(ENC_NODE_SIZE);
  mEncoder.Position = (UINT16 *)AllocateZeroSmramPool(ENC_NODE_SIZE * sizeof(UINT16));
  mEncoder.Parent = (UINT16 *)AllocateZeroSmramPool(ENC_LEAF_SIZE * sizeof(UINT16));
  mEncoder.Previous = (UINT16 *)AllocateZeroSmramPool(ENC_LEAF_SIZE * sizeof(UINT16));
  mEncoder.Next = (UINT16 *)AllocateZeroSmramPool(ENC_NEXT_SIZE * sizeof(UINT16));
  // The item buffer only sets the block size, so a smaller one will do when memory is short.
  UINT32 Size = ENC_ITEM_BUFFER_SIZE;
  mEncoder.Items = (UINT8 *)AllocateZeroSmramPool(Size);
  while (mEncoder.Items == nullptr) {
    Size = Size / 10 * 9;
    if (Size < ENC_ITEM_BUFFER_MIN) {
      break;
    }
    mEncoder.Items = (UINT8 *)AllocateZeroSmramPool(Size);
  }
  mEncoder.ItemBufferSize = Size;
  if (mEncoder.Text == nullptr || mEncoder.Level == nullptr || mEncoder.ChildCount == nullptr ||
      mEncoder.Position == nullptr || mEncoder.Parent == nullptr || mEncoder.Previous == nullptr ||
      mEncoder.Next == nullptr || mEncoder.Items == nullptr) {
    FreeWorkArrays();
    return EFI_OUT_OF_RESOURCES;
  }
  mEncoder.Items[0] = 0;
  return EFI_SUCCESS;
}

// Longest match with one step of lazy evaluation: a match is taken only when the match
// found one position later is not longer.
static EFI_STATUS EncodeText(VOID) {
  EncoderInitSlide();
  for (UINT32 Symbol = 0; Symbol < ENC_C_SYMBOLS; Symbol++) {
    mEncoder.CFreq[Symbol] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < ENC_P_SYMBOLS; Symbol++) {
    mEncoder.PFreq[Symbol] = 0;
  }
  mEncoder.OutputPos = 0;
  mEncoder.FlagPos = 0;
  mEncoder.OutputMask = 0;
  mEncoder.BitCount = 8;
  mEncoder.SubBitBuffer = 0;

  mEncoder.Remainder = EncoderReadSource(&mEncoder.Text[ENC_WINDOW_SIZE], ENC_READ_SIZE);
  mEncoder.MatchLen = 0;
  mEncoder.MatchPos = 0;
  mEncoder.Pos = ENC_WINDOW_SIZE;
  EncoderInsertMatchNode();
  if (mEncoder.MatchLen > mEncoder.Remainder) {
    mEncoder.MatchLen = mEncoder.Remainder;
  }
  while (mEncoder.Remainder > 0) {
    UINT32 LastMatchLen = mEncoder.MatchLen;
    UINT32 LastMatchPos = mEncoder.MatchPos;
    if (EFI_ERROR(EncoderAdvanceMatch())) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (mEncoder.MatchLen > mEncoder.Remainder) {
      mEncoder.MatchLen = mEncoder.Remainder;
    }
    if (mEncoder.MatchLen > LastMatchLen || LastMatchLen < ENC_THRESHOLD) {
      EncoderEmitItem(mEncoder.Text[mEncoder.Pos - 1], 0);
      continue;
    }
    EncoderEmitItem(LastMatchLen + (256 - ENC_THRESHOLD), (mEncoder.Pos - LastMatchPos - 2) & (ENC_WINDOW_SIZE - 1));
    while (--LastMatchLen > 0) {
      if (EFI_ERROR(EncoderAdvanceMatch())) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    if (mEncoder.MatchLen > mEncoder.Remainder) {
      mEncoder.MatchLen = mEncoder.Remainder;
    }
  }
  EncoderFlushBlock();
  // Pushes the last partial byte out; fewer than 8 bits may stay behind and are dropped.
  EncoderPutBits(7, 0);
  return EFI_SUCCESS;
}

static VOID PutHeaderWord(UINT32 Value) {
  for (UINT32 Index = 0; Index < 4; Index++) {
    if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
      mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)(Value >> (8 * Index));
      mEncoder.DestinationIndex++;
    }
  }
}

static inline EFI_STATUS Compress(CONST VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  if (DestinationSize == nullptr || (Source == nullptr && SourceSize != 0) ||
      (Destination == nullptr && *DestinationSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The header holds the uncompressed size in 32 bits.
  if (SourceSize > 0xFFFFFFFFull) {
    return EFI_INVALID_PARAMETER;
  }
  mEncoder.Source = (CONST UINT8 *)Source;
  mEncoder.SourceEnd = mEncoder.Source + SourceSize;
  mEncoder.Destination = (UINT8 *)Destination;
  mEncoder.DestinationIndex = 0;
  mEncoder.DestinationRoom = *DestinationSize;
  PutHeaderWord(0);
  PutHeaderWord(0);
  mEncoder.CodedBytes = 0;
  mEncoder.BytesRead = 0;

  if (EFI_ERROR(AllocateWorkArrays())) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EncodeText();
  FreeWorkArrays();
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = 0;
    mEncoder.DestinationIndex++;
  }
  mEncoder.DestinationIndex = 0;
  PutHeaderWord((UINT32)(mEncoder.CodedBytes + 1));
  PutHeaderWord((UINT32)mEncoder.BytesRead);

  UINT64 Needed = mEncoder.CodedBytes + 8 + 1;
  UINT64 Room = *DestinationSize;
  *DestinationSize = Needed;
  return Needed > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

struct Result {
  EFI_STATUS Status;
  UINT64 Needed;              // the size reported back
  std::vector<UINT8> Stream;  // the Room bytes of the destination after the call
};

// Encodes into a destination of Room bytes that starts filled with Fill.
static inline Result Encode(const UINT8 *Data, size_t Size, UINT64 Room, UINT8 Fill = 0xA5) {
  Result R;
  R.Stream.assign(Room, Fill);
  R.Needed = Room;
  R.Status = Compress(Data, Size, R.Stream.data(), &R.Needed);
  return R;
}

}  // namespace reference_encoder
