#include "emulator/hw/MemoryConfigVariables.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/base/Guids.h"
#include "driver/codec/Codec.h"
#include "driver/persistence/SavedMemConfig.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/Emulator.h"
#include "emulator/hw/SavedMemConfigFields.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {
namespace {

// The range ends before offset 136728, so the CRC field at 136724 and 136725 lies inside it and
// has to be masked out.
constexpr size_t kCrcStart = 40;
constexpr size_t kCrcLength = 136688;
constexpr uint32_t kScratchSize = 13376;

// Logical rank of each DIMM x 4 + rank-in-DIMM, as the rank counters number them.
uint8_t LogicalRankOf(const RAS_CHANNEL_INFO &channel, unsigned dimm, unsigned rank) {
  const uint8_t logical = LogicalRankOfDimmRank(channel.DimmCount, dimm * kRanksPerDimm + rank);
  return logical == kLogicalRanks ? 0xFF : logical;
}

void PutRanks(std::vector<uint8_t> &block, unsigned socket, unsigned socketChannel, const RAS_CHANNEL_INFO &channel) {
  for (unsigned dimm = 0; dimm < 3; dimm++) {
    const RAS_DIMM_INFO &info = channel.Dimm[dimm];
    if (info.Present == 0) continue;
    block[SavedDimmOffset(socket, socketChannel, dimm)] = 1;
    for (unsigned rank = 0; rank < 4; rank++) {
      const uint8_t logical = LogicalRankOf(channel, dimm, rank);
      // A rank with a logical number takes its presence from the channel mask; one without a
      // number has no mask bit, so its enabled flag decides.
      const bool present = logical != 0xFF ? ((channel.RankPresentMask >> logical) & 1) != 0
                                           : info.RankEnabled[rank] != 0;
      if (!present) continue;
      const size_t rankBase = SavedRankOffset(socket, socketChannel, dimm, rank);
      block[rankBase + 201] = 1;
      block[rankBase + 203] = info.WideDeviceRanks != 0 ? 4 : 8;  // device width of the rank
      block[rankBase + 204] = logical;
      // The byte is inverted: 1 means disabled. A rank in the mask whose enabled flag is 0 is thus
      // saved as present but disabled.
      block[SavedDimmOffset(socket, socketChannel, dimm) + 12 + rank] = info.RankEnabled[rank] == 0 ? 1 : 0;
    }
  }
}

// Writes only the values the model sets and leaves the built ones otherwise. It does not touch the
// present bytes, so an override alone does not make a rank present.
void ApplyOverrides(std::vector<uint8_t> &block, const MemoryConfigModel &model) {
  for (const SavedRankOverride &rank : model.ranks) {
    const size_t rankBase = SavedRankOffset(rank.socket, rank.channel, rank.dimm, rank.rank);
    if (rank.tag) block[rankBase + 210] = *rank.tag;
    if (rank.tagIndex) block[rankBase + 204] = *rank.tagIndex;
    if (rank.device) block[rankBase + 203] = *rank.device;
    if (rank.disabled) block[SavedDimmOffset(rank.socket, rank.channel, rank.dimm) + 12 + rank.rank] = *rank.disabled;
  }
  for (const SavedChannelOverride &channel : model.channels) {
    const size_t base = SavedChannelOffset(channel.socket, channel.channel);
    if (channel.tagMode) block[base + 39] = *channel.tagMode;
    if (channel.tagged) block[base + 7732] = *channel.tagged;
    if (channel.taggedDevice) block[base + 7733] = *channel.taggedDevice;
  }
}

// Memory initialisation runs before the driver: the encoder's work arrays come from a host heap
// of its own, so the SMRAM pool stays untouched.
VOID *EFIAPI HostAllocate(UINTN size) { return std::malloc(size == 0 ? 1 : size); }
VOID EFIAPI HostFree(VOID *buffer) { std::free(buffer); }
// HostAllocate asks for at least one byte because malloc(0) may return null, which would look like
// a failed allocation.
constexpr CODEC_ALLOCATOR kHostAllocator = {HostAllocate, HostFree};

}  // namespace

