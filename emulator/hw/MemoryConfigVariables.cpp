#include "emulator/hw/MemoryConfigVariables.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/base/Guids.h"
#include "driver/codec/Codec.h"
#include "driver/persistence/SavedMemConfig.h"
#include "emulator/EfiStatusName.h"
#include "emulator/Emulator.h"
#include "emulator/hw/SavedMemConfigFields.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {
namespace {

constexpr size_t kCrcStart = 40;
constexpr size_t kCrcLength = 136688;
constexpr uint32_t kScratchSize = 13376;

// Logical rank of each DIMM x 4 + rank-in-DIMM, as the rank counters number them.
uint8_t LogicalRankOf(const RAS_CHANNEL_INFO &Channel, unsigned Dimm, unsigned Rank) {
  static constexpr uint8_t kThreeDimms[8] = {0, 1, 2, 3, 4, 5, 8, 9};
  const unsigned DimmRank = Dimm * 4 + Rank;
  for (uint8_t Logical = 0; Logical < 8; Logical++) {
    const unsigned Mapped = Channel.DimmCount == 3 ? kThreeDimms[Logical] : Logical;
    if (Mapped == DimmRank) return Logical;
  }
  return 0xFF;
}

void PutRanks(std::vector<uint8_t> &Block, unsigned Socket, unsigned SocketChannel,
              const RAS_CHANNEL_INFO &Channel) {
  for (unsigned Dimm = 0; Dimm < 3; Dimm++) {
    const RAS_DIMM_INFO &Info = Channel.Dimm[Dimm];
    if (Info.Present == 0) continue;
    Block[SavedDimmOffset(Socket, SocketChannel, Dimm)] = 1;
    for (unsigned Rank = 0; Rank < 4; Rank++) {
      const uint8_t Logical = LogicalRankOf(Channel, Dimm, Rank);
      const bool Present = Logical != 0xFF ? ((Channel.RankPresentMask >> Logical) & 1) != 0
                                           : Info.RankEnabled[Rank] != 0;
      if (!Present) continue;
      const size_t RankBase = SavedRankOffset(Socket, SocketChannel, Dimm, Rank);
      Block[RankBase + 201] = 1;
      Block[RankBase + 203] = Info.WideDeviceRanks != 0 ? 4 : 8;  // device width of the rank
      Block[RankBase + 204] = Logical;
      Block[SavedDimmOffset(Socket, SocketChannel, Dimm) + 12 + Rank] = Info.RankEnabled[Rank] == 0 ? 1 : 0;
    }
  }
}

void ApplyOverrides(std::vector<uint8_t> &Block, const MemoryConfigModel &Model) {
  for (const SavedRankOverride &Rank : Model.ranks) {
    const size_t RankBase = SavedRankOffset(Rank.socket, Rank.channel, Rank.dimm, Rank.rank);
    if (Rank.tag) Block[RankBase + 210] = *Rank.tag;
    if (Rank.tagIndex) Block[RankBase + 204] = *Rank.tagIndex;
    if (Rank.device) Block[RankBase + 203] = *Rank.device;
    if (Rank.disabled) Block[SavedDimmOffset(Rank.socket, Rank.channel, Rank.dimm) + 12 + Rank.rank] = *Rank.disabled;
  }
  for (const SavedChannelOverride &Channel : Model.channels) {
    const size_t Base = SavedChannelOffset(Channel.socket, Channel.channel);
    if (Channel.tagMode) Block[Base + 39] = *Channel.tagMode;
    if (Channel.tagged) Block[Base + 7732] = *Channel.tagged;
    if (Channel.taggedDevice) Block[Base + 7733] = *Channel.taggedDevice;
  }
}

// Memory initialisation runs before the driver: the encoder's work arrays come from a host heap
// of its own, so the SMRAM pool stays untouched.
VOID *EFIAPI HostAllocate(UINTN Size) { return std::malloc(Size == 0 ? 1 : Size); }
VOID EFIAPI HostFree(VOID *Buffer) { std::free(Buffer); }
constexpr CODEC_ALLOCATOR kHostAllocator = {HostAllocate, HostFree};

}  // namespace

std::vector<uint8_t> CompressMemoryConfigChunk(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Out(Size + Size / 8 + 64);
  UINT64 OutSize = Out.size();
  EFI_STATUS Status = CodecCompressWith(&kHostAllocator, Data, Size, Out.data(), &OutSize);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Out.resize(OutSize);
    Status = CodecCompressWith(&kHostAllocator, Data, Size, Out.data(), &OutSize);
  }
  if (EFI_ERROR(Status)) throw std::runtime_error("memory configuration chunk did not compress");
  Out.resize(OutSize);
  return Out;
}

