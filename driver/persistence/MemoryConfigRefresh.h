// Brings the run-time fields of the saved memory configuration up to date from the live
// registers and the device-tag records (nodes 0 to 3).
#pragma once
#include "../base/Base.h"
#include "SavedMemConfig.h"

// Register addresses the refresh reads (node registers at node level unless noted).
#define CSR_ENGINE_CONTROL 0x0B0140A0u
#define CSR_ENGINE_POSITION_LOW 0x0B014098u
#define CSR_ENGINE_POSITION_HIGH 0x0B01409Cu
#define ENGINE_CONTROL_RUNNING 0x80000000u
#define CSR_CTL_BYTE_0B0110EC 0x0B0110ECu
#define CSR_CTL_WORD_030040AC 0x030040ACu  // socket register, channel argument = controller
#define CSR_CTL_WORD_0B0140B4 0x0B0140B4u
#define CSR_CTL_WORD_0B0140B8 0x0B0140B8u
#define CSR_CTL_WORD_0B0140C0 0x0B0140C0u
#define CSR_CTL_WORD_0B0140C4 0x0B0140C4u
#define CSR_SOCKET_WORD_080240D8 0x080240D8u  // socket register, channel 0
#define CSR_CH_WORD_0C014138 0x0C014138u      // per channel
#define CSR_CH_RANK_ERROR_COUNTER 0x0C014104u  // per channel, + 4i
#define CSR_CH_WORD_0C01411C 0x0C01411Cu       // per channel, + 4i
#define REFRESH_NODES 4

// Refreshes every enabled node 0..3 in Block. Stops a running maintenance engine.
VOID RefreshSavedMemConfig(SAVED_MEM_CONFIG *Block);
