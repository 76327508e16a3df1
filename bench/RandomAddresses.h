// Addresses uniformly spread over the memory the default platform's address map holds (never
// the hole or past the top), the same for the same seed: what the translation benches feed.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::bench {

inline std::vector<uint64_t> RandomAddresses(size_t count, uint64_t seed) {
  emu::AddressMap map = emu::BuildAddressMap(emu::LoadDefaultPlatform());
  uint64_t total = 0;
  for (const emu::RangePlan &r : map.ranges) total += r.end - r.base;
  std::mt19937_64 random(seed);
  std::vector<uint64_t> out;
  out.reserve(count);
  while (out.size() < count) {
    uint64_t at = random() % total;
    for (const emu::RangePlan &r : map.ranges) {
      if (at < r.end - r.base) {
        out.push_back(r.base + at);
        break;
      }
      at -= r.end - r.base;
    }
  }
  return out;
}

}  // namespace orvik::bench
