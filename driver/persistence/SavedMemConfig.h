// The saved memory configuration that boot-time memory initialisation keeps in the
// "MemoryConfig" variables: a flat little-endian block of which the S3-entry refresh touches
// only the fields whose offsets are given here; every other byte passes through unchanged.
#pragma once
#include "../base/Base.h"

#define SAVED_MEM_CONFIG_SIZE 136826u

typedef struct {
  UINT8 Bytes[SAVED_MEM_CONFIG_SIZE];
} SAVED_MEM_CONFIG;
static_assert(sizeof(SAVED_MEM_CONFIG) == 136826, "saved memory configuration size");

// Areas of the block.
#define SAVED_SOCKETS 4
#define SAVED_CHANNELS_PER_SOCKET 4
#define SAVED_CONTROLLERS_PER_SOCKET 2
#define SAVED_DIMMS_PER_CHANNEL 3
#define SAVED_RANKS_PER_DIMM 4

constexpr UINT32 SavedSocketBase(UINT32 Socket) { return 1523u + Socket * 33780u; }
constexpr UINT32 SavedChannelBase(UINT32 Socket, UINT32 Channel) {
  return SavedSocketBase(Socket) + Channel * 8422u;
}
constexpr UINT32 SavedDimmBase(UINT32 Socket, UINT32 Channel, UINT32 Dimm) {
  return SavedChannelBase(Socket, Channel) + 424u + Dimm * 1257u;
}
constexpr UINT32 SavedRankBase(UINT32 Socket, UINT32 Channel, UINT32 Dimm, UINT32 Rank) {
  return SavedDimmBase(Socket, Channel, Dimm) + Rank * 242u;
}
constexpr UINT32 SavedControllerBase(UINT32 Socket, UINT32 Controller) {
  return SavedSocketBase(Socket) + Controller * 35u;
}
constexpr UINT32 SavedSocketRegisterBase(UINT32 Socket) { return Socket * 33780u + 35285u; }

// Field offsets within their area.
#define SAVED_CTL_ENGINE_POSITION_LOW 33720u   // UINT32
#define SAVED_CTL_ENGINE_POSITION_HIGH 33724u  // UINT32
#define SAVED_CTL_BYTE_0B0110EC 33728u         // UINT8
#define SAVED_CTL_WORD_030040AC 33729u         // UINT32
#define SAVED_CTL_WORD_0B0140B4 33733u         // UINT32
#define SAVED_CTL_WORD_0B0140B8 33742u         // UINT32
#define SAVED_CTL_WORD_0B0140C0 33746u         // UINT32
#define SAVED_CTL_WORD_0B0140C4 33750u         // UINT32
#define SAVED_CH_TAG_MODE 39u                  // UINT8
#define SAVED_CH_WORD_0C014138 7695u           // UINT32
#define SAVED_CH_RANK_ERROR_COUNTER 7699u      // UINT32 x 4
#define SAVED_CH_WORD_0C01411C 7715u           // UINT32 x 4
#define SAVED_CH_TAGGED_FLAG 7732u             // UINT8
#define SAVED_CH_TAGGED_DEVICE 7733u           // UINT8
#define SAVED_DIMM_PRESENT 0u                  // UINT8, read only
#define SAVED_DIMM_RANK_DISABLED 12u           // UINT8 x 4, read only
#define SAVED_RANK_PRESENT 201u                // UINT8, read only
#define SAVED_RANK_DEVICE 203u                 // UINT8, read only
#define SAVED_RANK_TAG_INDEX 204u              // UINT8, read only
#define SAVED_RANK_TAG 210u                    // UINT8
#define SAVED_MEM_CONFIG_CRC 136724u           // UINT16

// The CRC covers offsets 40 to 136727, the CRC field (zeroed first) included.
#define SAVED_CRC_RANGE_START 40u
#define SAVED_CRC_RANGE_LENGTH 136688u
#define SAVED_RANK_DISABLED 1u

static_assert(SavedRankBase(3, 3, 2, 3) + SAVED_RANK_TAG < SAVED_MEM_CONFIG_SIZE, "rank area");
static_assert(SavedChannelBase(3, 3) + SAVED_CH_TAGGED_DEVICE < SAVED_MEM_CONFIG_SIZE,
              "channel area");
static_assert(SavedControllerBase(3, 1) + SAVED_CTL_WORD_0B0140C4 + 4 <= SAVED_MEM_CONFIG_SIZE,
              "controller area");
static_assert(SavedSocketRegisterBase(3) + 4 <= SAVED_MEM_CONFIG_SIZE, "socket register area");
static_assert(SAVED_CRC_RANGE_START + SAVED_CRC_RANGE_LENGTH == 136728u, "CRC range end");
static_assert(SAVED_MEM_CONFIG_CRC + 2 <= SAVED_CRC_RANGE_START + SAVED_CRC_RANGE_LENGTH,
              "CRC field inside its range");

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first, no reflection,
// no final XOR.
UINT16 MemoryConfigCrc16(CONST VOID *Data, UINTN Length);
// Zeroes the CRC field of Block and returns the CRC of the covered range.
UINT16 ComputeSavedMemConfigCrc(SAVED_MEM_CONFIG *Block);
