// Hardware model: the per-channel counters (CHANNEL_COUNTER_CSR, read with the CSR-access
// sample read) that advance with virtual time at a rate set per channel. A counter is named by
// its node (socket x 2 + controller index, which picks the table row) and socket channel.
#pragma once
#include <cstdint>
#include <vector>

namespace orvik::emu {

class Emulator;

// Called by Emulator::Prepare(): a counter for every socket, controller row and socket
// channel, with the rates and start values of the platform's "mailbox" section.
void InstallChannelCounters(Emulator &emu);

// The counter's value now (what the next read gives, scripted readings aside).
uint32_t ChannelCounterValue(Emulator &emu, uint8_t node, uint8_t socketChannel);
// Makes the counter hold Value now and count on at Rate per second of virtual time.
void SetChannelCounter(Emulator &emu, uint8_t node, uint8_t socketChannel, uint32_t value, uint64_t rate);
// The next reads give these values in order; afterwards the counter counts on from the last.
void ScriptChannelCounter(Emulator &emu, uint8_t node, uint8_t socketChannel, std::vector<uint32_t> readings);
// Register address of the counter, and the register-file key the sample read reaches.
uint32_t ChannelCounterCsr(uint8_t node, uint8_t socketChannel);

}  // namespace orvik::emu
