// Platform-file section "mailbox": the shared mailbox area (entries, descriptors, rate records),
// when it is installed, the channel counters behind it and the notification I/O block.
//
//   "mailbox": {
//     "install": "boot",                 "boot" (before the driver loads), "late" (after boot,
//                                        so the installation notification runs) or "none"
//     "entryCount": 3,                   highest valid entry index (default: entries - 1)
//     "entries": [{"node": 0, "channel": 0, "descriptor": 0, "state": 0}],
//     "descriptors": [{"valid": true, "address": "0x100000"}],
//     "rates": [1000],                   u32 of each entry's rate record
//     "notifyIoBase": "0x500",           register 0x402F8040 of socket 0 (0: not decoded)
//     "counterRate": 6536000,            counts per second of every channel not listed below
//     "counters": [{"node": 0, "channel": 0, "rate": 100, "start": "0xFFFFFFF0"}]
//   }
// A counter's channel is the socket channel; the register is CHANNEL_COUNTER_CSR of the
// node's controller index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

enum class SharedAreaInstall { Boot, Late, None };

struct MailboxEntryModel {
  uint8_t node = 0;
  uint8_t channel = 0;  // socket channel
  uint16_t descriptor = 0;
  uint8_t state = 0;
  bool operator==(const MailboxEntryModel &) const = default;
};

struct MailboxDescriptorModel {
  bool valid = false;
  uint64_t address = 0;
  bool operator==(const MailboxDescriptorModel &) const = default;
};

struct ChannelCounterModel {
  uint8_t node = 0;
  uint8_t channel = 0;  // socket channel
  uint64_t rate = 0;    // counts per second of virtual time
  uint32_t start = 0;   // value at virtual time 0
  bool operator==(const ChannelCounterModel &) const = default;
};

struct MailboxModel {
  SharedAreaInstall install = SharedAreaInstall::Boot;
  bool entryCountSet = false;  // false: entries - 1
  uint16_t entryCount = 0;
  std::vector<MailboxEntryModel> entries;
  std::vector<MailboxDescriptorModel> descriptors;
  std::vector<uint32_t> rates;
  uint32_t notifyIoBase = 0x500;
  uint64_t counterRate = 6536000;
  std::vector<ChannelCounterModel> counters;

  // The EntryCount the shared area holds.
  uint16_t EffectiveEntryCount() const;
  bool operator==(const MailboxModel &) const = default;
};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseMailbox(const nlohmann::json *section, const std::string &pointer, MailboxModel &out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpMailbox(const MailboxModel &model);

}  // namespace orvik::emu
