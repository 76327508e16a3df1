// One chunk of the variable run: loading the stored variable into SMRAM and moving its bytes.
#pragma once
#include "../base/Base.h"
#include "../platform/Decompress.h"

typedef struct {
  CONST CHAR16 *Name;
  EFI_DECOMPRESS_PROTOCOL *Decompress;
  UINT8 *Position;   // where the chunk's bytes lie in the flat buffer
  UINT64 Remaining;  // bytes of the flat buffer not yet moved, this chunk's included
  UINT32 ChunkSize;  // uncompressed size of the stored chunk; 0 until its header is read
} MEMORY_CONFIG_CHUNK;

// Moves one chunk in the given direction. On a result that is not an error, ChunkSize bytes
// were moved (0 for a chunk the store reports as empty). Frees every block it takes.
[[nodiscard]] EFI_STATUS MoveMemoryConfigChunk(BOOLEAN Read, MEMORY_CONFIG_CHUNK *Chunk);