std::vector<uint8_t> CompressMemoryConfigChunk(const uint8_t *data, size_t size) {
  // First guess with room for data that does not shrink: 4096 bytes get 4096 + 512 + 64 = 4672.
  std::vector<uint8_t> out(size + size / 8 + 64);
  UINT64 outSize = out.size();
  EFI_STATUS status = CodecCompressWith(&kHostAllocator, data, size, out.data(), &outSize);
  // The size the encoder wrote back becomes the new buffer size for a single retry; a second
  // failure throws.
  if (status == EFI_BUFFER_TOO_SMALL) {
    out.resize(outSize);
    status = CodecCompressWith(&kHostAllocator, data, size, out.data(), &outSize);
  }
  if (EFI_ERROR(status)) throw std::runtime_error("memory configuration chunk did not compress");
  // Drops the unused tail, so the stored variable ends with the encoded data.
  out.resize(outSize);
  return out;
}

// The driver's layout, the one definition of the block's areas.
size_t SavedSocketOffset(unsigned socket) { return SavedSocketBase(socket); }
size_t SavedControllerOffset(unsigned socket, unsigned controller) { return SavedControllerBase(socket, controller); }
size_t SavedChannelOffset(unsigned socket, unsigned channel) { return SavedChannelBase(socket, channel); }
size_t SavedDimmOffset(unsigned socket, unsigned channel, unsigned dimm) {
  return SavedDimmBase(socket, channel, dimm);
}
size_t SavedRankOffset(unsigned socket, unsigned channel, unsigned dimm, unsigned rank) {
  return SavedRankBase(socket, channel, dimm, rank);
}
size_t SavedSocketRegisterOffset(unsigned socket) { return SavedSocketRegisterBase(socket); }

