// The driver's encoder as it stood at revision 3e54401, before the match tree's records were
// packed: the yardstick that the codec bench times the encoder against, interleaved in the same
// run. Its work arrays come from the same SMRAM pool as the driver's encoder. Frozen: do not tune.
#pragma once
#include "driver/base/MemoryHelpers.h"
#include "driver/codec/Codec.h"
#include "driver/platform/FirmwareServices.h"

namespace baseline_encoder {

// Declared here so that the calls inside this copy find its own, not the driver's.
EFI_STATUS CodecCompress(CONST VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize);
EFI_STATUS CodecCompressWith(CONST CODEC_ALLOCATOR *Allocator, CONST VOID *Source, UINT64 SourceSize, VOID *Destination,
                             UINT64 *DestinationSize);

// ---- EncoderState.h
// ENCODER_STATE: the module-level state of one encoding, and the encoder's internal steps.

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

#define ENC_TEXT_SIZE (2 * ENC_WINDOW_SIZE + ENC_MAX_MATCH)             // 16640
#define ENC_NODE_SIZE (ENC_WINDOW_SIZE + 256)                           // 8448: nodes and roots
#define ENC_LEAF_SIZE (2 * ENC_WINDOW_SIZE)                             // 16384: with the leaves
#define ENC_NEXT_SIZE (2 * ENC_WINDOW_SIZE + ENC_NODE_SIZE + 255 * 16)  // 28912: with hash heads
static_assert(ENC_NEXT_SIZE == 28912, "hash heads end the next links");
#define ENC_READ_SIZE (ENC_WINDOW_SIZE + ENC_MAX_MATCH)  // 8448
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
// ---- EncoderBitWriter.cpp

// Every completed byte is counted; it is stored only while the destination has room.
static inline VOID PutByte(UINT32 Byte) {
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)Byte;
    mEncoder.DestinationIndex++;
  }
  mEncoder.CodedBytes++;
}

// Writes the low NumBits (0 to 16) bits of Value, most significant first.
VOID WriteBits(UINT32 NumBits, UINT32 Value) {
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
// ---- EncoderHuffmanCode.cpp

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
UINT32 BuildHuffmanCode(UINT32 SymbolCount, UINT16 *Freq, UINT8 *Length, UINT16 *Code) {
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
// ---- EncoderBlock.cpp
// Items of the current block, and the block itself: header with its three codes, then the
// Huffman-coded items.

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
  WriteBits(CountBits, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Lengths[Index++];
    if (Length <= 6) {
      WriteBits(3, Length);
    } else {
      WriteBits(Length - 3, (1u << (Length - 3)) - 2);
    }
    if ((INT32)Index == SpecialPosition) {
      while (Index < 6 && Lengths[Index] == 0) {
        Index++;
      }
      WriteBits(2, (Index - 3) & 3);
    }
  }
}

static inline VOID PutExtraSymbol(UINT32 Symbol) { WriteBits(mEncoder.TLen[Symbol], mEncoder.TCode[Symbol]); }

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
  for (UINT32 Symbol = 0; Symbol < ENC_C_SYMBOLS; Symbol++) {
    mEncoder.CFreq[Symbol] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < ENC_P_SYMBOLS; Symbol++) {
    mEncoder.PFreq[Symbol] = 0;
  }
}
// ---- EncoderMatchTree.cpp
// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.

static inline UINT32 Relative(CONST MATCH_TREE &T, UINT32 Position) {
  return Position >= T.Pos ? Position - ENC_WINDOW_SIZE : Position;
}

// Child of node Parent whose edge starts with Byte, or ENC_NIL.
static inline UINT32 Child(MATCH_TREE &T, UINT32 Parent, UINT32 Byte) {
  UINT16 *Next = T.Next;
  UINT16 *ParentOf = T.Parent;
  UINT32 Node = Next[EncoderHash(Parent, Byte)];
  ParentOf[ENC_NIL] = (UINT16)Parent;  // sentinel ends the chain walk
  while (ParentOf[Node] != Parent) {
    Node = Next[Node];
  }
  return Node;
}

