#include "emulator/image/ImageLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "emulator/host/HexFormat.h"
#include "emulator/host/HostFile.h"
#include "emulator/image/ImageFaultTrap.h"

namespace orvik::emu {

namespace {

constexpr size_t kMaxImageFileBytes = size_t(64) << 20;
constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kSubsystemRuntimeDriver = 12;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalHeaderFixedSize = 112;  // PE32+ up to the data directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseRelocation = 5;
constexpr uint32_t kDirectoryDelayImport = 13;
constexpr uint32_t kSectionUninitialisedData = 0x00000080;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint16_t kRelocationAbsolute = 0;
constexpr uint16_t kRelocationDir64 = 10;

struct Section {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t flags;
};

// Reads little-endian fields of the file; every read is bounded by the file.
class Reader {
 public:
  Reader(const std::vector<uint8_t> &bytes, const std::string &name) : bytes_(bytes), name_(name) {}
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  template <typename T>
  T At(uint64_t offset, const char *what) const {
    if (!Has(offset, sizeof(T))) Fail(std::string("truncated: the file ends inside the ") + what);
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  [[noreturn]] void Fail(const std::string &problem) const { throw ImageLoadError(name_ + ": " + problem); }

 private:
  const std::vector<uint8_t> &bytes_;
  const std::string &name_;
};

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

int SectionProtection(uint32_t flags) {
  if (flags & kSectionExecute) return PROT_READ | PROT_EXEC | ((flags & kSectionWrite) ? PROT_WRITE : 0);
  return PROT_READ | ((flags & kSectionWrite) ? PROT_WRITE : 0);
}

// An anonymous read-write mapping of Size bytes that does not start at Avoid.
uint8_t *MapAwayFrom(uint64_t avoid, size_t size) {
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uint64_t>(map) != avoid) return static_cast<uint8_t *>(map);
  // Keep the first mapping while taking the second, so the kernel cannot hand it back.
  void *other = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(map, size);
  return other == MAP_FAILED ? nullptr : static_cast<uint8_t *>(other);
}

// Frees the mapping unless the load completes.
struct MappingGuard {
  uint8_t *base;
  size_t size;
  ~MappingGuard() {
    if (base != nullptr) munmap(base, size);
  }
};

}  // namespace

namespace {

// The header fields the load uses, read and checked by ReadHeaders.
struct ImageHeaders {
  uint64_t optional = 0;  // file offset of the optional header
  uint16_t optionalSize = 0;
  uint16_t sectionCount = 0;
  uint16_t characteristics = 0;
  uint32_t timeStamp = 0;
  uint32_t entryRva = 0;
  uint64_t preferredBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t imageSize = 0;
  uint32_t headerSize = 0;
  uint32_t directoryCount = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// DOS, PE, COFF and PE32+ optional headers: an x86-64 EFI driver whose headers fit the file.
ImageHeaders ReadHeaders(const Reader &r, const std::vector<uint8_t> &bytes) {
  if (!r.Has(0, 64)) r.Fail("truncated: " + std::to_string(bytes.size()) + " bytes hold no DOS header");
  if (r.At<uint16_t>(0, "DOS header") != kDosMagic) r.Fail("bad magic: no \"MZ\" DOS header");
  uint32_t pe = r.At<uint32_t>(0x3C, "DOS header");
  if (!r.Has(pe, 4 + kCoffHeaderSize)) r.Fail("truncated: the file ends inside the PE header");
  if (r.At<uint32_t>(pe, "PE header") != kPeSignature) r.Fail("bad magic: no \"PE\" signature at " + HexString(pe));

  ImageHeaders h;
  uint64_t coff = uint64_t(pe) + 4;
  uint16_t machine = r.At<uint16_t>(coff, "COFF header");
  if (machine != kMachineX64) r.Fail("machine " + HexString(machine, 4) + " is not x86-64");
  h.sectionCount = r.At<uint16_t>(coff + 2, "COFF header");
  h.optionalSize = r.At<uint16_t>(coff + 16, "COFF header");
  h.timeStamp = r.At<uint32_t>(coff + 4, "COFF header");
  h.characteristics = r.At<uint16_t>(coff + 18, "COFF header");
  h.optional = coff + kCoffHeaderSize;
  if (h.optionalSize < kOptionalHeaderFixedSize)
    r.Fail("optional header of " + std::to_string(h.optionalSize) + " bytes is too short for PE32+");
  if (!r.Has(h.optional, h.optionalSize)) r.Fail("truncated: the file ends inside the optional header");
  uint16_t magic = r.At<uint16_t>(h.optional, "optional header");
  if (magic != kPe32PlusMagic) r.Fail("not PE32+: optional header magic " + HexString(magic, 4));
  uint16_t subsystem = r.At<uint16_t>(h.optional + 68, "optional header");
  if (subsystem != kSubsystemBootServiceDriver && subsystem != kSubsystemRuntimeDriver) {
    r.Fail("subsystem " + std::to_string(subsystem) + " is not an EFI driver (11 or 12)");
  }

  h.entryRva = r.At<uint32_t>(h.optional + 16, "optional header");
  h.preferredBase = r.At<uint64_t>(h.optional + 24, "optional header");
  h.sectionAlignment = r.At<uint32_t>(h.optional + 32, "optional header");
  h.imageSize = r.At<uint32_t>(h.optional + 56, "optional header");
  h.headerSize = r.At<uint32_t>(h.optional + 60, "optional header");
  h.directoryCount = r.At<uint32_t>(h.optional + 108, "optional header");
  if (h.directoryCount > (h.optionalSize - kOptionalHeaderFixedSize) / 8)
    r.Fail("more data directories than the optional header holds");
  if (h.sectionAlignment == 0 || h.sectionAlignment % PageSize() != 0) {
    r.Fail("section alignment " + HexString(h.sectionAlignment) + " is not a multiple of the page size");
  }
  if (h.imageSize == 0 || h.headerSize > h.imageSize)
    r.Fail("header size " + HexString(h.headerSize) + " does not fit the image size " + HexString(h.imageSize));
  if (h.headerSize > bytes.size())
    r.Fail("truncated: the file ends inside its headers (" + HexString(h.headerSize) + " bytes)");
  return h;
}

DataDirectory ReadDirectory(const Reader &r, const ImageHeaders &h, uint32_t index) {
  DataDirectory d;
  if (index >= h.directoryCount) return d;
  d.rva = r.At<uint32_t>(h.optional + kOptionalHeaderFixedSize + 8 * index, "data directories");
  d.size = r.At<uint32_t>(h.optional + kOptionalHeaderFixedSize + 8 * index + 4, "data directories");
  return d;
}

// A driver image links against nothing.
void CheckNoImports(const Reader &r, const ImageHeaders &h) {
  DataDirectory import = ReadDirectory(r, h, kDirectoryImport);
  if (import.rva != 0 || import.size != 0) r.Fail("the image imports from other modules; a driver image must not");
  DataDirectory delay = ReadDirectory(r, h, kDirectoryDelayImport);
  if (delay.rva != 0 || delay.size != 0) r.Fail("the image delay-imports from other modules; a driver image must not");
}

// Every section within the file and the image, aligned, none overlapping another.
std::vector<Section> ReadSections(const Reader &r, const std::vector<uint8_t> &bytes, const ImageHeaders &h) {
  std::vector<Section> sections;
  uint64_t headers = h.optional + h.optionalSize;
  if (!r.Has(headers, uint64_t(h.sectionCount) * kSectionHeaderSize))
    r.Fail("truncated: the file ends inside the section headers");
  for (uint16_t i = 0; i < h.sectionCount; i++) {
    uint64_t at = headers + uint64_t(i) * kSectionHeaderSize;
    Section s;
    char rawName[9] = {};
    std::memcpy(rawName, bytes.data() + at, 8);
    s.name = rawName;
    s.virtualSize = r.At<uint32_t>(at + 8, "section headers");
    s.virtualAddress = r.At<uint32_t>(at + 12, "section headers");
    s.rawSize = r.At<uint32_t>(at + 16, "section headers");
    s.rawOffset = r.At<uint32_t>(at + 20, "section headers");
    s.flags = r.At<uint32_t>(at + 36, "section headers");
    if (s.virtualSize == 0) s.virtualSize = s.rawSize;
    bool hasFileData = s.rawSize != 0 && !(s.flags & kSectionUninitialisedData);
    if (hasFileData && !r.Has(s.rawOffset, s.rawSize)) {
      r.Fail("section " + s.name + " lies outside the file (" + HexString(s.rawOffset) + " + " + HexString(s.rawSize) +
             " of " + HexString(bytes.size()) + " bytes)");
    }
    if (s.virtualAddress < h.headerSize || s.virtualAddress % h.sectionAlignment != 0 ||
        uint64_t(s.virtualAddress) + s.virtualSize > h.imageSize) {
      r.Fail("section " + s.name + " lies outside the image (RVA " + HexString(s.virtualAddress) + " + " +
             HexString(s.virtualSize) + " of " + HexString(h.imageSize) + ")");
    }
    for (const Section &other : sections) {
      if (s.virtualAddress < uint64_t(other.virtualAddress) + other.virtualSize &&
          other.virtualAddress < uint64_t(s.virtualAddress) + s.virtualSize) {
        r.Fail("sections " + other.name + " and " + s.name + " overlap");
      }
    }
    if (!hasFileData) s.rawSize = 0;
    sections.push_back(s);
  }
  return sections;
}

void CheckEntryInCode(const Reader &r, const ImageHeaders &h, const std::vector<Section> &sections) {
  for (const Section &s : sections) {
    if ((s.flags & kSectionExecute) && h.entryRva >= s.virtualAddress &&
        h.entryRva < uint64_t(s.virtualAddress) + s.virtualSize) {
      return;
    }
  }
  r.Fail("entry point RVA " + HexString(h.entryRva) + " is not in an executable section");
}

// The relocation directory, within the image; an image without one must be loadable where linked.
DataDirectory ReadRelocationDirectory(const Reader &r, const ImageHeaders &h) {
  DataDirectory d = ReadDirectory(r, h, kDirectoryBaseRelocation);
  if (uint64_t(d.rva) + d.size > h.imageSize) r.Fail("base relocation directory lies outside the image");
  if (d.size == 0 && (h.characteristics & kRelocsStripped))
    r.Fail("the image has no base relocations and cannot be moved");
  return d;
}

// Headers and section bytes into the writable mapping; uninitialised data beyond the file's bytes
// stays as the anonymous mapping gave it: zero.
void CopySections(uint8_t *base, const std::vector<uint8_t> &bytes, const ImageHeaders &h,
                  const std::vector<Section> &sections) {
  std::memcpy(base, bytes.data(), h.headerSize);
  for (const Section &s : sections) {
    std::memcpy(base + s.virtualAddress, bytes.data() + s.rawOffset, std::min(s.rawSize, s.virtualSize));
  }
}

// Applies every DIR64 relocation of Directory for a load Delta bytes from the preferred base;
// returns how many were applied.
uint32_t ApplyRelocations(const Reader &r, uint8_t *base, const ImageHeaders &h, DataDirectory directory,
                          uint64_t delta) {
  uint32_t applied = 0;
  uint64_t offset = 0;
  while (offset < directory.size) {
    if (directory.size - offset < 8)
      r.Fail("base relocation block at RVA " + HexString(directory.rva + offset) + " is truncated");
    uint32_t pageRva, blockSize;
    std::memcpy(&pageRva, base + directory.rva + offset, 4);
    std::memcpy(&blockSize, base + directory.rva + offset + 4, 4);
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > directory.size - offset) {
      r.Fail("base relocation block at RVA " + HexString(directory.rva + offset) + " has a bad size " +
             HexString(blockSize));
    }
    for (uint64_t e = offset + 8; e + 2 <= offset + blockSize; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, base + directory.rva + e, 2);
      uint16_t type = entry >> 12;
      uint64_t target = uint64_t(pageRva) + (entry & 0x0FFF);
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationDir64)
        r.Fail("base relocation type " + std::to_string(type) + " at RVA " + HexString(target) + " cannot be applied");
      if (target + 8 > h.imageSize) r.Fail("base relocation at RVA " + HexString(target) + " lies outside the image");
      uint64_t value;
      std::memcpy(&value, base + target, 8);
      value += delta;
      std::memcpy(base + target, &value, 8);
      applied++;
    }
    offset += blockSize;
  }
  return applied;
}

