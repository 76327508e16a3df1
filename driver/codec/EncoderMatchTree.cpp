// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.
#include "../base/MemoryHelpers.h"
#include "EncoderState.h"

static inline UINT32 Relative(CONST MATCH_TREE &T, UINT32 Position) {
  return Position >= T.Pos ? Position - ENC_WINDOW_SIZE : Position;
}

// IfSet when Condition holds, else IfClear, with no branch, for choices whose outcome cannot be
// predicted. One conditional move: written as masks, one compiler made a chain of five steps of
// it on the walk's path (the host build's encoder about 6 % faster as a move, the image's 5 %).
static inline UINT32 Select(BOOLEAN Condition, UINT32 IfSet, UINT32 IfClear) {
  UINT32 Chosen = IfClear;
  __asm__("test %1, %1\n\tcmovnz %2, %0" : "+r"(Chosen) : "r"(Condition), "r"(IfSet) : "cc");
  return Chosen;
}

// The link that points at a node from before it: a node's Next, or a list's head (the heads
// follow the nodes in one block). Chosen without a branch: whether a node is the first in its
// list is a coin toss.
static inline UINT16 *LinkBefore(MATCH_TREE &T, UINT32 Previous) {
  UINT32 AsHead = (UINT32)ENC_HEADS_OFFSET + (Previous - ENC_LEAF_SIZE) * (UINT32)sizeof(UINT16);
  UINT32 AsNode = Previous * (UINT32)sizeof(MATCH_NODE) +
                  (UINT32) __builtin_offsetof(MATCH_NODE, Next);
  return (UINT16 *)((UINT8 *)T.Nodes + Select(Previous >= ENC_LEAF_SIZE, AsHead, AsNode));
}

// Child of node Parent whose edge starts with Byte, or ENC_NIL.
static inline UINT32 Child(MATCH_TREE &T, UINT32 Parent, UINT32 Byte) {
  MATCH_NODE *Nodes = T.Nodes;
  UINT32 Node = T.Heads[EncoderHash(Parent, Byte)];
  Nodes[ENC_NIL].Parent = (UINT16)Parent;  // sentinel ends the chain walk
  // The first two of the list are chosen between without a branch: most walks end there, but
  // at which of them is a coin toss.
  UINT32 Second = Nodes[Node].Next;
  Node = Select(Nodes[Node].Parent != Parent, Second, Node);
  while (Nodes[Node].Parent != Parent) {
    Node = Nodes[Node].Next;
  }
  return Node;
}

static inline VOID MakeChild(MATCH_TREE &T, UINT32 Parent, UINT32 Byte, UINT32 Node) {
  MATCH_NODE *Nodes = T.Nodes;
  UINT32 Head = EncoderHash(Parent, Byte);
  UINT32 First = T.Heads[Head];
  T.Heads[Head] = (UINT16)Node;
  Nodes[Node].Next = (UINT16)First;
  Nodes[First].Previous = (UINT16)Node;
  Nodes[Node].Previous = (UINT16)(Head + ENC_LEAF_SIZE);
  Nodes[Node].Parent = (UINT16)Parent;
  Nodes[Parent].ChildCount++;
}

// Puts node New in Old's place in its list and under Old's parent.
static inline VOID TakePlace(MATCH_TREE &T, UINT32 Old, UINT32 New) {
  MATCH_NODE *Nodes = T.Nodes;
  UINT32 Link = Nodes[Old].Previous;
  Nodes[New].Previous = (UINT16)Link;
  *LinkBefore(T, Link) = (UINT16)New;
  Link = Nodes[Old].Next;
  Nodes[New].Next = (UINT16)Link;
  Nodes[Link].Previous = (UINT16)New;
  Nodes[New].Parent = Nodes[Old].Parent;
}

// Puts a new internal node in Old's place, at the current match length, with Old and the
// current position below it.
static inline VOID Split(MATCH_TREE &T, UINT32 Old) {
  MATCH_NODE *Nodes = T.Nodes;
  UINT32 New = T.Avail;
  T.Avail = Nodes[New].Next;
  Nodes[New].ChildCount = 0;
  TakePlace(T, Old, New);
  Nodes[New].Level = (UINT8)T.MatchLen;
  T.Position[New] = (UINT16)T.Pos;
  MakeChild(T, New, T.Text[T.MatchPos + T.MatchLen], Old);
  MakeChild(T, New, T.Text[T.Pos + T.MatchLen], T.Pos);
}