static inline VOID MakeChild(MATCH_TREE &T, UINT32 Parent, UINT32 Byte, UINT32 Node) {
  UINT16 *Next = T.Next;
  UINT16 *Previous = T.Previous;
  UINT32 Head = EncoderHash(Parent, Byte);
  UINT32 First = Next[Head];
  Next[Head] = (UINT16)Node;
  Next[Node] = (UINT16)First;
  Previous[First] = (UINT16)Node;
  Previous[Node] = (UINT16)Head;
  T.Parent[Node] = (UINT16)Parent;
  T.ChildCount[Parent]++;
}

// Puts a new internal node in Old's place, at the current match length, with Old and the
// current position below it.
static inline VOID Split(MATCH_TREE &T, UINT32 Old) {
  UINT16 *Next = T.Next;
  UINT16 *Previous = T.Previous;
  UINT32 New = T.Avail;
  T.Avail = Next[New];
  T.ChildCount[New] = 0;
  UINT32 Link = Previous[Old];
  Previous[New] = (UINT16)Link;
  Next[Link] = (UINT16)New;
  Link = Next[Old];
  Next[New] = (UINT16)Link;
  Previous[Link] = (UINT16)New;
  T.Parent[New] = T.Parent[Old];
  T.Level[New] = (UINT8)T.MatchLen;
  T.Position[New] = (UINT16)T.Pos;
  MakeChild(T, New, T.Text[T.MatchPos + T.MatchLen], Old);
  MakeChild(T, New, T.Text[T.Pos + T.MatchLen], T.Pos);
}

VOID EncoderInitSlide(VOID) {
  for (UINT32 Node = ENC_WINDOW_SIZE; Node < ENC_NODE_SIZE; Node++) {
    mEncoder.Tree.Level[Node] = 1;
    mEncoder.Tree.Position[Node] = ENC_NIL;
  }
  for (UINT32 Node = ENC_WINDOW_SIZE; Node < ENC_LEAF_SIZE; Node++) {
    mEncoder.Tree.Parent[Node] = ENC_NIL;
  }
  mEncoder.Tree.Avail = 1;
  for (UINT32 Node = 1; Node < ENC_WINDOW_SIZE - 1; Node++) {
    mEncoder.Tree.Next[Node] = (UINT16)(Node + 1);
  }
  mEncoder.Tree.Next[ENC_WINDOW_SIZE - 1] = ENC_NIL;
  for (UINT32 Head = ENC_LEAF_SIZE; Head < ENC_NEXT_SIZE; Head++) {
    mEncoder.Tree.Next[Head] = ENC_NIL;
  }
}

