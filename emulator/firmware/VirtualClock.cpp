#include "emulator/firmware/VirtualClock.h"

#include <vector>

namespace orvik::emu {

void VirtualClock::Advance(uint64_t microseconds) {
  if (microseconds > RemainingMicroseconds()) microseconds = RemainingMicroseconds();
  now_ += microseconds;
  // A listener may add or remove listeners; call a snapshot of the ids.
  std::vector<int> ids;
  for (auto &entry : listeners_) ids.push_back(entry.first);
  for (int id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) it->second(now_, microseconds);
  }
}

int VirtualClock::AddListener(Listener fn) {
  int id = nextId_++;
  listeners_[id] = std::move(fn);
  return id;
}

void VirtualClock::RemoveListener(int id) { listeners_.erase(id); }

}  // namespace orvik::emu
