/*
 * Moves a flat buffer from or to the chunk variables in one loop. Each pass hands the current
 * name, position and remaining length to MoveMemoryConfigChunk, and the chunk size it reports
 * advances the position and shrinks the remainder. Success means that exactly Size bytes were
 * moved.
 */
#include "MemoryConfigVariables.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../platform/FirmwareServices.h"
#include "MemoryConfigChunk.h"
#include "SmmRuntimeServices.h"

static CONST CHAR16 mFirstChunkName[MEMORY_CONFIG_NAME_LENGTH] = u"MemoryConfig0";

EFI_STATUS AccessMemoryConfigVariables(BOOLEAN Read, UINT64 Size, UINT8 *Buffer) {
  if (Buffer == nullptr) {
    Size = 0;
  }
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (mSmmRuntimeServices == nullptr || gSmst == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  EFI_STATUS Status =
      gSmst->SmmLocateProtocol(&gEfiDecompressProtocolGuid, nullptr, (VOID **)&Decompress);
  if (EFI_ERROR(Status) || Decompress == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }

  CHAR16 Name[MEMORY_CONFIG_NAME_LENGTH];
  CopyMem(Name, mFirstChunkName, sizeof(Name));
  // ChunkSize is left unset here because MoveMemoryConfigChunk zeroes it before doing anything
  // else.
  MEMORY_CONFIG_CHUNK Chunk;
  Chunk.Name = Name;
  Chunk.Decompress = Decompress;
  Chunk.Position = Buffer;
  Chunk.Remaining = Size;
  Status = EFI_SUCCESS;
  while (Chunk.Remaining != 0) {
    Status = MoveMemoryConfigChunk(Read, &Chunk);
    if (EFI_ERROR(Status)) {
      break;  // the chunks before stay done, those after untouched
    }
    Chunk.Position += Chunk.ChunkSize;
    // Cannot wrap below zero: a chunk larger than Remaining is refused with an error, which leaves
    // the loop first. An empty chunk moves only the name on.
    Chunk.Remaining -= Chunk.ChunkSize;
    // one 16-bit code unit, no carry: the eleventh chunk ends in ':'
    Name[MEMORY_CONFIG_NAME_COUNTER] = (CHAR16)(Name[MEMORY_CONFIG_NAME_COUNTER] + 1);
  }
  return Status;
}