// Finds the longest match for the current position and enters the position as a leaf.
static inline __attribute__((always_inline)) VOID InsertMatchNode(MATCH_TREE &T) {
  UINT8 *Text = T.Text;
  UINT16 *Parent = T.Parent;
  UINT16 *Position = T.Position;
  UINT32 Pos = T.Pos;
  UINT32 MatchLen = T.MatchLen;
  UINT32 Q;
  UINT32 R;

  if (MatchLen >= 4) {
    // The string one position on shares all but the first byte of the last match.
    MatchLen--;
    R = (T.MatchPos + 1) | ENC_WINDOW_SIZE;
    while ((Q = Parent[R]) == ENC_NIL) {
      R = T.Next[R];
    }
    while (T.Level[Q] >= MatchLen) {
      R = Q;
      Q = Parent[Q];
    }
    UINT32 U = Q;
    while ((Position[U] & ENC_MARK) != 0) {
      Position[U] = (UINT16)Pos;
      U = Parent[U];
    }
    if (U < ENC_WINDOW_SIZE) {
      Position[U] = (UINT16)(Pos | ENC_MARK);
    }
  } else {
    Q = Text[Pos] + ENC_WINDOW_SIZE;
    UINT32 Byte = Text[Pos + 1];
    R = Child(T, Q, Byte);
    if (R == ENC_NIL) {
      MakeChild(T, Q, Byte, Pos);
      T.MatchLen = 1;
      return;
    }
    MatchLen = 2;
  }

  UINT32 MatchPos;
  for (;;) {
    UINT32 Reach;
    if (R >= ENC_WINDOW_SIZE) {
      Reach = ENC_MAX_MATCH;
      MatchPos = R;
    } else {
      Reach = T.Level[R];
      MatchPos = Position[R] & ~ENC_MARK;
    }
    MatchPos = Relative(T, MatchPos);
    // Eight bytes a step while the edge has that many left; the bytes of both strings lie
    // inside the text (the current one ends at most 255 past the last position).
    while (MatchLen + 8 <= Reach) {
      UINT64 Differ = ReadUnaligned64(&Text[Pos + MatchLen]) ^ ReadUnaligned64(&Text[MatchPos + MatchLen]);
      if (Differ != 0) {
        MatchLen += (UINT32)__builtin_ctzll(Differ) >> 3;  // the first differing byte
        break;
      }
      MatchLen += 8;
    }
    while (MatchLen < Reach) {
      if (Text[Pos + MatchLen] != Text[MatchPos + MatchLen]) {
        T.MatchLen = MatchLen;
        T.MatchPos = MatchPos;
        Split(T, R);
        return;
      }
      MatchLen++;
    }
    if (MatchLen >= ENC_MAX_MATCH) {
      break;
    }
    Position[R] = (UINT16)Pos;
    Q = R;
    UINT32 Byte = Text[Pos + MatchLen];
    R = Child(T, Q, Byte);
    if (R == ENC_NIL) {
      T.MatchLen = MatchLen;
      T.MatchPos = MatchPos;
      MakeChild(T, Q, Byte, Pos);
      return;
    }
    MatchLen++;
  }
  T.MatchLen = MatchLen;
  T.MatchPos = MatchPos;

  // A full-length match: the current position replaces the old leaf.
  UINT16 *Next = T.Next;
  UINT16 *Previous = T.Previous;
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
static inline __attribute__((always_inline)) VOID DeleteMatchNode(MATCH_TREE &T) {
  UINT16 *Parent = T.Parent;
  UINT16 *Next = T.Next;
  UINT16 *Previous = T.Previous;
  UINT16 *Position = T.Position;
  UINT32 Pos = T.Pos;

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
  T.ChildCount[R]--;
  if (T.ChildCount[R] > 1) {
    return;
  }

  // R keeps one child: push its position up, then let the child take R's place.
  UINT32 First = Relative(T, Position[R] & ~ENC_MARK);
  UINT32 Largest = First;
  UINT32 Q = Parent[R];
  UINT32 U;
  while (((U = Position[Q]) & ENC_MARK) != 0) {
    U = Relative(T, U & ~ENC_MARK);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE);
    Q = Parent[Q];
  }
  if (Q < ENC_WINDOW_SIZE) {
    U = Relative(T, U);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE | ENC_MARK);
  }

  S = Child(T, R, T.Text[First + T.Level[R]]);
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
  Next[R] = (UINT16)T.Avail;
  T.Avail = R;
}

UINT32 EncoderReadSource(UINT8 *Buffer, UINT32 Count) {
  UINT64 Left = (UINT64)(mEncoder.SourceEnd - mEncoder.Source);
  UINT32 Taken = Left < Count ? (UINT32)Left : Count;
  CopyMem(Buffer, mEncoder.Source, Taken);
  mEncoder.Source += Taken;
  mEncoder.BytesRead += Taken;
  return Taken;
}

