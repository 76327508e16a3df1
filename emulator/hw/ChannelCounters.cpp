#include "emulator/hw/ChannelCounters.h"

#include <deque>
#include <map>
#include <utility>

#include "driver/mailbox/ChannelSampling.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

struct Counter {
  uint32_t start = 0;   // value at time t0
  uint64_t rate = 0;    // counts per second
  uint64_t t0 = 0;      // microseconds
  std::deque<uint32_t> script;

  uint32_t ValueAt(uint64_t Now) const {
    unsigned __int128 Counted = static_cast<unsigned __int128>(rate) * (Now - t0) / 1000000u;
    return static_cast<uint32_t>(start + static_cast<uint64_t>(Counted));
  }
};

struct ChannelCountersState {
  std::map<std::pair<uint8_t, uint8_t>, Counter> counters;  // (node, socket channel)
};

CsrKey KeyOf(uint8_t Node, uint8_t SocketChannel) {
  // The sample read of socket s reaches the socket's first controller, channel 0.
  return CsrKey{static_cast<uint8_t>((Node >> 1) * 2), 0, ChannelCounterCsr(Node, SocketChannel)};
}

Counter &Find(Emulator &Emu, uint8_t Node, uint8_t SocketChannel) {
  return Emu.ModelState<ChannelCountersState>().counters[{Node, SocketChannel}];
}

}  // namespace

uint32_t ChannelCounterCsr(uint8_t Node, uint8_t SocketChannel) {
  return CHANNEL_COUNTER_CSR[Node & 1][SocketChannel & 3];
}

void InstallChannelCounters(Emulator &Emu) {
  const MailboxModel &Model = Emu.Model().mailbox;
  ChannelCountersState &State = Emu.ModelState<ChannelCountersState>();
  State = ChannelCountersState{};
  for (uint8_t Node = 0; Node < RAS_MAX_NODES; Node++) {
    for (uint8_t Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
      Counter C;
      C.rate = Model.counterRate;
      for (const auto &Listed : Model.counters) {
        if (Listed.node == Node && Listed.channel == Channel) {
          C.rate = Listed.rate;
          C.start = Listed.start;
        }
      }
      C.t0 = Emu.Clock().NowMicroseconds();
      State.counters[{Node, Channel}] = C;
      Emulator *E = &Emu;
      Emu.Registers().OnRead(KeyOf(Node, Channel), [E, Node, Channel](const CsrKey &, uint32_t) {
        Counter &Read = Find(*E, Node, Channel);
        uint64_t Now = E->Clock().NowMicroseconds();
        if (Read.script.empty()) return Read.ValueAt(Now);
        uint32_t Value = Read.script.front();
        Read.script.pop_front();
        Read.start = Value;  // counting resumes from the last scripted reading
        Read.t0 = Now;
        return Value;
      });
      Emu.Registers().OnWrite(KeyOf(Node, Channel), [E, Node, Channel](const CsrKey &, uint32_t, uint32_t Written) {
        Counter &Set = Find(*E, Node, Channel);
        Set.start = Written;
        Set.t0 = E->Clock().NowMicroseconds();
        return Written;
      });
    }
  }
}

uint32_t ChannelCounterValue(Emulator &Emu, uint8_t Node, uint8_t SocketChannel) {
  return Find(Emu, Node, SocketChannel).ValueAt(Emu.Clock().NowMicroseconds());
}

void SetChannelCounter(Emulator &Emu, uint8_t Node, uint8_t SocketChannel, uint32_t Value, uint64_t Rate) {
  Counter &C = Find(Emu, Node, SocketChannel);
  C.start = Value;
  C.rate = Rate;
  C.t0 = Emu.Clock().NowMicroseconds();
}

void ScriptChannelCounter(Emulator &Emu, uint8_t Node, uint8_t SocketChannel, std::vector<uint32_t> Readings) {
  Counter &C = Find(Emu, Node, SocketChannel);
  C.script.assign(Readings.begin(), Readings.end());
}

}  // namespace orvik::emu
