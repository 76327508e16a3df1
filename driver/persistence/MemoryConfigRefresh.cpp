#include "MemoryConfigRefresh.h"

#include "../base/MemoryHelpers.h"
#include "../ras/DeviceTagRecord.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/TopologyMap.h"

static VOID StoreWord(SAVED_MEM_CONFIG *Block, UINT32 Offset, UINT32 Value) {
  WriteUnaligned32(&Block->Bytes[Offset], Value);
}

static UINT32 ReadNodeWord(UINT8 Node, UINT32 CsrAddress) {
  return RasReadCsr(Node, CSR_LEVEL_ALL, CsrAddress);
}

static VOID RefreshEnginePosition(SAVED_MEM_CONFIG *Block, UINT8 Node, UINT32 Controller) {
  UINT32 Control = ReadNodeWord(Node, CSR_ENGINE_CONTROL);
  if ((Control & ENGINE_CONTROL_RUN) == 0) {
    return;  // a stopped engine keeps the positions as read
  }
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, Control & ~ENGINE_CONTROL_RUN);
  StoreWord(Block, Controller + SAVED_CTL_ENGINE_POSITION_LOW,
            ReadNodeWord(Node, CSR_ENGINE_POSITION_LOW));
  StoreWord(Block, Controller + SAVED_CTL_ENGINE_POSITION_HIGH,
            ReadNodeWord(Node, CSR_ENGINE_POSITION_HIGH));
}

static VOID RefreshControllerWords(SAVED_MEM_CONFIG *Block, UINT8 Node, UINT32 Controller) {
  StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140B8, ReadNodeWord(Node, CSR_CTL_WORD_0B0140B8));
  // Kept in a local because it is compared with a second read once 0B0140C0 has been taken. The
  // repeat happens at most once, and its own result is not compared again.
  UINT32 Word0B0140C4 = ReadNodeWord(Node, CSR_CTL_WORD_0B0140C4);
  StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140C4, Word0B0140C4);
  StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140C0, ReadNodeWord(Node, CSR_CTL_WORD_0B0140C0));
  // The pair may move while it is read; a changed second read takes both once more.
  if (ReadNodeWord(Node, CSR_CTL_WORD_0B0140C4) != Word0B0140C4) {
    StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140C4,
              ReadNodeWord(Node, CSR_CTL_WORD_0B0140C4));
    StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140C0,
              ReadNodeWord(Node, CSR_CTL_WORD_0B0140C0));
  }
}

// Walks the ranks that the saved block, not the live hardware, marks as present and not disabled.
// The tag index stored with each rank selects its entry in the live record, so logical ranks are
// matched to their DIMM and rank places through the block itself.
static VOID RefreshRankTags(SAVED_MEM_CONFIG *Block, UINT32 Socket, UINT32 SocketChannel,
                            CONST CHANNEL_TAG_RECORD *Record) {
  for (UINT32 Dimm = 0; Dimm < SAVED_DIMMS_PER_CHANNEL; Dimm++) {
    UINT32 DimmBase = SavedDimmBase(Socket, SocketChannel, Dimm);
    if (Block->Bytes[DimmBase + SAVED_DIMM_PRESENT] == 0) {
      continue;
    }
    for (UINT32 Rank = 0; Rank < SAVED_RANKS_PER_DIMM; Rank++) {
      UINT32 RankBase = SavedRankBase(Socket, SocketChannel, Dimm, Rank);
      if (Block->Bytes[RankBase + SAVED_RANK_PRESENT] == 0 ||
          Block->Bytes[DimmBase + SAVED_DIMM_RANK_DISABLED + Rank] == SAVED_RANK_DISABLED) {
        continue;
      }
      UINT8 TagIndex = Block->Bytes[RankBase + SAVED_RANK_TAG_INDEX];
      // Has to precede both uses of TagIndex below, since the value comes from stored data and
      // indexes RankTag.
      if (TagIndex >= RAS_TAG_RECORD_RANKS) {
        continue;  // the stored index names no logical rank
      }
      // Only a tag set this boot replaces the one the previous boot stored.
      if (Record->RankTag[TagIndex] != 0) {
        Block->Bytes[RankBase + SAVED_RANK_TAG] = Record->RankTag[TagIndex];
      }
      // Only the exact value 1 copies the device, whereas RefreshChannel stores any non-zero flag.
      // The device number comes from the block's own rank entry; if several ranks carry the same
      // index, the last one visited decides.
      if (Record->ChannelTagged == 1 && TagIndex == Record->TaggedRank) {
        Block->Bytes[SavedChannelBase(Socket, SocketChannel) + SAVED_CH_TAGGED_DEVICE] =
            Block->Bytes[RankBase + SAVED_RANK_DEVICE];
      }
    }
  }
}

