#include "emulator/hw/ChannelCounters.h"

#include <deque>
#include <map>
#include <utility>

#include "driver/mailbox/ChannelSampling.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

// The value is a straight line from start at t0, so whoever changes start or rate must also move
// t0 to now.
struct Counter {
  uint32_t start = 0;  // value at time t0
  uint64_t rate = 0;   // counts per second
  uint64_t t0 = 0;     // microseconds
  std::deque<uint32_t> script;

  uint32_t ValueAt(uint64_t now) const {
    // The product can exceed 64 bits, hence the wider type. A rate of 800000000 over 2500
    // microseconds adds 2000000 counts; the sum then wraps at 32 bits.
    unsigned __int128 counted = static_cast<unsigned __int128>(rate) * (now - t0) / 1000000u;
    return static_cast<uint32_t>(start + static_cast<uint64_t>(counted));
  }
};

struct ChannelCountersState {
  std::map<std::pair<uint8_t, uint8_t>, Counter> counters;  // (node, socket channel)
};

CsrKey KeyOf(uint8_t node, uint8_t socketChannel) {
  // The sample read of socket s reaches the socket's first controller, channel 0.
  return CsrKey{SocketRegisterNode(SocketOf(node)), 0, ChannelCounterCsr(node, socketChannel)};
}

Counter &Find(Emulator &emu, uint8_t node, uint8_t socketChannel) {
  // An absent counter is created here with start, rate and time 0.
  return emu.ModelState<ChannelCountersState>().counters[{node, socketChannel}];
}

}  // namespace

uint32_t ChannelCounterCsr(uint8_t node, uint8_t socketChannel) {
  return CHANNEL_COUNTER_CSR[ControllerOf(node)][socketChannel & 3];
}

void InstallChannelCounters(Emulator &emu) {
  const MailboxModel &model = emu.Model().mailbox;
  ChannelCountersState &state = emu.ModelState<ChannelCountersState>();
  state = ChannelCountersState{};
  for (uint8_t node = 0; node < kNodes; node++) {
    for (uint8_t channel = 0; channel < kChannelsPerNode; channel++) {
      Counter c;
      c.rate = model.counterRate;
      for (const auto &listed : model.counters) {
        if (listed.node == node && listed.channel == channel) {
          c.rate = listed.rate;
          c.start = listed.start;
        }
      }
      c.t0 = emu.Clock().NowMicroseconds();
      state.counters[{node, channel}] = c;
      Emulator *e = &emu;
      emu.Registers().OnRead(KeyOf(node, channel), [e, node, channel](const CsrKey &, uint32_t) {
        Counter &read = Find(*e, node, channel);
        uint64_t now = e->Clock().NowMicroseconds();
        if (read.script.empty()) return read.ValueAt(now);
        uint32_t value = read.script.front();
        read.script.pop_front();
        read.start = value;  // counting resumes from the last scripted reading
        read.t0 = now;
        return value;
      });
      emu.Registers().OnWrite(KeyOf(node, channel), [e, node, channel](const CsrKey &, uint32_t, uint32_t written) {
        Counter &set = Find(*e, node, channel);
        set.start = written;
        set.t0 = e->Clock().NowMicroseconds();
        return written;
      });
    }
  }
}

// Does not consume a scripted reading.
uint32_t ChannelCounterValue(Emulator &emu, uint8_t node, uint8_t socketChannel) {
  return Find(emu, node, socketChannel).ValueAt(emu.Clock().NowMicroseconds());
}

void SetChannelCounter(Emulator &emu, uint8_t node, uint8_t socketChannel, uint32_t value, uint64_t rate) {
  Counter &c = Find(emu, node, socketChannel);
  c.start = value;
  c.rate = rate;
  c.t0 = emu.Clock().NowMicroseconds();
}

void ScriptChannelCounter(Emulator &emu, uint8_t node, uint8_t socketChannel, std::vector<uint32_t> readings) {
  Counter &c = Find(emu, node, socketChannel);
  // Replaces readings still pending; an empty list cancels them.
  c.script.assign(readings.begin(), readings.end());
}

}  // namespace orvik::emu