// Each page gets its section's protection (headers and gaps read-only); returns them by page.
std::vector<int> ProtectPages(const Reader &r, uint8_t *base, size_t mapped, const std::vector<Section> &sections) {
  const size_t page = PageSize();
  std::vector<int> protections(mapped / page, PROT_READ);
  for (const Section &s : sections) {
    for (uint64_t p = s.virtualAddress / page; p < AlignUp(uint64_t(s.virtualAddress) + s.virtualSize, page) / page;
         p++) {
      protections[p] = SectionProtection(s.flags);
    }
  }
  for (size_t p = 0; p < protections.size(); p++) {
    if (mprotect(base + p * page, page, protections[p]) != 0)
      r.Fail(std::string("cannot protect the image: ") + std::strerror(errno));
  }
  return protections;
}

}  // namespace

std::unique_ptr<LoadedImage> LoadedImage::FromBytes(const std::vector<uint8_t> &bytes, const std::string &name) {
  Reader r(bytes, name);
  const ImageHeaders h = ReadHeaders(r, bytes);
  CheckNoImports(r, h);
  const std::vector<Section> sections = ReadSections(r, bytes, h);
  CheckEntryInCode(r, h, sections);
  const DataDirectory relocations = ReadRelocationDirectory(r, h);

  // Map, copy, relocate while everything is writable; protect last.
  auto image = std::unique_ptr<LoadedImage>(new LoadedImage());
  image->name_ = name;
  image->timeStamp_ = h.timeStamp;
  image->preferredBase_ = h.preferredBase;
  const size_t mapped = AlignUp(h.imageSize, PageSize());
  MappingGuard guard{MapAwayFrom(h.preferredBase, mapped), mapped};
  if (guard.base == nullptr) r.Fail("cannot map " + HexString(mapped) + " bytes: " + std::strerror(errno));
  uint8_t *base = guard.base;
  CopySections(base, bytes, h, sections);
  image->relocations_ = ApplyRelocations(r, base, h, relocations, reinterpret_cast<uint64_t>(base) - h.preferredBase);
  image->pageProtections_ = ProtectPages(r, base, mapped, sections);

  image->base_ = base;
  image->size_ = h.imageSize;
  image->mappedSize_ = mapped;
  image->entryRva_ = h.entryRva;
  if (!RegisterTrappedImage(image.get())) {
    image->base_ = nullptr;
    r.Fail("too many images are mapped at once");
  }
  guard.base = nullptr;
  return image;
}

