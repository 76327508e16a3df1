#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"
#include "Codec.h"
#include "EncoderState.h"

RAS_MODULE_STATE ENCODER_STATE mEncoder;

// No allocator: the SMRAM pool (no table of pointers, so the image carries no relocations for it).
VOID *EncoderAllocate(UINTN Size) {
  if (mEncoder.Allocator == nullptr) {
    return AllocateSmramPool(Size);
  }
  return mEncoder.Allocator->Allocate(Size);
}

// Must run with the same Allocator setting that served the allocation, since the block goes back
// to whichever source is selected now.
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

// Position, Heads and Text point into the block that Nodes begins, so freeing Nodes releases all
// four; this requires Nodes to sit at the start of that block. Clearing the pointers makes a
// repeated call harmless.
static VOID FreeWorkArrays(VOID) {
  EncoderFree(mEncoder.Tree.Nodes);
  EncoderFree(mEncoder.Items);
  mEncoder.Tree.Nodes = nullptr;
  mEncoder.Tree.Position = nullptr;
  mEncoder.Tree.Heads = nullptr;
  mEncoder.Tree.Text = nullptr;
  mEncoder.Items = nullptr;
}

[[nodiscard]] static EFI_STATUS AllocateWorkArrays(VOID) {
  // The tree and the text in one block, so that they lie close together in the cache.
  UINT8 *Work = (UINT8 *)EncoderAllocateZero(ENC_WORK_SIZE);
  if (Work == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mEncoder.Tree.Nodes = (MATCH_NODE *)(Work + ENC_NODES_OFFSET);
  mEncoder.Tree.Position = (UINT16 *)(Work + ENC_POSITION_OFFSET);
  mEncoder.Tree.Heads = (UINT16 *)(Work + ENC_HEADS_OFFSET);
  mEncoder.Tree.Text = Work + ENC_TEXT_OFFSET;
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
  if (mEncoder.Items == nullptr) {
    FreeWorkArrays();
    return EFI_OUT_OF_RESOURCES;
  }
  mEncoder.Items[0] = 0;
  return EFI_SUCCESS;
}

[[nodiscard]] static EFI_STATUS EncodeText(VOID) {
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

// Stores the low byte first: 0x1234 becomes 34 12 00 00. Bytes beyond the destination's room are
// dropped and the index stays put.
static VOID PutHeaderWord(UINT32 Value) {
  for (UINT32 Index = 0; Index < 4; Index++) {
    if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
      mEncoder.Destination[mEncoder.DestinationIndex] = (UINT8)(Value >> (8 * Index));
      mEncoder.DestinationIndex++;
    }
  }
}

EFI_STATUS CodecCompress(CONST VOID *Source, UINT64 SourceSize, VOID *Destination,
                         UINT64 *DestinationSize) {
  return CodecCompressWith(nullptr, Source, SourceSize, Destination, DestinationSize);
}

EFI_STATUS CodecCompressWith(CONST CODEC_ALLOCATOR *Allocator, CONST VOID *Source,
                             UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  // A null destination is accepted with a room of 0, which lets a caller ask for the needed size
  // first.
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
  // These two words hold the place of the header, so that coded bytes start at offset 8.
  PutHeaderWord(0);
  PutHeaderWord(0);
  mEncoder.CodedBytes = 0;
  mEncoder.BytesRead = 0;

  if (EFI_ERROR(AllocateWorkArrays())) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EncodeText();
  // Runs before the status is checked, so the arrays are released on both outcomes.
  FreeWorkArrays();
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Ends the stream with a zero byte, which the sizes below count as the extra 1.
  if (mEncoder.DestinationIndex < mEncoder.DestinationRoom) {
    mEncoder.Destination[mEncoder.DestinationIndex] = 0;
    mEncoder.DestinationIndex++;
  }
  mEncoder.DestinationIndex = 0;
  // With 20 coded bytes the header records 21, and the total needed is 29.
  PutHeaderWord((UINT32)(mEncoder.CodedBytes + 1));
  PutHeaderWord((UINT32)mEncoder.BytesRead);

  UINT64 Needed = mEncoder.CodedBytes + COMPRESS_HEADER_SIZE + 1;
  // The room has to be saved before the same variable is overwritten with the needed size.
  UINT64 Room = *DestinationSize;
  *DestinationSize = Needed;
  return Needed > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
