// Memory-controller registers of the error-threshold, device-tag, error-signalling and
// maintenance-engine logic, and the controller words the S3 refresh saves. Each address has one
// name here; the driver, the emulator's hardware models and the tool all use these.
#pragma once
#include "../base/Base.h"

// ---- Per node and channel --------------------------------------------------------------------
#define CSR_RANK_OVERFLOW_STATUS 0x0C014134u  // [7:0] one bit per logical rank, write 1 to clear
// Four words, two logical ranks each: even rank [14:0] with arm bit 15, odd rank [30:16] with
// arm bit 31. The S3 refresh saves all four.
#define CSR_RANK_ERROR_COUNTER_BASE 0x0C014104u
#define RANK_ERROR_COUNTER_WORDS 4
#define EVEN_RANK_COUNTER_KEEP 0x7FFF0000u
#define EVEN_RANK_COUNTER_ARM 0x00008000u
#define ODD_RANK_COUNTER_KEEP 0x00007FFFu
#define ODD_RANK_COUNTER_ARM 0x80000000u
#define CSR_DEVICE_TAG_BASE 0x0C011140u  // + logical rank

// Channel words the S3 refresh saves, named by address: nothing else reads them.
#define CSR_CH_WORD_0C01411C 0x0C01411Cu  // four words, + 4i
#define CSR_CH_WORD_0C014138 0x0C014138u

// ---- Per socket (channel 0) ------------------------------------------------------------------
#define CSR_SOCKET_ERROR_SIGNAL 0x08004064u
#define SOCKET_ERROR_SIGNALLED (1u << 1)
#define SOCKET_ERROR_SIGNAL_ENABLE (1u << 16)
// Set once the socket routes error signals; initialisation then leaves its nodes alone.
#define CSR_ERROR_SIGNAL_ROUTING 0x0A034090u
#define CSR_ERROR_SIGNAL_ROUTING_DONE (1u << 23)
#define CSR_SOCKET_WORD_080240D8 0x080240D8u  // saved by the S3 refresh
#define CSR_CTL_WORD_030040AC 0x030040ACu     // saved by the S3 refresh; channel = controller

// ---- Per node (channel 255) ------------------------------------------------------------------
#define CSR_NODE_ERROR_ENABLE 0x0B0040B0u
#define CSR_NODE_ERROR_ENABLE_BITS 0x0Fu

#define CSR_ENGINE_CONTROL 0x0B0140A0u
#define CSR_ENGINE_POSITION_LOW 0x0B014098u
// The mailbox reads it as the engine's channel register: the channel field below.
#define CSR_ENGINE_POSITION_HIGH 0x0B01409Cu
#define CSR_ENGINE_CHANNEL_SKIP 0x0B0140FCu
#define CSR_ENGINE_EVENT_ENABLE 0x0B004300u

// ENGINE_CONTROL. RUN reads back as "running" while the engine works.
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

// Controller words the S3 refresh saves, named by address: nothing else reads them.
#define CSR_CTL_BYTE_0B0110EC 0x0B0110ECu
#define CSR_CTL_WORD_0B0140B4 0x0B0140B4u
#define CSR_CTL_WORD_0B0140B8 0x0B0140B8u
#define CSR_CTL_WORD_0B0140C0 0x0B0140C0u
#define CSR_CTL_WORD_0B0140C4 0x0B0140C4u

// DEVICE_TAG: [5:0] device position, [6] kept on write, [7] tag enable.
#define DEVICE_TAG_DEVICE_MASK 0x3Fu
#define DEVICE_TAG_KEEP_MASK 0xC0u
#define DEVICE_TAG_ENABLE 0x80u

static inline UINT32 RankErrorCounterCsr(UINT8 Rank) {
  return CSR_RANK_ERROR_COUNTER_BASE + 4u * (UINT32)(Rank / 2);
}
static inline UINT32 DeviceTagCsr(UINT8 Rank) { return CSR_DEVICE_TAG_BASE + (UINT32)Rank; }
static inline UINT8 EnginePositionRank(UINT32 High) {
  return (UINT8)((High >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
}
static inline UINT8 EnginePositionChannel(UINT32 High) {
  return (UINT8)((High >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK);
}