// The driver's layout, the one definition of the block's areas.
size_t SavedSocketOffset(unsigned Socket) { return SavedSocketBase(Socket); }
size_t SavedControllerOffset(unsigned Socket, unsigned Controller) { return SavedControllerBase(Socket, Controller); }
size_t SavedChannelOffset(unsigned Socket, unsigned Channel) { return SavedChannelBase(Socket, Channel); }
size_t SavedDimmOffset(unsigned Socket, unsigned Channel, unsigned Dimm) { return SavedDimmBase(Socket, Channel, Dimm); }
size_t SavedRankOffset(unsigned Socket, unsigned Channel, unsigned Dimm, unsigned Rank) {
  return SavedRankBase(Socket, Channel, Dimm, Rank);
}
size_t SavedSocketRegisterOffset(unsigned Socket) { return SavedSocketRegisterBase(Socket); }

uint16_t SavedMemConfigCrc(const std::vector<uint8_t> &Block) {
  uint16_t Crc = 0;
  for (size_t Offset = kCrcStart; Offset < kCrcStart + kCrcLength; Offset++) {
    const bool InField = Offset == kSavedMemConfigCrcOffset || Offset == kSavedMemConfigCrcOffset + 1;
    Crc ^= static_cast<uint16_t>((InField ? 0 : Block.at(Offset)) << 8);
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021) : static_cast<uint16_t>(Crc << 1);
  }
  return Crc;
}

uint16_t StoredSavedMemConfigCrc(const std::vector<uint8_t> &Block) {
  return static_cast<uint16_t>(Block.at(kSavedMemConfigCrcOffset) | (Block.at(kSavedMemConfigCrcOffset + 1) << 8));
}

void SealSavedMemConfig(std::vector<uint8_t> &Block) {
  const uint16_t Crc = SavedMemConfigCrc(Block);
  Block.at(kSavedMemConfigCrcOffset) = static_cast<uint8_t>(Crc);
  Block.at(kSavedMemConfigCrcOffset + 1) = static_cast<uint8_t>(Crc >> 8);
}

std::vector<uint8_t> BuildSavedMemConfig(const RAS_HOST_INFO &HostInfo, const MemoryConfigModel &Model) {
  std::vector<uint8_t> Block(kSavedMemConfigSize, 0);
  for (unsigned Node = 0; Node < RAS_MAX_NODES; Node++) {
    const RAS_NODE_INFO &NodeInfo = HostInfo.Node[Node];
    if (NodeInfo.Enabled == 0) continue;
    const unsigned Socket = Node / 2;
    const bool Split = NodeInfo.ControllerMode == CONTROLLER_MODE_SPLIT;
    for (unsigned Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
      const RAS_CHANNEL_INFO &ChannelInfo = NodeInfo.Channel[Channel];
      if (ChannelInfo.Enabled == 0 || (Split && Channel >= 2)) continue;
      const unsigned SocketChannel = Split ? Channel + 2 * (Node & 1) : Channel;
      PutRanks(Block, Socket, SocketChannel, ChannelInfo);
    }
  }
  ApplyOverrides(Block, Model);
  SealSavedMemConfig(Block);
  return Block;
}

std::u16string MemoryConfigChunkName(unsigned Index) {
  std::u16string Name = u"MemoryConfig0";
  Name[12] = static_cast<char16_t>(u'0' + Index);
  return Name;
}

void StoreSavedMemConfig(VariableStore &Store, const std::vector<uint8_t> &Block, uint32_t ChunkSize) {
  if (ChunkSize == 0) throw std::invalid_argument("chunk size must not be 0");
  // Most boots store the same block: the last run compressed is kept for the next one.
  static std::vector<uint8_t> LastBlock;
  static uint32_t LastChunkSize = 0;
  static std::vector<std::vector<uint8_t>> LastChunks;
  if (Block != LastBlock || ChunkSize != LastChunkSize) {
    std::vector<std::vector<uint8_t>> Chunks;
    for (size_t Offset = 0; Offset < Block.size(); Offset += ChunkSize) {
      Chunks.push_back(CompressMemoryConfigChunk(Block.data() + Offset, std::min<size_t>(ChunkSize, Block.size() - Offset)));
    }
    LastBlock = Block, LastChunkSize = ChunkSize, LastChunks = std::move(Chunks);
  }
  unsigned Index = 0;
  for (; Index < LastChunks.size(); Index++) {
    Store.Put(MemoryConfigChunkName(Index), gMemoryConfigVariableGuid, kMemoryConfigAttributes, LastChunks[Index]);
  }
  while (Store.Erase(MemoryConfigChunkName(Index), gMemoryConfigVariableGuid)) Index++;
}

