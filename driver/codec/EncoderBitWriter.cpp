#include "EncoderState.h"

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
