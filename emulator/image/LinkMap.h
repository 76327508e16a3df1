// The link map written beside the firmware image: the preferred load address, the link's
// time stamp and every public symbol's preferred address. It lets the host find the image's
// module variables (mPassState, mRasPrivate, ...) by the names the driver's sources give them.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include <optional>
#include <string>

namespace orvik::emu {

class LinkMap {
 public:
  // Throws std::runtime_error (naming the file) when it cannot be read, is larger than 16 MiB
  // or has a line longer than 4096 characters.
  static LinkMap FromFile(const std::string &path);
  static LinkMap FromText(const std::string &text);

  uint64_t PreferredBase() const { return preferredBase_; }
  uint32_t TimeStamp() const { return timeStamp_; }
  bool Empty() const { return symbols_.empty(); }
  // The preferred address of Name: an undecorated public ("_ModuleEntryPoint") or a C++
  // variable ("?Name@@3...") or function ("?Name@@Y...") of namespace scope.
  std::optional<uint64_t> Find(const std::string &name) const;
  // "Symbol+0x12" for the public at or below Address; nothing when none is.
  std::optional<std::string> Nearest(uint64_t address) const;

 private:
  uint64_t preferredBase_ = 0;
  uint32_t timeStamp_ = 0;
  std::map<std::string, uint64_t> symbols_;  // decorated name -> preferred address
  std::map<uint64_t, std::string> byAddress_;
};

}  // namespace orvik::emu
