// The saved memory configuration moved between a flat SMRAM buffer and the run of compressed
// chunk variables "MemoryConfig0", "MemoryConfig1", ... that boot-time memory initialisation
// created. The number and size of the chunks are those of the stored variables.
#pragma once
#include "../base/Base.h"

// Passed unchanged on every write and delete; bit 12 is the store's own business.
#define MEMORY_CONFIG_VARIABLE_ATTRIBUTES 0x00001007u
// Code unit of the chunk name that counts the chunks ("MemoryConfig0" has it at index 12).
#define MEMORY_CONFIG_NAME_COUNTER 12
#define MEMORY_CONFIG_NAME_LENGTH 14

// Read (non-zero): decompresses the chunks into Buffer; otherwise compresses Buffer back into
// the chunks. Size bytes of Buffer (in SMRAM) are moved. A null Buffer or a Size of 0 touches
// no variable: EFI_INVALID_PARAMETER. The runtime services must have been located first.
[[nodiscard]] EFI_STATUS AccessMemoryConfigVariables(BOOLEAN Read, UINT64 Size, UINT8 *Buffer);