static VOID RefreshChannel(SAVED_MEM_CONFIG *Block, UINT8 Node, UINT8 Channel, UINT32 Socket,
                           UINT32 SocketChannel) {
  UINT32 ChannelBase = SavedChannelBase(Socket, SocketChannel);
  CONST CHANNEL_TAG_RECORD *Record = GetChannelTagRecord(Node, Channel);
  // A channel without a record skips only the tag fields; its counters and register words below
  // are still refreshed.
  if (Record != nullptr) {
    // While nothing sets the mode and the flag, the stored ones are kept.
    if (Record->ChannelTagged != 0) {
      Block->Bytes[ChannelBase + SAVED_CH_TAGGED_FLAG] = Record->ChannelTagged;
    }
    if (Record->TagMode != 0) {
      Block->Bytes[ChannelBase + SAVED_CH_TAG_MODE] = Record->TagMode;
    }
    RefreshRankTags(Block, Socket, SocketChannel, Record);
  }
  // Words are stored 4 bytes apart from offset 7699, so index 3 fills 7711 to 7714 and ends just
  // before SAVED_CH_WORD_0C01411C at 7715. A fifth word would run into that field.
  for (UINT32 Index = 0; Index < RANK_ERROR_COUNTER_WORDS; Index++) {
    StoreWord(Block, ChannelBase + SAVED_CH_RANK_ERROR_COUNTER + 4 * Index,
              RasReadCsr(Node, Channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * Index));
  }
  for (UINT32 Index = 0; Index < 4; Index++) {
    StoreWord(Block, ChannelBase + SAVED_CH_WORD_0C01411C + 4 * Index,
              RasReadCsr(Node, Channel, CSR_CH_WORD_0C01411C + 4 * Index));
  }
  StoreWord(Block, ChannelBase + SAVED_CH_WORD_0C014138,
            RasReadCsr(Node, Channel, CSR_CH_WORD_0C014138));
}

static VOID RefreshNode(SAVED_MEM_CONFIG *Block, UINT8 Node) {
  UINT8 Socket = NodeToSocket(Node);
  UINT8 McIndex = NodeToMcIndex(Node);
  // The offset helpers do no range check of their own, so a node that maps outside the saved
  // layout is dropped before any offset is formed or register touched.
  if (Socket >= SAVED_SOCKETS || McIndex >= SAVED_CONTROLLERS_PER_SOCKET) {
    return;
  }
  // Controllers lie 35 bytes apart within a socket: socket 1, controller 1 gives 1523 + 33780 + 35
  // = 35338, to which the SAVED_CTL offsets are added.
  UINT32 Controller = SavedControllerBase(Socket, McIndex);
  RefreshEnginePosition(Block, Node, Controller);
  RefreshControllerWords(Block, Node, Controller);
  for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
    RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
    if (Info == nullptr || Info->Enabled == 0) {
      continue;
    }
    UINT8 SocketChannel = NodeChannelToSocketChannel(Node, Channel);
    if (SocketChannel >= SAVED_CHANNELS_PER_SOCKET) {
      continue;  // 255: the channel has no place in the socket
    }
    RefreshChannel(Block, Node, Channel, Socket, SocketChannel);
  }
  // In two-controller mode controller 1's fields overlap this word; they are written after it.
  StoreWord(Block, SavedSocketRegisterBase(Socket),
            RasReadCsr(Socket, 0, CSR_SOCKET_WORD_080240D8));
  // For socket 0 the register word fills 35285 to 35288, while controller 1 has this byte at 35286
  // and its next word from 35287. Moving the socket store below these lines would overwrite them.
  Block->Bytes[Controller + SAVED_CTL_BYTE_0B0110EC] =
      (UINT8)ReadNodeWord(Node, CSR_CTL_BYTE_0B0110EC);
  StoreWord(Block, Controller + SAVED_CTL_WORD_030040AC,
            RasReadCsr(Socket, McIndex, CSR_CTL_WORD_030040AC));
  StoreWord(Block, Controller + SAVED_CTL_WORD_0B0140B4, ReadNodeWord(Node, CSR_CTL_WORD_0B0140B4));
}

VOID RefreshSavedMemConfig(SAVED_MEM_CONFIG *Block) {
  for (UINT8 Node = 0; Node < REFRESH_NODES; Node++) {
    if (IsNodePresent(Node)) {
      RefreshNode(Block, Node);
    }
  }
}