std::unique_ptr<LoadedImage> LoadedImage::FromFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadInputFile(path, kMaxImageFileBytes);
  } catch (const HostFileError &e) {
    throw ImageLoadError(e.what());
  }
  auto image = FromBytes(bytes, path);
  std::string mapPath = std::filesystem::path(path).replace_extension(".map").string();
  if (PathIsThere(mapPath)) {
    LinkMap map;
    try {
      map = LinkMap::FromFile(mapPath);
    } catch (const std::runtime_error &e) {
      throw ImageLoadError(e.what());
    }
    // A map of another link would resolve names to the wrong bytes.
    if (map.TimeStamp() == image->timeStamp_ && map.PreferredBase() == image->preferredBase_)
      image->SetMap(std::move(map));
  }
  return image;
}

LoadedImage::~LoadedImage() {
  UnregisterTrappedImage(this);
  if (base_ != nullptr) munmap(base_, mappedSize_);
}

bool LoadedImage::Contains(const void *address) const {
  auto a = reinterpret_cast<uintptr_t>(address);
  auto b = reinterpret_cast<uintptr_t>(base_);
  return a >= b && a < b + size_;
}

int LoadedImage::ProtectionAt(uint32_t rva) const {
  size_t page = rva / PageSize();
  return page < pageProtections_.size() ? pageProtections_[page] : PROT_NONE;
}

void *LoadedImage::Symbol(const std::string &name) const {
  std::optional<uint64_t> address = map_.Find(name);
  if (!address || *address < map_.PreferredBase() || *address - map_.PreferredBase() >= size_) return nullptr;
  return base_ + (*address - map_.PreferredBase());
}

}  // namespace orvik::emu