// The work block comes zeroed: every parent, position and list head starts as ENC_NIL.
VOID EncoderInitSlide(VOID) {
  MATCH_NODE *Nodes = mEncoder.Tree.Nodes;
  for (UINT32 Node = ENC_WINDOW_SIZE; Node < ENC_NODE_SIZE; Node++) {
    Nodes[Node].Level = 1;
  }
  mEncoder.Tree.Avail = 1;
  for (UINT32 Node = 1; Node < ENC_WINDOW_SIZE - 1; Node++) {
    Nodes[Node].Next = (UINT16)(Node + 1);
  }
  Nodes[ENC_WINDOW_SIZE - 1].Next = ENC_NIL;
}

// Finds the longest match for the current position and enters the position as a leaf.
static inline __attribute__((always_inline)) VOID InsertMatchNode(MATCH_TREE &T) {
  UINT8 *Text = T.Text;
  MATCH_NODE *Nodes = T.Nodes;
  UINT16 *Position = T.Position;
  UINT32 Pos = T.Pos;
  UINT32 MatchLen = T.MatchLen;
  UINT32 Q;
  UINT32 R;
  if (MatchLen >= 4) {
    // The string one position on shares all but the first byte of the last match.
    MatchLen--;
    R = (T.MatchPos + 1) | ENC_WINDOW_SIZE;
    while ((Q = Nodes[R].Parent) == ENC_NIL) {
      R = Nodes[R].Next;
    }
    while (Nodes[Q].Level >= MatchLen) {
      R = Q;
      Q = Nodes[Q].Parent;
    }
    // Pushing the position up stops at each node with even odds: the first two nodes are
    // passed without a branch (an unmarked node is written back unchanged and kept).
    UINT32 U = Q;
    for (UINT32 Step = 0; Step < 2; Step++) {
      UINT32 Held = Position[U];
      BOOLEAN Marked = (Held & ENC_MARK) != 0;
      Position[U] = (UINT16)Select(Marked, Pos, Held);
      U = Select(Marked, Nodes[U].Parent, U);
    }
    while ((Position[U] & ENC_MARK) != 0) {
      Position[U] = (UINT16)Pos;
      U = Nodes[U].Parent;
    }
    Position[U] = (UINT16)Select(U < ENC_WINDOW_SIZE, Pos | ENC_MARK, Position[U]);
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
      Reach = Nodes[R].Level;
      MatchPos = Position[R] & ~ENC_MARK;
    }
    MatchPos = Relative(T, MatchPos);
    // Eight bytes a step while the edge has that many left; the bytes of both strings lie
    // inside the text (the current one ends at most 255 past the last position).
    while (MatchLen + 8 <= Reach) {
      UINT64 Differ = ReadUnaligned64(&Text[Pos + MatchLen]) ^
                      ReadUnaligned64(&Text[MatchPos + MatchLen]);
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
  TakePlace(T, R, Pos);
  Nodes[R].Parent = ENC_NIL;
  Nodes[R].Next = (UINT16)Pos;
}

static inline INT16 AsSigned(UINT32 Value) { return (INT16)(UINT16)Value; }

// Removes the leaf of the string one window older than the current position.
static inline __attribute__((always_inline)) VOID DeleteMatchNode(MATCH_TREE &T) {
  MATCH_NODE *Nodes = T.Nodes;
  UINT16 *Position = T.Position;
  UINT32 Pos = T.Pos;

  MATCH_NODE Leaf = Nodes[Pos];
  if (Leaf.Parent == ENC_NIL) {
    return;
  }
  *LinkBefore(T, Leaf.Previous) = Leaf.Next;
  Nodes[Leaf.Next].Previous = Leaf.Previous;
  UINT32 R = Leaf.Parent;
  Nodes[Pos].Parent = ENC_NIL;
  if (R >= ENC_WINDOW_SIZE) {
    return;
  }
  Nodes[R].ChildCount--;
  if (Nodes[R].ChildCount > 1) {
    return;
  }

  // R keeps one child: push its position up, then let the child take R's place.
  UINT32 First = Relative(T, Position[R] & ~ENC_MARK);
  UINT32 Largest = First;
  UINT32 Q = Nodes[R].Parent;
  // The first node's mark is a coin toss: it is passed without a branch (an unmarked node is
  // written back unchanged and kept).
  UINT32 Held = Position[Q];
  BOOLEAN Marked = (Held & ENC_MARK) != 0;
  UINT32 Pushed = Relative(T, Held & ~ENC_MARK);
  Pushed = Select(AsSigned(Pushed) > AsSigned(Largest), Pushed, Largest);
  Largest = Select(Marked, Pushed, Largest);
  Position[Q] = (UINT16)Select(Marked, Largest | ENC_WINDOW_SIZE, Held);
  Q = Select(Marked, Nodes[Q].Parent, Q);
  UINT32 U;
  while (((U = Position[Q]) & ENC_MARK) != 0) {
    U = Relative(T, U & ~ENC_MARK);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE);
    Q = Nodes[Q].Parent;
  }
  if (Q < ENC_WINDOW_SIZE) {
    U = Relative(T, U);
    if (AsSigned(U) > AsSigned(Largest)) {
      Largest = U;
    }
    Position[Q] = (UINT16)(Largest | ENC_WINDOW_SIZE | ENC_MARK);
  }

  UINT32 S = Child(T, R, T.Text[First + Nodes[R].Level]);
  UINT32 Link = Nodes[S].Previous;
  UINT32 After = Nodes[S].Next;
  *LinkBefore(T, Link) = (UINT16)After;
  Nodes[After].Previous = (UINT16)Link;
  TakePlace(T, R, S);
  Nodes[R].Parent = ENC_NIL;
  Nodes[R].Next = (UINT16)T.Avail;
  T.Avail = R;
}

