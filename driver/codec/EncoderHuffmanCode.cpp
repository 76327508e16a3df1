/*
 * Turns symbol frequencies into a canonical prefix code of limited length. BuildHuffmanCode merges
 * the two rarest heap entries until one tree remains, MakeLengthCounts reduces the tree to a
 * number of codes per length, and the lengths are dealt out to the symbols in the order they left
 * the heap. Heap, links and counts live in the shared mEncoder, so a later call overwrites them.
 */
#include "EncoderState.h"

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
  // Depths cut to 16 overfill the space. Each pass drops one 16-bit code (1 unit) and splits the
  // longest shorter one in two: a 14 (4 units) becomes two 15s (2 each), so the number of codes
  // stays and Sum falls by 1.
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
  // Below two symbols there is no tree: the lengths stay 0, and Heap[1], preset to 0, serves as
  // the answer for an empty set.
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
    // HeapSize must shrink before the sift, which reads it. The second entry is not removed but
    // overwritten by the new node, so a round leaves one entry fewer.
    Heap[1] = Heap[mEncoder.HeapSize];
    mEncoder.HeapSize--;
    DownHeap(1, Freq);
    UINT32 Second = Heap[1];
    if (Second < SymbolCount) {
      mEncoder.SortOrder[Sorted++] = (UINT16)Second;
    }
    Node = Avail++;
    // Needed before the next sift compares it; the total of the frequencies has to fit 16 bits.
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
    // Lengths 1, 2, 2 give Start[2] = (0 + 1) << 1 = 2, hence the codes 0, 10 and 11.
    Start[Bits + 1] = (Start[Bits] + mEncoder.LenCount[Bits]) << 1;
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    if (Length[Symbol] != 0) {
      Code[Symbol] = (UINT16)Start[Length[Symbol]]++;
    }
  }
  return Node;
}