// Inside a run of one byte value the match one position on is again the full length at
// distance 1, and each step only hands the leaf of the last position on to the next one:
// the steps are applied together, with the writes the single steps would leave behind.
// Returns how many of the next Count steps were taken this way (0 when the state is not
// such a run).
static UINT32 HandOnRunLeaf(MATCH_TREE &T, UINT32 Count) {
  UINT8 *Text = T.Text;
  UINT16 *Parent = T.Parent;
  UINT16 *Position = T.Position;
  UINT32 First = T.Pos + 1;
  UINT32 Leaf = T.Pos;
  // The last match must be that leaf's predecessor, and the leaf must still be in the tree.
  if (((T.MatchPos + 1) | ENC_WINDOW_SIZE) != Leaf || Parent[Leaf] == ENC_NIL) {
    return 0;
  }
  // Each step deletes nothing, and its single comparison finds the run going on.
  UINT32 Limit = 2 * ENC_WINDOW_SIZE - First;  // the window slides at the end of the text
  if (Limit > Count) {
    Limit = Count;
  }
  UINT32 Steps = 0;
  UINT32 RunByte = Text[First + ENC_MAX_MATCH - 2];
  CONST UINT16 *Old = &Parent[First];
  CONST UINT8 *Ahead = &Text[First + ENC_MAX_MATCH - 1];
  UINT64 RunWord = RunByte * 0x0101010101010101ull;
  while (Steps + 8 <= Limit) {
    UINT64 Differ = ReadUnaligned64(&Ahead[Steps]) ^ RunWord;
    Differ |= ReadUnaligned64(&Old[Steps]) | ReadUnaligned64(&Old[Steps + 4]);
    if (Differ != 0) {
      break;
    }
    Steps += 8;
  }
  while (Steps < Limit && Old[Steps] == ENC_NIL && Ahead[Steps] == RunByte) {
    Steps++;
  }
  if (Steps == 0) {
    return 0;
  }
  UINT32 Owner = Parent[Leaf];
  UINT32 Start = Owner;  // where the search climbs to, and the pushing up of positions starts
  if (T.Level[Owner] >= ENC_MAX_MATCH - 1) {
    // The climb stops one node up; the leaf is the owner's child by the run's byte (the
    // look-up leaves the same sentinel behind as the step's own would).
    Start = Parent[Owner];
    if (T.Level[Start] >= ENC_MAX_MATCH - 1 || Child(T, Owner, Text[First + ENC_MAX_MATCH - 1]) != Leaf) {
      return 0;
    }
    Position[Owner] = (UINT16)(First + Steps - 1);
  }
  // Each step pushes its position up from Start like a binary counter whose bits are the
  // marks: a marked node is cleared and passes the step on, an unmarked one takes the mark.
  // The steps that reach a node are every Stride-th from FirstArrival; only the last of them
  // decides what the node holds afterwards.
  UINT32 U = Start;
  UINT32 FirstArrival = First;
  UINT32 Arrivals = Steps;
  UINT32 Stride = 1;
  while (Arrivals != 0 && U < ENC_WINDOW_SIZE) {
    UINT32 Marked = (Position[U] & ENC_MARK) != 0 ? 1 : 0;
    UINT32 LastIndex = Arrivals - 1;
    UINT32 LastStep = FirstArrival + LastIndex * Stride;
    if ((Marked ^ (LastIndex & 1)) != 0) {
      Position[U] = (UINT16)LastStep;
    } else {
      Position[U] = (UINT16)(LastStep | ENC_MARK);
    }
    if (Marked != 0) {
      Arrivals = (Arrivals + 1) / 2;
    } else {
      FirstArrival += Stride;
      Arrivals /= 2;
    }
    if (Arrivals < 2) {
      Stride = 0;  // a single arrival needs no stride, and it could grow past 32 bits
    } else {
      Stride *= 2;
    }
    U = Parent[U];
  }
  UINT16 *Next = T.Next;
  UINT16 *Previous = T.Previous;
  UINT32 Before = Previous[Leaf];
  UINT32 After = Next[Leaf];
  UINT32 Last = First + Steps - 1;
  // The leaves handed on keep their last links: left out of the tree, each pointing on to
  // its replacement.
  UINT16 *NewPrevious = &Previous[First];
  UINT16 *OldParent = &Parent[Leaf];
  UINT16 *OldNext = &Next[Leaf];
  for (UINT32 Index = 0; Index < Steps; Index++) {
    NewPrevious[Index] = (UINT16)Before;
  }
  for (UINT32 Index = 0; Index < Steps; Index++) {
    OldParent[Index] = ENC_NIL;
  }
  for (UINT32 Index = 0; Index < Steps; Index++) {
    OldNext[Index] = (UINT16)(First + Index);
  }
  Next[Last] = (UINT16)After;
  Parent[Last] = (UINT16)Owner;
  Next[Before] = (UINT16)Last;
  Previous[After] = (UINT16)Last;
  T.Pos = Last;
  T.MatchLen = ENC_MAX_MATCH;
  T.MatchPos = Last - 1;
  return Steps;
}

