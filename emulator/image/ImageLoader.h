// The firmware image loader: checks a PE32+ EFI driver, maps it at a base of its own choosing
// (never the preferred one, so the base relocations always run), applies the relocations,
// zero-fills uninitialised data and protects each section as its flags say (code read-execute,
// data read-write, the rest read-only). A refused image maps nothing and runs nothing.
//
//   auto image = LoadedImage::FromFile("build/default/orvik-ras.efi");   // throws ImageLoadError
//   auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image->EntryPoint());
//
// While a LoadedImage lives, faults inside it go to the image fault trap (ImageFaultTrap.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/image/LinkMap.h"

namespace orvik::emu {

// A refused image; what() names the image and the problem.
class ImageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedImage {
 public:
  // Name labels messages. Throws ImageLoadError.
  static std::unique_ptr<LoadedImage> FromBytes(const std::vector<uint8_t> &bytes, const std::string &name);
  // Reads the file, and the link map beside it (same name, ".map") when there is one and it
  // records the same link (time stamp and preferred base).
  static std::unique_ptr<LoadedImage> FromFile(const std::string &path);
  ~LoadedImage();
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;

  uint8_t *Base() const { return base_; }
  size_t Size() const { return size_; }
  uint64_t PreferredBase() const { return preferredBase_; }
  const std::string &Name() const { return name_; }
  uint32_t TimeStamp() const { return timeStamp_; }
  void *EntryPoint() const { return base_ + entryRva_; }
  void *AtRva(uint32_t rva) const { return base_ + rva; }
  bool Contains(const void *address) const;
  size_t RelocationsApplied() const { return relocations_; }
  // Protection (PROT_* bits) of the page holding Rva.
  int ProtectionAt(uint32_t rva) const;

  // The link map, empty when none was found.
  const LinkMap &Map() const { return map_; }
  void SetMap(LinkMap map) { map_ = std::move(map); }
  // The address in this mapping of a variable or function the link map names; null if unknown.
  void *Symbol(const std::string &name) const;

 private:
  LoadedImage() = default;
  static std::unique_ptr<LoadedImage> Load(const std::vector<uint8_t> &bytes, const std::string &name);
  std::string name_;
  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  size_t mappedSize_ = 0;
  uint64_t preferredBase_ = 0;
  uint32_t timeStamp_ = 0;
  uint32_t entryRva_ = 0;
  size_t relocations_ = 0;
  std::vector<int> pageProtections_;
  LinkMap map_;
};

}  // namespace orvik::emu
