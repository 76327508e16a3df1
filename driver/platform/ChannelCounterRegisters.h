// The per-channel counters the mailbox samples and the gate that lets them count. Each address
// has one name here; the driver, the emulator's counter model and the tool all use these.
#pragma once
#include "../base/Base.h"

// Per node and channel: bit 20 opens the channel's sample gate.
#define CSR_CHANNEL_SAMPLE_GATE 0x0C0041D8u
#define CHANNEL_SAMPLE_GATE_OPEN (1u << 20)

// Counter register of each channel, by controller index and socket channel.
inline constexpr UINT32 CHANNEL_COUNTER_CSR[2][4] = {
    {0x0A0240A8u, 0x0A0240B0u, 0x0A0240B8u, 0x0A0240C0u},
    {0x0A0440A8u, 0x0A0440B0u, 0x0A0440B8u, 0x0A0440C0u},
};