// Asks for the entries the next step's removal of a leaf will touch, so that they arrive
// while this step's search runs.
static inline VOID PrefetchNextLeaf(MATCH_TREE &T) {
  MATCH_NODE Leaf = T.Nodes[((T.Pos + 1) & (ENC_LEAF_SIZE - 1)) | ENC_WINDOW_SIZE];
  __builtin_prefetch(LinkBefore(T, Leaf.Previous), 1);
  __builtin_prefetch(&T.Nodes[Leaf.Next], 1);
  __builtin_prefetch(&T.Nodes[Leaf.Parent], 1);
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
  MATCH_NODE *Nodes = T.Nodes;
  UINT16 *Position = T.Position;
  UINT32 First = T.Pos + 1;
  UINT32 Leaf = T.Pos;
  // The last match must be that leaf's predecessor, and the leaf must still be in the tree.
  if (((T.MatchPos + 1) | ENC_WINDOW_SIZE) != Leaf || Nodes[Leaf].Parent == ENC_NIL) {
    return 0;
  }
  // Each step deletes nothing, and its single comparison finds the run going on.
  UINT32 Limit = 2 * ENC_WINDOW_SIZE - First;  // the window slides at the end of the text
  if (Limit > Count) {
    Limit = Count;
  }
  UINT32 Steps = 0;
  UINT32 RunByte = Text[First + ENC_MAX_MATCH - 2];
  CONST MATCH_NODE *Old = &Nodes[First];
  CONST UINT8 *Ahead = &Text[First + ENC_MAX_MATCH - 1];
  UINT64 RunWord = RunByte * 0x0101010101010101ull;
  while (Steps + 8 <= Limit) {
    UINT64 Differ = ReadUnaligned64(&Ahead[Steps]) ^ RunWord;
    CONST MATCH_NODE *Group = &Old[Steps];
    Differ |= (UINT32)(Group[0].Parent | Group[1].Parent | Group[2].Parent | Group[3].Parent |
                       Group[4].Parent | Group[5].Parent | Group[6].Parent | Group[7].Parent);
    if (Differ != 0) {
      break;
    }
    Steps += 8;
  }
  while (Steps < Limit && Old[Steps].Parent == ENC_NIL && Ahead[Steps] == RunByte) {
    Steps++;
  }
  if (Steps == 0) {
    return 0;
  }
  UINT32 Owner = Nodes[Leaf].Parent;
  UINT32 Start = Owner;  // where the search climbs to, and the pushing up of positions starts
  if (Nodes[Owner].Level >= ENC_MAX_MATCH - 1) {
    // The climb stops one node up; the leaf is the owner's child by the run's byte (the
    // look-up leaves the same sentinel behind as the step's own would).
    Start = Nodes[Owner].Parent;
    if (Nodes[Start].Level >= ENC_MAX_MATCH - 1 ||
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
    U = Nodes[U].Parent;
  }
  UINT32 Last = First + Steps - 1;
  // The leaves handed on are left out of the tree, each pointing on to its replacement (the
  // ones after the first had no parent already).
  TakePlace(T, Leaf, Last);
  Nodes[Leaf].Parent = ENC_NIL;
  MATCH_NODE *Handed = &Nodes[Leaf];
  UINT32 Successor = First;
  for (; Successor + 4 <= Last; Successor += 4, Handed += 4) {
    Handed[0].Next = (UINT16)Successor;
    Handed[1].Next = (UINT16)(Successor + 1);
    Handed[2].Next = (UINT16)(Successor + 2);
    Handed[3].Next = (UINT16)(Successor + 3);
  }
  for (; Successor <= Last; Successor++, Handed++) {
    Handed->Next = (UINT16)Successor;
  }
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
    PrefetchNextLeaf(T);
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
    EmitItem(LastMatchLen + (256 - ENC_THRESHOLD),
             (T.Pos - LastMatchPos - 2) & (ENC_WINDOW_SIZE - 1));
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