std::vector<MemoryConfigChunkInfo> ListMemoryConfigChunks(const VariableStore &Store) {
  std::vector<MemoryConfigChunkInfo> Chunks;
  for (unsigned Index = 0; Index < 0x10000 - u'0'; Index++) {
    const VariableStore::Variable *Var = Store.Find(MemoryConfigChunkName(Index), gMemoryConfigVariableGuid);
    if (Var == nullptr) break;
    MemoryConfigChunkInfo Info;
    Info.name = MemoryConfigChunkName(Index);
    Info.storedSize = Var->data.size();
    if (Var->data.size() >= 8) {
      std::memcpy(&Info.compressedSize, Var->data.data(), 4);
      std::memcpy(&Info.uncompressedSize, Var->data.data() + 4, 4);
      Info.headerValid = static_cast<uint64_t>(Info.compressedSize) + 8 <= Var->data.size();
    }
    Chunks.push_back(Info);
  }
  return Chunks;
}

EFI_STATUS ReadSavedMemConfig(const VariableStore &Store, std::vector<uint8_t> &Block) {
  std::vector<uint8_t> Out;
  const std::vector<MemoryConfigChunkInfo> Chunks = ListMemoryConfigChunks(Store);
  if (Chunks.empty()) return EFI_NOT_FOUND;
  std::vector<uint8_t> Scratch(kScratchSize);
  for (const MemoryConfigChunkInfo &Info : Chunks) {
    std::vector<uint8_t> Data = Store.Find(Info.name, gMemoryConfigVariableGuid)->data;
    UINT32 Size = 0, ScratchSize = 0;
    if (Data.size() > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status = CodecGetInfo(Data.data(), static_cast<UINT32>(Data.size()), &Size, &ScratchSize);
    if (EFI_ERROR(Status)) return Status;
    if (Out.size() + Size > kSavedMemConfigSize) return EFI_BAD_BUFFER_SIZE;
    const size_t At = Out.size();
    Out.resize(At + Size);
    if (Size != 0) {
      Status = CodecDecompress(Data.data(), Out.data() + At, Scratch.data(), 1);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  if (Out.size() != kSavedMemConfigSize) return EFI_BAD_BUFFER_SIZE;
  Block = std::move(Out);
  return EFI_SUCCESS;
}

std::vector<SavedFieldChange> DiffSavedMemConfig(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::vector<SavedFieldChange> Changes;
  for (const SavedField &Field : SavedMemConfigFields()) {
    if (!Field.refreshed) continue;
    const uint32_t Old = SavedFieldValue(Before, Field), New = SavedFieldValue(After, Field);
    if (Old == New) continue;
    SavedFieldChange Change;
    static_cast<SavedField &>(Change) = Field;
    Change.oldValue = Old, Change.newValue = New;
    Changes.push_back(std::move(Change));
  }
  return Changes;
}

namespace {

// Why the stored configuration cannot be used as it is; empty when it can.
std::string StoredConfigurationProblem(const VariableStore &Store) {
  std::vector<uint8_t> Block;
  const EFI_STATUS Status = ReadSavedMemConfig(Store, Block);
  if (EFI_ERROR(Status)) return "the stored one does not read back whole (" + std::to_string(ListMemoryConfigChunks(Store).size()) + " chunk variables, " + EfiStatusName(Status) + ")";
  const uint16_t Stored = StoredSavedMemConfigCrc(Block), Computed = SavedMemConfigCrc(Block);
  if (Stored != Computed) return "the stored one fails its CRC: stored " + HexString(Stored, 4) + ", computed " + HexString(Computed, 4);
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

void InstallMemoryConfigVariables(Emulator &Emu) {
  const MemoryConfigModel &Model = Emu.Model().memoryConfig;
  MemoryInitRecord &Record = Emu.ModelState<MemoryInitRecord>();
  if (!Model.present) {
    Record = MemoryInitRecord{};
    return;
  }
  if (Emu.Variables().Find(MemoryConfigChunkName(0), gMemoryConfigVariableGuid) == nullptr) {
    Record = MemoryInitRecord{MemoryInitRecord::Outcome::Written, ""};
  } else if (std::string Problem = StoredConfigurationProblem(Emu.Variables()); !Problem.empty()) {
    Record = MemoryInitRecord{MemoryInitRecord::Outcome::Replaced, Problem};
  } else {
    Record = MemoryInitRecord{MemoryInitRecord::Outcome::Kept, ""};
    return;
  }
  const std::vector<uint8_t> HostInfo = Emu.Model().BuildHostInfo();
  RAS_HOST_INFO Snapshot{};
  std::memcpy(&Snapshot, HostInfo.data(), std::min(HostInfo.size(), sizeof(Snapshot)));
  StoreSavedMemConfig(Emu.Variables(), BuildSavedMemConfig(Snapshot, Model), Model.chunkSize);
}

}  // namespace orvik::emu