// Moves Count positions on, sliding the window when the encoded half is used up; the match
// of the last position is left in MatchLen and MatchPos.
static inline __attribute__((always_inline)) EFI_STATUS AdvanceMatch(MATCH_TREE &T, UINT32 Count) {
  while (Count > 0) {
    if (T.MatchLen == ENC_MAX_MATCH) {
      UINT32 Steps = HandOnRunLeaf(T, Count);
      if (Steps != 0) {
        Count -= Steps;
        T.Remainder -= Steps;
        continue;
      }
    }
    Count--;
    T.Remainder--;
    T.Pos++;
    if (T.Pos == 2 * ENC_WINDOW_SIZE) {
      UINT8 *Slide = (UINT8 *)EncoderAllocate(ENC_READ_SIZE);
      if (Slide == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Slide, &T.Text[ENC_WINDOW_SIZE], ENC_READ_SIZE);
      CopyMem(&T.Text[0], Slide, ENC_READ_SIZE);
      EncoderFree(Slide);
      T.Remainder += EncoderReadSource(&T.Text[ENC_READ_SIZE], ENC_WINDOW_SIZE);
      T.Pos = ENC_WINDOW_SIZE;
    }
    DeleteMatchNode(T);
    InsertMatchNode(T);
  }
  return EFI_SUCCESS;
}

