// Boot-time memory initialisation's part in the saved memory configuration: it builds the
// block from the platform, cuts it into chunks and stores each compressed under
// "MemoryConfig0", "MemoryConfig1", ...; on the next boot it reads them back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/base/Base.h"
#include "driver/persistence/MemoryConfigVariables.h"
#include "driver/topology/HostInfo.h"
#include "emulator/firmware/VariableStore.h"
#include "emulator/hw/SavedMemConfigFields.h"
#include "emulator/model/MemoryConfigModel.h"

namespace orvik::emu {

class Emulator;

inline constexpr size_t kSavedMemConfigSize = 136826;
inline constexpr size_t kSavedMemConfigCrcOffset = 136724;
inline constexpr uint32_t kMemoryConfigAttributes = MEMORY_CONFIG_VARIABLE_ATTRIBUTES;

// Offsets of the areas of the block (socket numbering).
size_t SavedSocketOffset(unsigned socket);
size_t SavedControllerOffset(unsigned socket, unsigned controller);
size_t SavedChannelOffset(unsigned socket, unsigned channel);
size_t SavedDimmOffset(unsigned socket, unsigned channel, unsigned dimm);
size_t SavedRankOffset(unsigned socket, unsigned channel, unsigned dimm, unsigned rank);
size_t SavedSocketRegisterOffset(unsigned socket);

// CRC-16/XMODEM of the covered range (offsets 40 to 136727, the CRC field taken as 0).
uint16_t SavedMemConfigCrc(const std::vector<uint8_t> &block);
uint16_t StoredSavedMemConfigCrc(const std::vector<uint8_t> &block);
// Stores the CRC of the block in its CRC field.
void SealSavedMemConfig(std::vector<uint8_t> &block);

// The block memory initialisation saves for this snapshot: DIMM and rank present bytes, rank
// disabled bytes, rank device bytes and tag indexes, then the model's overrides, sealed.
std::vector<uint8_t> BuildSavedMemConfig(const RAS_HOST_INFO &hostInfo, const MemoryConfigModel &model);

// Name of chunk Index: "MemoryConfig0" with its last code unit advanced by Index.
std::u16string MemoryConfigChunkName(unsigned index);

// One chunk as memory initialisation stores it: compressed with the project's encoder.
std::vector<uint8_t> CompressMemoryConfigChunk(const uint8_t *data, size_t size);

// Replaces the chunk variables with Block cut into ChunkSize pieces, each compressed with the
// project's encoder. Removes stale chunk variables beyond the new run.
void StoreSavedMemConfig(VariableStore &store, const std::vector<uint8_t> &block, uint32_t chunkSize);

struct MemoryConfigChunkInfo {
  std::u16string name;
  size_t storedSize = 0;
  uint32_t compressedSize = 0;    // header field
  uint32_t uncompressedSize = 0;  // header field
  bool headerValid = false;       // at least 8 bytes and not shorter than the header says
};
// The run of chunk variables as stored, in order, up to the first missing name.
std::vector<MemoryConfigChunkInfo> ListMemoryConfigChunks(const VariableStore &store);

// What the next boot reads: every chunk decoded in order. EFI_SUCCESS only when all decoded
// and they add up to exactly the block size; Block then holds it.
EFI_STATUS ReadSavedMemConfig(const VariableStore &store, std::vector<uint8_t> &block);

// One run-time field of the block that differs between two versions of it.
struct SavedFieldChange : SavedField {
  uint32_t oldValue = 0, newValue = 0;
};
// Every field the S3-entry refresh may write whose value differs, in block order of the areas.
std::vector<SavedFieldChange> DiffSavedMemConfig(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after);

// What the boot's memory initialisation did with the saved configuration.
struct MemoryInitRecord {
  enum class Outcome {
    NotAsked,  // the platform's memoryConfig is not present
    Kept,      // the stored configuration reads back whole with a valid CRC
    Written,   // none was stored: a fresh one was written
    Replaced,  // the stored one was incomplete or failed its CRC: a fresh one replaced it
  };
  Outcome outcome = Outcome::NotAsked;
  std::string reason;  // Replaced: what was wrong with the stored one
  // "memory initialisation wrote a fresh configuration (the stored one ...)" and the like.
  std::string Text() const;
};

// Boot hook, as real memory initialisation: when the platform asks for it, a stored
// configuration that reads back whole with a valid CRC is kept (a warm boot, an --nvram file);
// a missing, incomplete or corrupted one is replaced by a fresh block from the platform. The
// outcome is Emu.ModelState<MemoryInitRecord>().
void InstallMemoryConfigVariables(Emulator &emu);

}  // namespace orvik::emu
