// The encoder as it stood before its match finder was tuned, kept as the yardstick that the
// driver's encoder must match byte for byte. Host only; its work arrays come from the C heap.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/base/Base.h"

namespace reference_encoder {

static inline VOID *AllocateSmramPool(UINTN size) { return std::malloc(size); }
static inline VOID *AllocateZeroSmramPool(UINTN size) { return std::calloc(1, size); }
static inline VOID FreeSmramPool(VOID *buffer) { std::free(buffer); }
static inline VOID CopyMem(VOID *destination, CONST VOID *source, UINTN length) {
  if (length != 0) {
    std::memmove(destination, source, length);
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

constexpr UINT32 ENC_TEXT_SIZE = (2 * ENC_WINDOW_SIZE + ENC_MAX_MATCH);  // 16640
constexpr UINT32 ENC_NODE_SIZE = (ENC_WINDOW_SIZE + 256);  // 8448: nodes and roots
constexpr UINT32 ENC_LEAF_SIZE = (2 * ENC_WINDOW_SIZE);  // 16384: with the leaves
constexpr UINT32 ENC_NEXT_SIZE = (2 * ENC_WINDOW_SIZE + ENC_NODE_SIZE + 255 * 16);  // 28912: with hash heads
static_assert(ENC_NEXT_SIZE == 28912, "hash heads end the next links");
constexpr UINT32 ENC_READ_SIZE = (ENC_WINDOW_SIZE + ENC_MAX_MATCH);  // 8448
constexpr UINT32 ENC_ITEM_BUFFER_SIZE = 16384;
constexpr UINT32 ENC_ITEM_BUFFER_MIN = 4096;

// Hash heads of the child lists follow the links: parent q, first byte c.
static inline UINT32 EncoderHash(UINT32 parent, UINT32 byte) {
  return parent + (byte << (ENC_WINDOW_BITS - 9)) + 2 * ENC_WINDOW_SIZE;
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
static VOID EncoderPutBits(UINT32 numBits, UINT32 value);
// match tree
static VOID EncoderInitSlide(VOID);
static VOID EncoderInsertMatchNode(VOID);
static VOID EncoderDeleteMatchNode(VOID);
static EFI_STATUS EncoderAdvanceMatch(VOID);
static UINT32 EncoderReadSource(UINT8 *buffer, UINT32 count);
// blocks
static UINT32 EncoderBuildHuffmanCode(UINT32 symbolCount, UINT16 *freq, UINT8 *length, UINT16 *code);
static VOID EncoderEmitItem(UINT32 symbol, UINT32 distance);
static VOID EncoderFlushBlock(VOID);

// ---- EncoderBitWriter

// Every completed byte is counted; it is stored only while the destination has room.
static inline VOID PutByte(UINT32 byte) {
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)byte;
    mEncoder.DestinationIndex++;
  }
  mEncoder.CodedBytes++;
}

// Writes the low NumBits (0 to 16) bits of Value, most significant first.
static VOID EncoderPutBits(UINT32 numBits, UINT32 value) {
  if (numBits < mEncoder.BitCount) {
    mEncoder.BitCount -= numBits;
    mEncoder.SubBitBuffer |= (value << mEncoder.BitCount) & 0xFF;
    return;
  }
  numBits -= mEncoder.BitCount;
  PutByte(mEncoder.SubBitBuffer | ((value >> numBits) & 0xFF));
  if (numBits < 8) {
    mEncoder.BitCount = 8 - numBits;
    mEncoder.SubBitBuffer = (value << mEncoder.BitCount) & 0xFF;
    return;
  }
  PutByte((value >> (numBits - 8)) & 0xFF);
  mEncoder.BitCount = 16 - numBits;
  mEncoder.SubBitBuffer = (value << mEncoder.BitCount) & 0xFF;
}

// ---- EncoderHuffmanCode

static VOID DownHeap(UINT32 index, CONST UINT16 *freq) {
  UINT16 *heap = mEncoder.Heap;
  UINT32 heapSize = mEncoder.HeapSize;
  UINT32 entry = heap[index];
  UINT32 child;
  while ((child = 2 * index) <= heapSize) {
    if (child < heapSize && freq[heap[child]] > freq[heap[child + 1]]) {
      child++;
    }
    if (freq[entry] <= freq[heap[child]]) {
      break;
    }
    heap[index] = heap[child];
    index = child;
  }
  heap[index] = (UINT16)entry;
}

// Leaves counted by depth, depths past 16 as 16; then codes moved down until the count fills
// the 16-bit code space exactly.
static VOID MakeLengthCounts(UINT32 symbolCount, UINT32 root) {
  UINT16 *count = mEncoder.LenCount;
  UINT16 *depth = mEncoder.Depth;
  for (UINT32 length = 0; length <= ENC_MAX_CODE_LENGTH; length++) {
    count[length] = 0;
  }
  // Children are numbered below their parents, so one downward sweep gives every depth.
  depth[root] = 0;
  for (UINT32 node = root + 1; node-- > symbolCount;) {
    UINT32 children[2] = {mEncoder.Left[node], mEncoder.Right[node]};
    for (UINT32 side = 0; side < 2; side++) {
      UINT32 child = children[side];
      UINT32 childDepth = depth[node] + 1u;
      if (child >= symbolCount) {
        depth[child] = (UINT16)childDepth;
        continue;
      }
      count[childDepth < ENC_MAX_CODE_LENGTH ? childDepth : ENC_MAX_CODE_LENGTH]++;
    }
  }
  UINT32 sum = 0;
  for (UINT32 length = ENC_MAX_CODE_LENGTH; length > 0; length--) {
    sum += (UINT32)count[length] << (ENC_MAX_CODE_LENGTH - length);
  }
  while (sum != (1u << ENC_MAX_CODE_LENGTH)) {
    count[ENC_MAX_CODE_LENGTH]--;
    for (UINT32 length = ENC_MAX_CODE_LENGTH - 1; length > 0; length--) {
      if (count[length] != 0) {
        count[length]--;
        count[length + 1] += 2;
        break;
      }
    }
    sum--;
  }
}

// Returns the root: a node numbered SymbolCount or more, or the only symbol (0 when none).
static UINT32 EncoderBuildHuffmanCode(UINT32 symbolCount, UINT16 *freq, UINT8 *length, UINT16 *code) {
  UINT16 *heap = mEncoder.Heap;
  UINT32 avail = symbolCount;
  mEncoder.HeapSize = 0;
  heap[1] = 0;
  for (UINT32 symbol = 0; symbol < symbolCount; symbol++) {
    length[symbol] = 0;
    if (freq[symbol] != 0) {
      mEncoder.HeapSize++;
      heap[mEncoder.HeapSize] = (UINT16)symbol;
    }
  }
  if (mEncoder.HeapSize < 2) {
    code[heap[1]] = 0;
    return heap[1];
  }
  for (UINT32 index = mEncoder.HeapSize / 2; index >= 1; index--) {
    DownHeap(index, freq);
  }

  // Symbols are recorded in the order they leave the heap; the least frequent come first
  // and receive the longest lengths.
  UINT32 sorted = 0;
  UINT32 node;
  do {
    UINT32 first = heap[1];
    if (first < symbolCount) {
      mEncoder.SortOrder[sorted++] = (UINT16)first;
    }
    heap[1] = heap[mEncoder.HeapSize];
    mEncoder.HeapSize--;
    DownHeap(1, freq);
    UINT32 second = heap[1];
    if (second < symbolCount) {
      mEncoder.SortOrder[sorted++] = (UINT16)second;
    }
    node = avail++;
    freq[node] = (UINT16)(freq[first] + freq[second]);
    heap[1] = (UINT16)node;
    DownHeap(1, freq);
    mEncoder.Left[node] = (UINT16)first;
    mEncoder.Right[node] = (UINT16)second;
  } while (mEncoder.HeapSize > 1);

  MakeLengthCounts(symbolCount, node);
  UINT32 next = 0;
  for (UINT32 bits = ENC_MAX_CODE_LENGTH; bits > 0; bits--) {
    for (UINT32 index = 0; index < mEncoder.LenCount[bits]; index++) {
      length[mEncoder.SortOrder[next++]] = (UINT8)bits;
    }
  }

  UINT32 start[ENC_MAX_CODE_LENGTH + 2];
  start[1] = 0;
  for (UINT32 bits = 1; bits <= ENC_MAX_CODE_LENGTH; bits++) {
    start[bits + 1] = (start[bits] + mEncoder.LenCount[bits]) << 1;
  }
  for (UINT32 symbol = 0; symbol < symbolCount; symbol++) {
    if (length[symbol] != 0) {
      code[symbol] = (UINT16)start[length[symbol]]++;
    }
  }
  return node;
}

// ---- EncoderBlock
// Items of the current block, and the block itself: header with its three codes, then the
// Huffman-coded items.

static UINT32 BitCountOf(UINT32 value) {
  UINT32 bits = 0;
  while (value != 0) {
    value >>= 1;
    bits++;
  }
  return bits;
}

static VOID EncoderEmitItem(UINT32 symbol, UINT32 distance) {
  UINT8 *items = mEncoder.Items;
  mEncoder.OutputMask >>= 1;
  if (mEncoder.OutputMask == 0) {
    mEncoder.OutputMask = 0x80;
    // Blocks are cut only where a new group of eight items starts.
    if (mEncoder.OutputPos >= mEncoder.ItemBufferSize - 24) {
      EncoderFlushBlock();
      mEncoder.OutputPos = 0;
    }
    mEncoder.FlagPos = mEncoder.OutputPos++;
    items[mEncoder.FlagPos] = 0;
  }
  items[mEncoder.OutputPos++] = (UINT8)symbol;
  mEncoder.CFreq[symbol]++;
  if (symbol >= 256) {
    items[mEncoder.FlagPos] |= (UINT8)mEncoder.OutputMask;
    items[mEncoder.OutputPos++] = (UINT8)(distance >> 8);
    items[mEncoder.OutputPos++] = (UINT8)distance;
    mEncoder.PFreq[BitCountOf(distance)]++;
  }
}

// Extra-set frequencies of the runs and lengths that WriteCLen will write.
static VOID CountTFreq(VOID) {
  for (UINT32 symbol = 0; symbol < ENC_T_SYMBOLS; symbol++) {
    mEncoder.TFreq[symbol] = 0;
  }
  UINT32 count = ENC_C_SYMBOLS;
  while (count > 0 && mEncoder.CLen[count - 1] == 0) {
    count--;
  }
  UINT32 index = 0;
  while (index < count) {
    UINT32 length = mEncoder.CLen[index++];
    if (length != 0) {
      mEncoder.TFreq[length + 2]++;
      continue;
    }
    UINT32 run = 1;
    while (index < count && mEncoder.CLen[index] == 0) {
      index++;
      run++;
    }
    if (run <= 2) {
      mEncoder.TFreq[0] = (UINT16)(mEncoder.TFreq[0] + run);
    } else if (run <= 18) {
      mEncoder.TFreq[1]++;
    } else if (run == 19) {
      mEncoder.TFreq[0]++;
      mEncoder.TFreq[1]++;
    } else {
      mEncoder.TFreq[2]++;
    }
  }
}

// Lengths of the extra or position set, written directly; the extra set has a 2-bit run of
// zeros among positions 3 to 5 right after its third length.
static VOID WritePTLen(CONST UINT8 *lengths, UINT32 count, UINT32 countBits,
                       INT32 specialPosition) {
  while (count > 0 && lengths[count - 1] == 0) {
    count--;
  }
  EncoderPutBits(countBits, count);
  UINT32 index = 0;
  while (index < count) {
    UINT32 length = lengths[index++];
    if (length <= 6) {
      EncoderPutBits(3, length);
    } else {
      EncoderPutBits(length - 3, (1u << (length - 3)) - 2);
    }
    if ((INT32)index == specialPosition) {
      while (index < 6 && lengths[index] == 0) {
        index++;
      }
      EncoderPutBits(2, (index - 3) & 3);
    }
  }
}

static inline VOID PutExtraSymbol(UINT32 symbol) {
  EncoderPutBits(mEncoder.TLen[symbol], mEncoder.TCode[symbol]);
}

// Character-and-length lengths, coded with the extra set.
static VOID WriteCLen(VOID) {
  UINT32 count = ENC_C_SYMBOLS;
  while (count > 0 && mEncoder.CLen[count - 1] == 0) {
    count--;
  }
  EncoderPutBits(ENC_C_COUNT_BITS, count);
  UINT32 index = 0;
  while (index < count) {
    UINT32 length = mEncoder.CLen[index++];
    if (length != 0) {
      PutExtraSymbol(length + 2);
      continue;
    }
    UINT32 run = 1;
    while (index < count && mEncoder.CLen[index] == 0) {
      index++;
      run++;
    }
    if (run <= 2) {
      for (UINT32 repeat = 0; repeat < run; repeat++) {
        PutExtraSymbol(0);
      }
    } else if (run <= 18) {
      PutExtraSymbol(1);
      EncoderPutBits(4, run - 3);
    } else if (run == 19) {
      PutExtraSymbol(0);
      PutExtraSymbol(1);
      EncoderPutBits(4, 15);
    } else {
      PutExtraSymbol(2);
      EncoderPutBits(ENC_C_COUNT_BITS, run - 20);
    }
  }
}

static VOID EncodeP(UINT32 distance) {
  UINT32 bits = BitCountOf(distance);
  EncoderPutBits(mEncoder.PLen[bits], mEncoder.PCode[bits]);
  if (bits > 1) {
    EncoderPutBits(bits - 1, distance & ((1u << (bits - 1)) - 1));
  }
}

static VOID EncoderFlushBlock(VOID) {
  UINT32 root = EncoderBuildHuffmanCode(ENC_C_SYMBOLS, mEncoder.CFreq, mEncoder.CLen,
                                        mEncoder.CCode);
  UINT32 items = mEncoder.CFreq[root];
  EncoderPutBits(16, items);
  if (root >= ENC_C_SYMBOLS) {
    CountTFreq();
    UINT32 tRoot = EncoderBuildHuffmanCode(ENC_T_SYMBOLS, mEncoder.TFreq, mEncoder.TLen,
                                           mEncoder.TCode);
    if (tRoot >= ENC_T_SYMBOLS) {
      WritePTLen(mEncoder.TLen, ENC_T_SYMBOLS, ENC_T_COUNT_BITS, 3);
    } else {
      EncoderPutBits(ENC_T_COUNT_BITS, 0);
      EncoderPutBits(ENC_T_COUNT_BITS, tRoot);
    }
    WriteCLen();
  } else {
    EncoderPutBits(ENC_T_COUNT_BITS, 0);
    EncoderPutBits(ENC_T_COUNT_BITS, 0);
    EncoderPutBits(ENC_C_COUNT_BITS, 0);
    EncoderPutBits(ENC_C_COUNT_BITS, root);
  }
  UINT32 pRoot = EncoderBuildHuffmanCode(ENC_P_SYMBOLS, mEncoder.PFreq, mEncoder.PLen,
                                         mEncoder.PCode);
  if (pRoot >= ENC_P_SYMBOLS) {
    WritePTLen(mEncoder.PLen, ENC_P_SYMBOLS, ENC_P_COUNT_BITS, -1);
  } else {
    EncoderPutBits(ENC_P_COUNT_BITS, 0);
    EncoderPutBits(ENC_P_COUNT_BITS, pRoot);
  }

  CONST UINT8 *buffer = mEncoder.Items;
  UINT32 pos = 0;
  UINT32 flags = 0;
  for (UINT32 item = 0; item < items; item++) {
    if (item % 8 == 0) {
      flags = buffer[pos++];
    } else {
      flags <<= 1;
    }
    if ((flags & 0x80) != 0) {
      UINT32 symbol = buffer[pos++] + 256u;
      EncoderPutBits(mEncoder.CLen[symbol], mEncoder.CCode[symbol]);
      UINT32 distance = ((UINT32)buffer[pos] << 8) | buffer[pos + 1];
      pos += 2;
      EncodeP(distance);
    } else {
      UINT32 symbol = buffer[pos++];
      EncoderPutBits(mEncoder.CLen[symbol], mEncoder.CCode[symbol]);
    }
  }
  for (UINT32 symbol = 0; symbol < ENC_C_SYMBOLS; symbol++) {
    mEncoder.CFreq[symbol] = 0;
  }
  for (UINT32 symbol = 0; symbol < ENC_P_SYMBOLS; symbol++) {
    mEncoder.PFreq[symbol] = 0;
  }
}

// ---- EncoderMatchTree
// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.

static inline UINT32 Relative(UINT32 position) {
  return position >= mEncoder.Pos ? position - ENC_WINDOW_SIZE : position;
}

// Child of node Parent whose edge starts with Byte, or ENC_NIL.
static UINT32 Child(UINT32 parent, UINT32 byte) {
  UINT16 *next = mEncoder.Next;
  UINT16 *parentOf = mEncoder.Parent;
  UINT32 node = next[EncoderHash(parent, byte)];
  parentOf[ENC_NIL] = (UINT16)parent;  // sentinel ends the chain walk
  while (parentOf[node] != parent) {
    node = next[node];
  }
  return node;
}

static VOID MakeChild(UINT32 parent, UINT32 byte, UINT32 node) {
  UINT16 *next = mEncoder.Next;
  UINT16 *previous = mEncoder.Previous;
  UINT32 head = EncoderHash(parent, byte);
  UINT32 first = next[head];
  next[head] = (UINT16)node;
  next[node] = (UINT16)first;
  previous[first] = (UINT16)node;
  previous[node] = (UINT16)head;
  mEncoder.Parent[node] = (UINT16)parent;
  mEncoder.ChildCount[parent]++;
}

// Puts a new internal node in Old's place, at the current match length, with Old and the
// current position below it.
static VOID Split(UINT32 old) {
  UINT16 *next = mEncoder.Next;
  UINT16 *previous = mEncoder.Previous;
  UINT32 newNode = mEncoder.Avail;
  mEncoder.Avail = next[newNode];
  mEncoder.ChildCount[newNode] = 0;
  UINT32 link = previous[old];
  previous[newNode] = (UINT16)link;
  next[link] = (UINT16)newNode;
  link = next[old];
  next[newNode] = (UINT16)link;
  previous[link] = (UINT16)newNode;
  mEncoder.Parent[newNode] = mEncoder.Parent[old];
  mEncoder.Level[newNode] = (UINT8)mEncoder.MatchLen;
  mEncoder.Position[newNode] = (UINT16)mEncoder.Pos;
  MakeChild(newNode, mEncoder.Text[mEncoder.MatchPos + mEncoder.MatchLen], old);
  MakeChild(newNode, mEncoder.Text[mEncoder.Pos + mEncoder.MatchLen], mEncoder.Pos);
}

static VOID EncoderInitSlide(VOID) {
  for (UINT32 node = ENC_WINDOW_SIZE; node < ENC_NODE_SIZE; node++) {
    mEncoder.Level[node] = 1;
    mEncoder.Position[node] = ENC_NIL;
  }
  for (UINT32 node = ENC_WINDOW_SIZE; node < ENC_LEAF_SIZE; node++) {
    mEncoder.Parent[node] = ENC_NIL;
  }
  mEncoder.Avail = 1;
  for (UINT32 node = 1; node < ENC_WINDOW_SIZE - 1; node++) {
    mEncoder.Next[node] = (UINT16)(node + 1);
  }
  mEncoder.Next[ENC_WINDOW_SIZE - 1] = ENC_NIL;
  for (UINT32 head = ENC_LEAF_SIZE; head < ENC_NEXT_SIZE; head++) {
    mEncoder.Next[head] = ENC_NIL;
  }
}

// Finds the longest match for the current position and enters the position as a leaf.
static VOID EncoderInsertMatchNode(VOID) {
  UINT8 *text = mEncoder.Text;
  UINT16 *parent = mEncoder.Parent;
  UINT16 *position = mEncoder.Position;
  UINT32 pos = mEncoder.Pos;
  UINT32 q;
  UINT32 r;

  if (mEncoder.MatchLen >= 4) {
    // The string one position on shares all but the first byte of the last match.
    mEncoder.MatchLen--;
    r = (mEncoder.MatchPos + 1) | ENC_WINDOW_SIZE;
    while ((q = parent[r]) == ENC_NIL) {
      r = mEncoder.Next[r];
    }
    while (mEncoder.Level[q] >= mEncoder.MatchLen) {
      r = q;
      q = parent[q];
    }
    UINT32 t = q;
    while ((position[t] & ENC_MARK) != 0) {
      position[t] = (UINT16)pos;
      t = parent[t];
    }
    if (t < ENC_WINDOW_SIZE) {
      position[t] = (UINT16)(pos | ENC_MARK);
    }
  } else {
    q = text[pos] + ENC_WINDOW_SIZE;
    UINT32 byte = text[pos + 1];
    r = Child(q, byte);
    if (r == ENC_NIL) {
      MakeChild(q, byte, pos);
      mEncoder.MatchLen = 1;
      return;
    }
    mEncoder.MatchLen = 2;
  }

  for (;;) {
    UINT32 reach;
    if (r >= ENC_WINDOW_SIZE) {
      reach = ENC_MAX_MATCH;
      mEncoder.MatchPos = r;
    } else {
      reach = mEncoder.Level[r];
      mEncoder.MatchPos = position[r] & ~ENC_MARK;
    }
    mEncoder.MatchPos = Relative(mEncoder.MatchPos);
    while (mEncoder.MatchLen < reach) {
      if (text[pos + mEncoder.MatchLen] != text[mEncoder.MatchPos + mEncoder.MatchLen]) {
        Split(r);
        return;
      }
      mEncoder.MatchLen++;
    }
    if (mEncoder.MatchLen >= ENC_MAX_MATCH) {
      break;
    }
    position[r] = (UINT16)pos;
    q = r;
    UINT32 byte = text[pos + mEncoder.MatchLen];
    r = Child(q, byte);
    if (r == ENC_NIL) {
      MakeChild(q, byte, pos);
      return;
    }
    mEncoder.MatchLen++;
  }

  // A full-length match: the current position replaces the old leaf.
  UINT16 *next = mEncoder.Next;
  UINT16 *previous = mEncoder.Previous;
  UINT32 link = previous[r];
  previous[pos] = (UINT16)link;
  next[link] = (UINT16)pos;
  link = next[r];
  next[pos] = (UINT16)link;
  previous[link] = (UINT16)pos;
  parent[pos] = (UINT16)q;
  parent[r] = ENC_NIL;
  next[r] = (UINT16)pos;
}

static inline INT16 AsSigned(UINT32 value) { return (INT16)(UINT16)value; }

// Removes the leaf of the string one window older than the current position.
static VOID EncoderDeleteMatchNode(VOID) {
  UINT16 *parent = mEncoder.Parent;
  UINT16 *next = mEncoder.Next;
  UINT16 *previous = mEncoder.Previous;
  UINT16 *position = mEncoder.Position;
  UINT32 pos = mEncoder.Pos;

  if (parent[pos] == ENC_NIL) {
    return;
  }
  UINT32 r = previous[pos];
  UINT32 s = next[pos];
  next[r] = (UINT16)s;
  previous[s] = (UINT16)r;
  r = parent[pos];
  parent[pos] = ENC_NIL;
  if (r >= ENC_WINDOW_SIZE) {
    return;
  }
  mEncoder.ChildCount[r]--;
  if (mEncoder.ChildCount[r] > 1) {
    return;
  }

  // R keeps one child: push its position up, then let the child take R's place.
  UINT32 t = Relative(position[r] & ~ENC_MARK);
  UINT32 largest = t;
  UINT32 q = parent[r];
  UINT32 u;
  while (((u = position[q]) & ENC_MARK) != 0) {
    u = Relative(u & ~ENC_MARK);
    if (AsSigned(u) > AsSigned(largest)) {
      largest = u;
    }
    position[q] = (UINT16)(largest | ENC_WINDOW_SIZE);
    q = parent[q];
  }
  if (q < ENC_WINDOW_SIZE) {
    u = Relative(u);
    if (AsSigned(u) > AsSigned(largest)) {
      largest = u;
    }
    position[q] = (UINT16)(largest | ENC_WINDOW_SIZE | ENC_MARK);
  }

  s = Child(r, mEncoder.Text[t + mEncoder.Level[r]]);
  UINT32 link = previous[s];
  UINT32 after = next[s];
  next[link] = (UINT16)after;
  previous[after] = (UINT16)link;
  link = previous[r];
  next[link] = (UINT16)s;
  previous[s] = (UINT16)link;
  link = next[r];
  previous[link] = (UINT16)s;
  next[s] = (UINT16)link;
  parent[s] = parent[r];
  parent[r] = ENC_NIL;
  next[r] = (UINT16)mEncoder.Avail;
  mEncoder.Avail = r;
}

static UINT32 EncoderReadSource(UINT8 *buffer, UINT32 count) {
  UINT64 left = (UINT64)(mEncoder.SourceEnd - mEncoder.Source);
  UINT32 taken = left < count ? (UINT32)left : count;
  CopyMem(buffer, mEncoder.Source, taken);
  mEncoder.Source += taken;
  mEncoder.BytesRead += taken;
  return taken;
}

// Moves to the next position, sliding the window when the encoded half is used up.
static EFI_STATUS EncoderAdvanceMatch(VOID) {
  mEncoder.Remainder--;
  mEncoder.Pos++;
  if (mEncoder.Pos == 2 * ENC_WINDOW_SIZE) {
    UINT8 *slide = (UINT8 *)AllocateSmramPool(ENC_READ_SIZE);
    if (slide == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(slide, &mEncoder.Text[ENC_WINDOW_SIZE], ENC_READ_SIZE);
    CopyMem(&mEncoder.Text[0], slide, ENC_READ_SIZE);
    FreeSmramPool(slide);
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
  UINT32 size = ENC_ITEM_BUFFER_SIZE;
  mEncoder.Items = (UINT8 *)AllocateZeroSmramPool(size);
  while (mEncoder.Items == nullptr) {
    size = size / 10 * 9;
    if (size < ENC_ITEM_BUFFER_MIN) {
      break;
    }
    mEncoder.Items = (UINT8 *)AllocateZeroSmramPool(size);
  }
  mEncoder.ItemBufferSize = size;
  if (mEncoder.Text == nullptr || mEncoder.Level == nullptr || mEncoder.ChildCount == nullptr ||
      mEncoder.Position == nullptr || mEncoder.Parent == nullptr ||
      mEncoder.Previous == nullptr || mEncoder.Next == nullptr || mEncoder.Items == nullptr) {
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
  for (UINT32 symbol = 0; symbol < ENC_C_SYMBOLS; symbol++) {
    mEncoder.CFreq[symbol] = 0;
  }
  for (UINT32 symbol = 0; symbol < ENC_P_SYMBOLS; symbol++) {
    mEncoder.PFreq[symbol] = 0;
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
    UINT32 lastMatchLen = mEncoder.MatchLen;
    UINT32 lastMatchPos = mEncoder.MatchPos;
    if (EFI_ERROR(EncoderAdvanceMatch())) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (mEncoder.MatchLen > mEncoder.Remainder) {
      mEncoder.MatchLen = mEncoder.Remainder;
    }
    if (mEncoder.MatchLen > lastMatchLen || lastMatchLen < ENC_THRESHOLD) {
      EncoderEmitItem(mEncoder.Text[mEncoder.Pos - 1], 0);
      continue;
    }
    EncoderEmitItem(lastMatchLen + (256 - ENC_THRESHOLD),
                    (mEncoder.Pos - lastMatchPos - 2) & (ENC_WINDOW_SIZE - 1));
    while (--lastMatchLen > 0) {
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

static VOID PutHeaderWord(UINT32 value) {
  for (UINT32 index = 0; index < 4; index++) {
    if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
      mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)(value >> (8 * index));
      mEncoder.DestinationIndex++;
    }
  }
}

static inline EFI_STATUS Compress(CONST VOID *source, UINT64 sourceSize, VOID *destination,
                                   UINT64 *destinationSize) {
  if (destinationSize == nullptr || (source == nullptr && sourceSize != 0) ||
      (destination == nullptr && *destinationSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The header holds the uncompressed size in 32 bits.
  if (sourceSize > 0xFFFFFFFFull) {
    return EFI_INVALID_PARAMETER;
  }
  mEncoder.Source = (CONST UINT8 *)source;
  mEncoder.SourceEnd = mEncoder.Source + sourceSize;
  mEncoder.Destination = (UINT8 *)destination;
  mEncoder.DestinationIndex = 0;
  mEncoder.DestinationRoom = *destinationSize;
  PutHeaderWord(0);
  PutHeaderWord(0);
  mEncoder.CodedBytes = 0;
  mEncoder.BytesRead = 0;

  if (EFI_ERROR(AllocateWorkArrays())) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EncodeText();
  FreeWorkArrays();
  if (EFI_ERROR(status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = 0;
    mEncoder.DestinationIndex++;
  }
  mEncoder.DestinationIndex = 0;
  PutHeaderWord((UINT32)(mEncoder.CodedBytes + 1));
  PutHeaderWord((UINT32)mEncoder.BytesRead);

  UINT64 needed = mEncoder.CodedBytes + 8 + 1;
  UINT64 room = *destinationSize;
  *destinationSize = needed;
  return needed > room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

struct Result {
  EFI_STATUS Status;
  UINT64 Needed;              // the size reported back
  std::vector<UINT8> Stream;  // the Room bytes of the destination after the call
};

// Encodes into a destination of Room bytes that starts filled with Fill.
static inline Result Encode(const UINT8 *data, size_t size, UINT64 room, UINT8 fill = 0xA5) {
  Result r;
  r.Stream.assign(room, fill);
  r.Needed = room;
  r.Status = Compress(data, size, r.Stream.data(), &r.Needed);
  return r;
}

}  // namespace reference_encoder