// Longest match with one step of lazy evaluation: a match is taken only when the match
// found one position later is not longer. Encodes the text from the current position on,
// of which Remainder bytes are read, as items.
EFI_STATUS EncoderMatchText(VOID) {
  MATCH_TREE T = mEncoder.Tree;
  InsertMatchNode(T);
  if (T.MatchLen > T.Remainder) {
    T.MatchLen = T.Remainder;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  while (T.Remainder > 0) {
    UINT32 LastMatchLen = T.MatchLen;
    UINT32 LastMatchPos = T.MatchPos;
    Status = AdvanceMatch(T, 1);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (T.MatchLen > T.Remainder) {
      T.MatchLen = T.Remainder;
    }
    if (T.MatchLen > LastMatchLen || LastMatchLen < ENC_THRESHOLD) {
      EmitItem(T.Text[T.Pos - 1], 0);
      continue;
    }
    EmitItem(LastMatchLen + (256 - ENC_THRESHOLD), (T.Pos - LastMatchPos - 2) & (ENC_WINDOW_SIZE - 1));
    Status = AdvanceMatch(T, LastMatchLen - 1);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (T.MatchLen > T.Remainder) {
      T.MatchLen = T.Remainder;
    }
  }
  mEncoder.Tree = T;
  return Status;
}
// ---- CodecCompress.cpp

ENCODER_STATE mEncoder;

// No allocator: the SMRAM pool (no table of pointers, so the image carries no relocations for it).
VOID *EncoderAllocate(UINTN Size) {
  if (mEncoder.Allocator == nullptr) {
    return AllocateSmramPool(Size);
  }
  return mEncoder.Allocator->Allocate(Size);
}

VOID EncoderFree(VOID *Buffer) {
  if (Buffer == nullptr) {
    return;
  }
  if (mEncoder.Allocator == nullptr) {
    FreeSmramPool(Buffer);
    return;
  }
  mEncoder.Allocator->Free(Buffer);
}

static VOID *EncoderAllocateZero(UINTN Size) {
  VOID *Buffer = EncoderAllocate(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

static VOID FreeWorkArrays(VOID) {
  EncoderFree(mEncoder.Tree.Text);
  EncoderFree(mEncoder.Tree.Level);
  EncoderFree(mEncoder.Tree.ChildCount);
  EncoderFree(mEncoder.Tree.Position);
  EncoderFree(mEncoder.Tree.Parent);
  EncoderFree(mEncoder.Tree.Previous);
  EncoderFree(mEncoder.Tree.Next);
  EncoderFree(mEncoder.Items);
  mEncoder.Tree.Text = nullptr;
  mEncoder.Tree.Level = nullptr;
  mEncoder.Tree.ChildCount = nullptr;
  mEncoder.Tree.Position = nullptr;
  mEncoder.Tree.Parent = nullptr;
  mEncoder.Tree.Previous = nullptr;
  mEncoder.Tree.Next = nullptr;
  mEncoder.Items = nullptr;
}

static EFI_STATUS AllocateWorkArrays(VOID) {
  mEncoder.Tree.Text = (UINT8 *)EncoderAllocateZero(ENC_TEXT_SIZE);
  mEncoder.Tree.Level = (UINT8 *)EncoderAllocateZero(ENC_NODE_SIZE);
  mEncoder.Tree.ChildCount = (UINT8 *)EncoderAllocateZero(ENC_NODE_SIZE);
  mEncoder.Tree.Position = (UINT16 *)EncoderAllocateZero(ENC_NODE_SIZE * sizeof(UINT16));
  mEncoder.Tree.Parent = (UINT16 *)EncoderAllocateZero(ENC_LEAF_SIZE * sizeof(UINT16));
  mEncoder.Tree.Previous = (UINT16 *)EncoderAllocateZero(ENC_LEAF_SIZE * sizeof(UINT16));
  mEncoder.Tree.Next = (UINT16 *)EncoderAllocateZero(ENC_NEXT_SIZE * sizeof(UINT16));
  // The item buffer only sets the block size, so a smaller one will do when memory is short.
  UINT32 Size = ENC_ITEM_BUFFER_SIZE;
  mEncoder.Items = (UINT8 *)EncoderAllocateZero(Size);
  while (mEncoder.Items == nullptr) {
    Size = Size / 10 * 9;
    if (Size < ENC_ITEM_BUFFER_MIN) {
      break;
    }
    mEncoder.Items = (UINT8 *)EncoderAllocateZero(Size);
  }
  mEncoder.ItemBufferSize = Size;
  if (mEncoder.Tree.Text == nullptr || mEncoder.Tree.Level == nullptr || mEncoder.Tree.ChildCount == nullptr ||
      mEncoder.Tree.Position == nullptr || mEncoder.Tree.Parent == nullptr || mEncoder.Tree.Previous == nullptr ||
      mEncoder.Tree.Next == nullptr || mEncoder.Items == nullptr) {
    FreeWorkArrays();
    return EFI_OUT_OF_RESOURCES;
  }
  mEncoder.Items[0] = 0;
  return EFI_SUCCESS;
}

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

  mEncoder.Tree.Remainder = EncoderReadSource(&mEncoder.Tree.Text[ENC_WINDOW_SIZE], ENC_READ_SIZE);
  mEncoder.Tree.MatchLen = 0;
  mEncoder.Tree.MatchPos = 0;
  mEncoder.Tree.Pos = ENC_WINDOW_SIZE;
  if (EFI_ERROR(EncoderMatchText())) {
    return EFI_OUT_OF_RESOURCES;
  }
  FlushBlock();
  // Pushes the last partial byte out; fewer than 8 bits may stay behind and are dropped.
  WriteBits(7, 0);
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

EFI_STATUS CodecCompress(CONST VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  return CodecCompressWith(nullptr, Source, SourceSize, Destination, DestinationSize);
}

EFI_STATUS CodecCompressWith(CONST CODEC_ALLOCATOR *Allocator, CONST VOID *Source, UINT64 SourceSize, VOID *Destination,
                             UINT64 *DestinationSize) {
  if ((Allocator != nullptr && (Allocator->Allocate == nullptr || Allocator->Free == nullptr)) ||
      DestinationSize == nullptr || (Source == nullptr && SourceSize != 0) ||
      (Destination == nullptr && *DestinationSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The header holds the uncompressed size in 32 bits.
  if (SourceSize > 0xFFFFFFFFull) {
    return EFI_INVALID_PARAMETER;
  }
  mEncoder.Allocator = Allocator;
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

  UINT64 Needed = mEncoder.CodedBytes + COMPRESS_HEADER_SIZE + 1;
  UINT64 Room = *DestinationSize;
  *DestinationSize = Needed;
  return Needed > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace baseline_encoder

#undef ENC_WINDOW_BITS
#undef ENC_WINDOW_SIZE
#undef ENC_MAX_MATCH
#undef ENC_THRESHOLD
#undef ENC_C_SYMBOLS
#undef ENC_P_SYMBOLS
#undef ENC_T_SYMBOLS
#undef ENC_C_COUNT_BITS
#undef ENC_T_COUNT_BITS
#undef ENC_P_COUNT_BITS
#undef ENC_MAX_CODE_LENGTH
#undef ENC_NIL
#undef ENC_MARK
#undef ENC_TEXT_SIZE
#undef ENC_NODE_SIZE
#undef ENC_LEAF_SIZE
#undef ENC_NEXT_SIZE
#undef ENC_READ_SIZE
#undef ENC_ITEM_BUFFER_SIZE
#undef ENC_ITEM_BUFFER_MIN
