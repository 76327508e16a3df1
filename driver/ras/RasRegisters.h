// Memory-controller registers of the error-threshold, device-tag and maintenance-engine logic.
#pragma once
#include "../base/Base.h"

// Per node and channel.
#define CSR_RANK_OVERFLOW_STATUS 0x0C014134u  // [7:0] one bit per logical rank, write 1 to clear
#define CSR_RANK_ERROR_COUNTER_BASE 0x0C014104u  // + 4 * (rank / 2)
#define CSR_DEVICE_TAG_BASE 0x0C011140u          // + logical rank
#define CSR_CHANNEL_RANK_MASK 0x0C02408Cu
#define CSR_CHANNEL_PARAM_0 0x0C024080u
#define CSR_CHANNEL_PARAM_1 0x0C024084u
#define CSR_CHANNEL_PARAM_2 0x0C024088u

// Per socket (channel 0).
#define CSR_SOCKET_ERROR_SIGNAL 0x08004064u
#define SOCKET_ERROR_SIGNALLED (1u << 1)
#define SOCKET_ERROR_SIGNAL_ENABLE (1u << 16)

// Per node (channel 255).
#define CSR_ENGINE_CONTROL 0x0B0140A0u
#define CSR_ENGINE_POSITION_LOW 0x0B014098u
#define CSR_ENGINE_POSITION_HIGH 0x0B01409Cu
#define CSR_ENGINE_CHANNEL_SKIP 0x0B0140FCu
#define CSR_ENGINE_EVENT_ENABLE 0x0B004300u

#define ENGINE_CONTROL_RUN (1u << 31)
#define ENGINE_CONTROL_ARMED (1u << 30)
#define ENGINE_CONTROL_DONE (1u << 29)
#define ENGINE_CONTROL_SECOND_EVENT (1u << 27)
#define ENGINE_CONTROL_RESTART (1u << 24)
#define ENGINE_CONTROL_EVENT_KEEP 0x0FFFFFFFu  // ClearEngineEvent drops [31:28]
#define ENGINE_EVENT_ENABLE_BITS 0x00040080u

// ENGINE_POSITION_HIGH: [7:4] DIMM x 4 + rank-in-DIMM, [11:10] node-local channel.
#define ENGINE_POSITION_RANK_SHIFT 4
#define ENGINE_POSITION_RANK_MASK 0xFu
#define ENGINE_POSITION_CHANNEL_SHIFT 10
#define ENGINE_POSITION_CHANNEL_MASK 0x3u

// DEVICE_TAG: [5:0] device position, [6] kept on write, [7] tag enable.
#define DEVICE_TAG_DEVICE_MASK 0x3Fu
#define DEVICE_TAG_KEEP_MASK 0xC0u
#define DEVICE_TAG_ENABLE 0x80u

static inline UINT32 RankErrorCounterCsr(UINT8 Rank) {
  return CSR_RANK_ERROR_COUNTER_BASE + 4u * (UINT32)(Rank / 2);
}
static inline UINT32 DeviceTagCsr(UINT8 Rank) { return CSR_DEVICE_TAG_BASE + (UINT32)Rank; }
