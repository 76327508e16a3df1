// The tree of the window's strings: internal nodes 1 to 8191, a root 8192 + c for each first
// byte c, leaves at the window positions 8192 to 16383. Stored positions are not renumbered
// when the window slides: one at or above the current position is read as 8192 lower.
#include "../base/MemoryHelpers.h"
#include "../platform/FirmwareServices.h"
#include "EncoderState.h"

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

VOID EncoderInitSlide(VOID) {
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
VOID EncoderInsertMatchNode(VOID) {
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
VOID EncoderDeleteMatchNode(VOID) {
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

UINT32 EncoderReadSource(UINT8 *Buffer, UINT32 Count) {
  UINT64 Left = (UINT64)(mEncoder.SourceEnd - mEncoder.Source);
  UINT32 Taken = Left < Count ? (UINT32)Left : Count;
  CopyMem(Buffer, mEncoder.Source, Taken);
  mEncoder.Source += Taken;
  mEncoder.BytesRead += Taken;
  return Taken;
}

// Moves to the next position, sliding the window when the encoded half is used up.
EFI_STATUS EncoderAdvanceMatch(VOID) {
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
