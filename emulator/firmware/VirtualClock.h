// Virtual time: Stall advances it; nothing sleeps for real.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

namespace orvik::emu {

class VirtualClock {
 public:
  // Called after every advance with the new time and the step, both in microseconds.
  using Listener = std::function<void(uint64_t nowUs, uint64_t stepUs)>;

  uint64_t NowMicroseconds() const { return now_; }
  // How far time can still go: the clock is 64 bits of microseconds and never wraps.
  uint64_t RemainingMicroseconds() const { return UINT64_MAX - now_; }
  // Moves time forward and calls every listener in the order they were added. A step past the
  // clock's end stops at the end (callers that can refuse check RemainingMicroseconds first).
  void Advance(uint64_t microseconds);
  // Adds a listener; the id removes it again.
  int AddListener(Listener fn);
  void RemoveListener(int id);
  // Total of all Stall requests seen (the same as the time, unless tests advance it directly).
  uint64_t StalledMicroseconds() const { return stalled_; }
  void Stall(uint64_t microseconds) {
    stalled_ += microseconds;
    Advance(microseconds);
  }

 private:
  uint64_t now_ = 0;
  uint64_t stalled_ = 0;
  int nextId_ = 1;
  std::map<int, Listener> listeners_;
};

}  // namespace orvik::emu
