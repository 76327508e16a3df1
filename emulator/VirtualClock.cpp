#include "emulator/VirtualClock.h"

#include <vector>

namespace orvik::emu {

void VirtualClock::Advance(uint64_t Microseconds) {
  now_ += Microseconds;
  // A listener may add or remove listeners; call a snapshot of the ids.
  std::vector<int> ids;
  for (auto &entry : listeners_) ids.push_back(entry.first);
  for (int id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) it->second(now_, Microseconds);
  }
}

int VirtualClock::AddListener(Listener Fn) {
  int id = nextId_++;
  listeners_[id] = std::move(Fn);
  return id;
}

void VirtualClock::RemoveListener(int Id) { listeners_.erase(Id); }

}  // namespace orvik::emu
