#include "MemoryConfigChunk.h"

#include "../base/Guids.h"
#include "../codec/Codec.h"
#include "../platform/FirmwareServices.h"
#include "MemoryConfigVariables.h"
#include "SmmRuntimeServices.h"

// The stored variable, copied into SMRAM: nothing in it is trusted until checked there.
typedef struct {
  UINT8 *Data;
  UINT32 Size;
  UINT32 ScratchSize;
} STORED_CHUNK;

// Probes the chunk variable, reads it into an SMRAM pool block and reads its header there.
// Present stays FALSE when the probe answered anything but EFI_BUFFER_TOO_SMALL; its status is
// then the chunk's result (a success: an empty chunk).
[[nodiscard]] static EFI_STATUS LoadStoredChunk(MEMORY_CONFIG_CHUNK *Chunk, STORED_CHUNK *Stored,
                                                BOOLEAN *Present) {
  *Present = FALSE;
  UINTN DataSize = 0;
  EFI_STATUS Status = mSmmRuntimeServices->GetVariable(Chunk->Name, &gMemoryConfigVariableGuid,
                                                       nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;  // a success means an empty chunk; an error ends the run
  }
  *Present = TRUE;
  // The header's sizes are 32-bit: a larger or empty variable cannot be a chunk.
  if (DataSize == 0 || (UINT64)DataSize > 0xFFFFFFFFull) {
    return EFI_INVALID_PARAMETER;
  }
  Stored->Data = (UINT8 *)AllocateSmramPool(DataSize);
  if (Stored->Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = DataSize;
  Status = mSmmRuntimeServices->GetVariable(Chunk->Name, &gMemoryConfigVariableGuid, nullptr,
                                            &ReadSize, Stored->Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ReadSize > DataSize) {
    return EFI_INVALID_PARAMETER;
  }
  Stored->Size = (UINT32)ReadSize;
  UINT32 ChunkSize = 0;
  Status = Chunk->Decompress->GetInfo(Chunk->Decompress, Stored->Data, Stored->Size, &ChunkSize,
                                      &Stored->ScratchSize);
  if (!EFI_ERROR(Status)) {
    Chunk->ChunkSize = ChunkSize;
  }
  return Status;
}

[[nodiscard]] static EFI_STATUS DecodeChunk(MEMORY_CONFIG_CHUNK *Chunk, STORED_CHUNK *Stored) {
  VOID *Scratch = AllocateSmramPool(Stored->ScratchSize);
  if (Scratch == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Chunk->Decompress->Decompress(Chunk->Decompress, Stored->Data, Stored->Size,
                                                    Chunk->Position, Chunk->ChunkSize, Scratch,
                                                    Stored->ScratchSize);
  FreeSmramPool(Scratch);
  return Status;
}

[[nodiscard]] static EFI_STATUS StoreChunkVariable(CONST CHAR16 *Name, UINT64 Size, VOID *Data) {
  EFI_STATUS Status = mSmmRuntimeServices->SetVariable(
      Name, &gMemoryConfigVariableGuid, MEMORY_CONFIG_VARIABLE_ATTRIBUTES, Size, Data);
  if (Status != EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  // Room may be held by the old content: delete and store once more. A second failure loses
  // the chunk; that is the store's documented behaviour.
  Status = mSmmRuntimeServices->SetVariable(Name, &gMemoryConfigVariableGuid,
                                            MEMORY_CONFIG_VARIABLE_ATTRIBUTES, 0, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return mSmmRuntimeServices->SetVariable(Name, &gMemoryConfigVariableGuid,
                                          MEMORY_CONFIG_VARIABLE_ATTRIBUTES, Size, Data);
}

[[nodiscard]] static EFI_STATUS EncodeChunk(MEMORY_CONFIG_CHUNK *Chunk) {
  if (Chunk->ChunkSize == 0) {
    return EFI_SUCCESS;  // nothing to store; the name still advances
  }
  VOID *Output = AllocateSmramPool(Chunk->ChunkSize);
  if (Output == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 OutputSize = Chunk->ChunkSize;
  EFI_STATUS Status = CodecCompress(Chunk->Position, Chunk->ChunkSize, Output, &OutputSize);
  // Only a complete compressed form replaces the stored chunk.
  if (!EFI_ERROR(Status) && OutputSize <= Chunk->ChunkSize) {
    Status = StoreChunkVariable(Chunk->Name, OutputSize, Output);
  } else if (!EFI_ERROR(Status)) {
    Status = EFI_BUFFER_TOO_SMALL;
  }
  FreeSmramPool(Output);
  return Status;
}

EFI_STATUS MoveMemoryConfigChunk(BOOLEAN Read, MEMORY_CONFIG_CHUNK *Chunk) {
  Chunk->ChunkSize = 0;  // a failed read is never judged with the previous chunk's size
  STORED_CHUNK Stored = {nullptr, 0, 0};
  BOOLEAN Present = FALSE;
  EFI_STATUS Status = LoadStoredChunk(Chunk, &Stored, &Present);
  if (!Present) {
    return Status;
  }
  if ((UINT64)Chunk->ChunkSize > Chunk->Remaining) {
    FreeSmramPool(Stored.Data);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Read) {
    if (Status == EFI_SUCCESS) {
      Status = DecodeChunk(Chunk, &Stored);
    }
    FreeSmramPool(Stored.Data);
    return Status;
  }
  FreeSmramPool(Stored.Data);  // only its header was needed
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return EncodeChunk(Chunk);
}