uint16_t SavedMemConfigCrc(const std::vector<uint8_t> &block) {
  uint16_t crc = 0;
  for (size_t offset = kCrcStart; offset < kCrcStart + kCrcLength; offset++) {
    // Counting the field as 0 gives the same result before and after sealing. A block that ends
    // inside the covered range makes at() throw.
    const bool inField = offset == kSavedMemConfigCrcOffset || offset == kSavedMemConfigCrcOffset + 1;
    crc ^= static_cast<uint16_t>((inField ? 0 : block.at(offset)) << 8);
    // Works from the top bit down. From a CRC of 0, byte 0x01 enters as 0x0100, seven shifts make
    // it 0x8000, and the eighth drops the top bit and leaves 0x1021.
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// The low byte comes first: 0x34 followed by 0x12 reads as 0x1234.
uint16_t StoredSavedMemConfigCrc(const std::vector<uint8_t> &block) {
  return static_cast<uint16_t>(block.at(kSavedMemConfigCrcOffset) | (block.at(kSavedMemConfigCrcOffset + 1) << 8));
}

void SealSavedMemConfig(std::vector<uint8_t> &block) {
  const uint16_t crc = SavedMemConfigCrc(block);
  block.at(kSavedMemConfigCrcOffset) = static_cast<uint8_t>(crc);
  block.at(kSavedMemConfigCrcOffset + 1) = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> BuildSavedMemConfig(const RAS_HOST_INFO &hostInfo, const MemoryConfigModel &model) {
  std::vector<uint8_t> block(kSavedMemConfigSize, 0);
  for (unsigned node = 0; node < RAS_MAX_NODES; node++) {
    const RAS_NODE_INFO &nodeInfo = hostInfo.Node[node];
    if (nodeInfo.Enabled == 0) continue;
    const unsigned socket = SocketOf(node);
    const bool split = nodeInfo.ControllerMode == CONTROLLER_MODE_SPLIT;
    for (unsigned channel = 0; channel < RAS_CHANNELS_PER_NODE; channel++) {
      const RAS_CHANNEL_INFO &channelInfo = nodeInfo.Channel[channel];
      if (channelInfo.Enabled == 0 || (split && channel >= 2)) continue;
      const unsigned socketChannel = split ? SplitSocketChannel(node, channel) : channel;
      PutRanks(block, socket, socketChannel, channelInfo);
    }
  }
  ApplyOverrides(block, model);
  SealSavedMemConfig(block);
  return block;
}

std::u16string MemoryConfigChunkName(unsigned index) {
  std::u16string name = u"MemoryConfig0";
  // Position 12 holds the digit. Only this one code unit changes, so index 10 gives ':' and not
  // "10".
  name[12] = static_cast<char16_t>(u'0' + index);
  return name;
}

void StoreSavedMemConfig(VariableStore &store, const std::vector<uint8_t> &block, uint32_t chunkSize) {
  // A step of 0 would keep the chunk loop at the same offset for ever.
  if (chunkSize == 0) throw std::invalid_argument("chunk size must not be 0");
  // Most boots store the same block: the last run compressed is kept for the next one.
  static std::vector<uint8_t> lastBlock;
  static uint32_t lastChunkSize = 0;
  static std::vector<std::vector<uint8_t>> lastChunks;
  if (block != lastBlock || chunkSize != lastChunkSize) {
    std::vector<std::vector<uint8_t>> chunks;
    // The last chunk may be shorter: 136826 bytes cut at 50000 give 50000, 50000 and 36826.
    for (size_t offset = 0; offset < block.size(); offset += chunkSize) {
      chunks.push_back(
          CompressMemoryConfigChunk(block.data() + offset, std::min<size_t>(chunkSize, block.size() - offset)));
    }
    // Updated only after all chunks compressed, so a throw leaves the earlier block and its chunks
    // matching each other.
    lastBlock = block, lastChunkSize = chunkSize, lastChunks = std::move(chunks);
  }
  // Outlives the loop because erasing starts at the first name past the new run. If three chunks
  // replace five, names 3 and 4 are erased and the missing name 5 ends it.
  unsigned index = 0;
  for (; index < lastChunks.size(); index++) {
    store.Put(MemoryConfigChunkName(index), gMemoryConfigVariableGuid, kMemoryConfigAttributes, lastChunks[index]);
  }
  while (store.Erase(MemoryConfigChunkName(index), gMemoryConfigVariableGuid)) index++;
}

std::vector<MemoryConfigChunkInfo> ListMemoryConfigChunks(const VariableStore &store) {
  std::vector<MemoryConfigChunkInfo> chunks;
  // Keeps '0' + index within one 16-bit code unit, so names do not wrap round and repeat.
  for (unsigned index = 0; index < 0x10000 - u'0'; index++) {
    const VariableStore::Variable *var = store.Find(MemoryConfigChunkName(index), gMemoryConfigVariableGuid);
    if (var == nullptr) break;
    MemoryConfigChunkInfo info;
    info.name = MemoryConfigChunkName(index);
    info.storedSize = var->data.size();
    // Shorter data has no full header; its sizes stay 0 and headerValid stays false.
    if (var->data.size() >= 8) {
      std::memcpy(&info.compressedSize, var->data.data(), 4);
      std::memcpy(&info.uncompressedSize, var->data.data() + 4, 4);
      // Summed in 64 bits: a size of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and pass the
      // test.
      info.headerValid = static_cast<uint64_t>(info.compressedSize) + 8 <= var->data.size();
    }
    chunks.push_back(info);
  }
  return chunks;
}

EFI_STATUS ReadSavedMemConfig(const VariableStore &store, std::vector<uint8_t> &block) {
  // Decoded into a local buffer, so the caller's block is unchanged on every error return.
  std::vector<uint8_t> out;
  const std::vector<MemoryConfigChunkInfo> chunks = ListMemoryConfigChunks(store);
  if (chunks.empty()) return EFI_NOT_FOUND;
  std::vector<uint8_t> scratch(kScratchSize);
  for (const MemoryConfigChunkInfo &info : chunks) {
    // The name comes from the listing of this same store just above, so Find returns an entry
    // here.
    std::vector<uint8_t> data = store.Find(info.name, gMemoryConfigVariableGuid)->data;
    UINT32 size = 0, scratchSize = 0;
    if (data.size() > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
    EFI_STATUS status = CodecGetInfo(data.data(), static_cast<UINT32>(data.size()), &size, &scratchSize);
    if (EFI_ERROR(status)) return status;
    // Tested before the buffer grows, so a size claimed by a chunk cannot take the output past the
    // fixed block size.
    if (out.size() + size > kSavedMemConfigSize) return EFI_BAD_BUFFER_SIZE;
    const size_t at = out.size();
    out.resize(at + size);
    if (size != 0) {
      status = CodecDecompress(data.data(), out.data() + at, scratch.data(), 1);
      if (EFI_ERROR(status)) return status;
    }
  }
  // Catches a run that ends too early, for example when a chunk variable in the middle is gone.
  if (out.size() != kSavedMemConfigSize) return EFI_BAD_BUFFER_SIZE;
  block = std::move(out);
  return EFI_SUCCESS;
}

std::vector<SavedFieldChange> DiffSavedMemConfig(const std::vector<uint8_t> &before,
                                                 const std::vector<uint8_t> &after) {
  std::vector<SavedFieldChange> changes;
  for (const SavedField &field : SavedMemConfigFields()) {
    if (!field.refreshed) continue;
    const uint32_t old = SavedFieldValue(before, field), updated = SavedFieldValue(after, field);
    if (old == updated) continue;
    SavedFieldChange change;
    // Copies the field's description into the base part of the change; the two values are filled
    // in separately.
    static_cast<SavedField &>(change) = field;
    change.oldValue = old, change.newValue = updated;
    changes.push_back(std::move(change));
  }
  return changes;
}

namespace {

// Why the stored configuration cannot be used as it is; empty when it can.
std::string StoredConfigurationProblem(const VariableStore &store) {
  std::vector<uint8_t> block;
  const EFI_STATUS status = ReadSavedMemConfig(store, block);
  if (EFI_ERROR(status))
    return "the stored one does not read back whole (" + std::to_string(ListMemoryConfigChunks(store).size()) +
           " chunk variables, " + EfiStatusName(status) + ")";
  // Reached only with a whole block: after a failed read it would be empty, and reading its CRC
  // field would throw.
  const uint16_t stored = StoredSavedMemConfigCrc(block), computed = SavedMemConfigCrc(block);
  if (stored != computed)
    return "the stored one fails its CRC: stored " + HexString(stored, 4) + ", computed " + HexString(computed, 4);
  return "";
}

}  // namespace

std::string MemoryInitRecord::Text() const {
  switch (outcome) {
    case Outcome::NotAsked: return "memory initialisation keeps no saved configuration on this platform";
    case Outcome::Kept: return "memory initialisation kept the stored configuration (CRC valid)";
    case Outcome::Written: return "memory initialisation wrote a fresh configuration (none was stored)";
    case Outcome::Replaced: return "memory initialisation wrote a fresh configuration: " + reason;
  }
  return "";
}

void InstallMemoryConfigVariables(Emulator &emu) {
  const MemoryConfigModel &model = emu.Model().memoryConfig;
  // A reference to the emulator's own record. The paths below assign it whole, so no reason from
  // an earlier run stays behind.
  MemoryInitRecord &record = emu.ModelState<MemoryInitRecord>();
  if (!model.present) {
    record = MemoryInitRecord{};
    return;
  }
  // The first chunk alone decides whether anything was stored; without it, later chunks do not
  // count.
  if (emu.Variables().Find(MemoryConfigChunkName(0), gMemoryConfigVariableGuid) == nullptr) {
    record = MemoryInitRecord{MemoryInitRecord::Outcome::Written, ""};
  } else if (std::string problem = StoredConfigurationProblem(emu.Variables()); !problem.empty()) {
    record = MemoryInitRecord{MemoryInitRecord::Outcome::Replaced, problem};
  } else {
    record = MemoryInitRecord{MemoryInitRecord::Outcome::Kept, ""};
    // Leaves the variables as they are, including any changes made to them since they were first
    // written.
    return;
  }
  const std::vector<uint8_t> hostInfo = emu.Model().BuildHostInfo();
  RAS_HOST_INFO snapshot{};
  // Copies the smaller of the two sizes; if the built data is shorter, the rest of the snapshot
  // stays 0.
  std::memcpy(&snapshot, hostInfo.data(), std::min(hostInfo.size(), sizeof(snapshot)));
  StoreSavedMemConfig(emu.Variables(), BuildSavedMemConfig(snapshot, model), model.chunkSize);
}

}  // namespace orvik::emu
