// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.
#include "../base/MemoryHelpers.h"
#include "EncoderState.h"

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
    if (T.Level[Start] >= ENC_MAX_MATCH - 1 ||
        Child(T, Owner, Text[First + ENC_MAX_MATCH - 1]) != Leaf) {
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
