/*
 * Loads an x86-64 EFI driver from a PE file into this process, so that its code can run there.
 * Load checks the headers, sections, entry point and relocation directory first, then maps memory,
 * copies, relocates and sets the page protections, and finally registers the image with the fault
 * trap. A refusal surfaces as an ImageLoadError naming the file, and a mapping guard frees the
 * memory if a step fails. FromFile adds the link map lying beside the image, which Symbol needs to
 * turn names into addresses.
 */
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
#include "emulator/image/PeHeaders.h"

namespace orvik::emu {

namespace {

constexpr size_t kMaxImageFileBytes = size_t(64) << 20;

// Names the image in each refusal.
class Reader {
 public:
  explicit Reader(const std::string &name) : name_(name) {}
  [[noreturn]] void Fail(const std::string &problem) const { throw ImageLoadError(name_ + ": " + problem); }

 private:
  // A reference, so the string must outlive the Reader; Load keeps both within one call.
  const std::string &name_;
};

// The loader's view of a section: a virtual size of zero means the file's size, and a section
// of uninitialised data has no file bytes.
struct Section {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t flags;
};

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
// Alignment must not be zero. With 0x1000, 0x2100 becomes 0x3000 and 0x2000 stays as it is.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

int SectionProtection(uint32_t flags) {
  if (flags & kPeSectionExecute) return PROT_READ | PROT_EXEC | ((flags & kPeSectionWrite) ? PROT_WRITE : 0);
  return PROT_READ | ((flags & kPeSectionWrite) ? PROT_WRITE : 0);
}

// An anonymous read-write mapping of Size bytes that does not start at Avoid.
uint8_t *MapAwayFrom(uint64_t avoid, size_t size) {
  // The kernel picks the address. As the result never equals the preferred base, the relocation
  // delta in Load is never zero.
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
  // Load sets base to null once the image owns the mapping, which turns this into a no-op.
  ~MappingGuard() {
    if (base != nullptr) munmap(base, size);
  }
};

}  // namespace

namespace {

// The headers of an x86-64 EFI driver whose headers fit the file.
PeHeaders ReadHeaders(const Reader &r, const std::vector<uint8_t> &bytes) {
  PeHeaders h;
  ReadPeCoffHeader(bytes, h);
  // Checked between the two header reads, so a file for another machine is refused before its
  // optional header is parsed.
  if (h.machine != kPeMachineX64) r.Fail("machine " + HexString(h.machine, 4) + " is not x86-64");
  ReadPeOptionalHeader(bytes, h);
  if (h.subsystem != kPeSubsystemBootServiceDriver && h.subsystem != kPeSubsystemRuntimeDriver) {
    r.Fail("subsystem " + std::to_string(h.subsystem) + " is not an EFI driver (11 or 12)");
  }
  // Sections that start on page boundaries never share a page, which lets ProtectPages give each
  // page a single protection. Ruling out zero also protects the modulo in ReadSections.
  if (h.sectionAlignment == 0 || h.sectionAlignment % PageSize() != 0) {
    r.Fail("section alignment " + HexString(h.sectionAlignment) + " is not a multiple of the page size");
  }
  // CopySections copies headersSize bytes without checking again, so they must fit both the
  // mapping and, by the next test, the file.
  if (h.imageSize == 0 || h.headersSize > h.imageSize)
    r.Fail("header size " + HexString(h.headersSize) + " does not fit the image size " + HexString(h.imageSize));
  if (h.headersSize > bytes.size())
    r.Fail("truncated: the file ends inside its headers (" + HexString(h.headersSize) + " bytes)");
  return h;
}

// A driver image links against nothing.
void CheckNoImports(const Reader &r, const PeHeaders &h) {
  PeDirectory import = h.Directory(kPeDirectoryImport);
  if (import.rva != 0 || import.size != 0) r.Fail("the image imports from other modules; a driver image must not");
  PeDirectory delay = h.Directory(kPeDirectoryDelayImport);
  if (delay.rva != 0 || delay.size != 0) r.Fail("the image delay-imports from other modules; a driver image must not");
}

// Every section within the file and the image, aligned, none overlapping another.
std::vector<Section> ReadSections(const Reader &r, const std::vector<uint8_t> &bytes, PeHeaders &h) {
  ReadPeSectionTable(bytes, h);
  std::vector<Section> sections;
  for (const PeSection &header : h.sections) {
    Section s{header.name,    header.virtualSize, header.virtualAddress,
              header.rawSize, header.rawOffset,   header.characteristics};
    if (s.virtualSize == 0) s.virtualSize = s.rawSize;
    bool hasFileData = s.rawSize != 0 && !(s.flags & kPeSectionUninitialisedData);
    // The offset is tested first, so the subtraction cannot wrap below zero.
    if (hasFileData && (s.rawOffset > bytes.size() || s.rawSize > bytes.size() - s.rawOffset)) {
      r.Fail("section " + s.name + " lies outside the file (" + HexString(s.rawOffset) + " + " + HexString(s.rawSize) +
             " of " + HexString(bytes.size()) + " bytes)");
    }
    // The sum is taken in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and pass. A
    // section below headersSize would overwrite the copied headers.
    if (s.virtualAddress < h.headersSize || s.virtualAddress % h.sectionAlignment != 0 ||
        uint64_t(s.virtualAddress) + s.virtualSize > h.imageSize) {
      r.Fail("section " + s.name + " lies outside the image (RVA " + HexString(s.virtualAddress) + " + " +
             HexString(s.virtualSize) + " of " + HexString(h.imageSize) + ")");
    }
    for (const Section &other : sections) {
      // Both ranges exclude their end, so a section at 0x1000 of size 0x1000 may be followed
      // directly by one at 0x2000.
      if (s.virtualAddress < uint64_t(other.virtualAddress) + other.virtualSize &&
          other.virtualAddress < uint64_t(s.virtualAddress) + s.virtualSize) {
        r.Fail("sections " + other.name + " and " + s.name + " overlap");
      }
    }
    // Done only now because a virtual size of zero was filled in from the raw size above. With
    // zero here CopySections takes nothing from the file.
    if (!hasFileData) s.rawSize = 0;
    sections.push_back(s);
  }
  return sections;
}

void CheckEntryInCode(const Reader &r, const PeHeaders &h, const std::vector<Section> &sections) {
  for (const Section &s : sections) {
    if ((s.flags & kPeSectionExecute) && h.entryRva >= s.virtualAddress &&
        h.entryRva < uint64_t(s.virtualAddress) + s.virtualSize) {
      return;
    }
  }
  r.Fail("entry point RVA " + HexString(h.entryRva) + " is not in an executable section");
}

// The relocation directory, within the image; an image without one must be loadable where linked.
PeDirectory ReadRelocationDirectory(const Reader &r, const PeHeaders &h) {
  PeDirectory d = h.Directory(kPeDirectoryBaseRelocation);
  if (uint64_t(d.rva) + d.size > h.imageSize) r.Fail("base relocation directory lies outside the image");
  // An empty directory alone is accepted, and then no relocation is applied; it is refused only
  // when the header also marks the relocations as stripped.
  if (d.size == 0 && (h.characteristics & kPeRelocsStripped))
    r.Fail("the image has no base relocations and cannot be moved");
  return d;
}

// Headers and section bytes into the writable mapping; uninitialised data beyond the file's bytes
// stays as the anonymous mapping gave it: zero.
void CopySections(uint8_t *base, const std::vector<uint8_t> &bytes, const PeHeaders &h,
                  const std::vector<Section> &sections) {
  std::memcpy(base, bytes.data(), h.headersSize);
  for (const Section &s : sections) {
    // File data may be padded past the virtual size: with 0x200 raw and 0x1A4 virtual bytes, only
    // 0x1A4 are copied, so the padding cannot spill beyond the section.
    std::memcpy(base + s.virtualAddress, bytes.data() + s.rawOffset, std::min(s.rawSize, s.virtualSize));
  }
}

// Applies every DIR64 relocation of Directory, read from the mapped image, for a load Delta bytes
// from the preferred base; returns how many were applied.
size_t ApplyRelocations(const Reader &r, uint8_t *base, const PeHeaders &h, PeDirectory directory, uint64_t delta) {
  size_t applied = 0;
  WalkPeRelocations(base + directory.rva, directory, [&](uint16_t type, uint64_t target) {
    if (type != kPeRelocationDir64)
      r.Fail("base relocation type " + std::to_string(type) + " at RVA " + HexString(target) + " cannot be applied");
    if (target + 8 > h.imageSize) r.Fail("base relocation at RVA " + HexString(target) + " lies outside the image");
    uint64_t value;
    // Copied through memcpy because a target need not be aligned to 8 bytes.
    std::memcpy(&value, base + target, 8);
    // Unsigned wraparound also makes a move to a lower address work. Linked at 0x10000000 and
    // loaded at 0x7F0000000000, a stored 0x10002000 becomes 0x7F0000002000.
    value += delta;
    std::memcpy(base + target, &value, 8);
    applied++;
  });
  return applied;
}

// Each page gets its section's protection (headers and gaps read-only); returns them by page.
std::vector<int> ProtectPages(const Reader &r, uint8_t *base, size_t mapped, const std::vector<Section> &sections) {
  const size_t page = PageSize();
  std::vector<int> protections(mapped / page, PROT_READ);
  for (const Section &s : sections) {
    // The end is rounded up so that a partly filled last page is covered: RVA 0x1000 with size
    // 0x1800 takes pages 1 and 2 when pages are 4 KiB.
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
  try {
    return Load(bytes, name);
  } catch (const PeFormatError &e) {
    // The parser's errors lack the image name, which Reader::Fail puts in itself.
    throw ImageLoadError(name + ": " + e.what());
  }
}

std::unique_ptr<LoadedImage> LoadedImage::Load(const std::vector<uint8_t> &bytes, const std::string &name) {
  Reader r(name);
  PeHeaders h = ReadHeaders(r, bytes);
  CheckNoImports(r, h);
  const std::vector<Section> sections = ReadSections(r, bytes, h);
  CheckEntryInCode(r, h, sections);
  const PeDirectory relocations = ReadRelocationDirectory(r, h);

  // Map, copy, relocate while everything is writable; protect last.
  auto image = std::unique_ptr<LoadedImage>(new LoadedImage());
  image->name_ = name;
  image->timeStamp_ = h.timeStamp;
  image->preferredBase_ = h.imageBase;
  // The mapping covers whole pages, while size_ keeps the header's exact size for bounds checks;
  // munmap needs the rounded value.
  const size_t mapped = AlignUp(h.imageSize, PageSize());
  MappingGuard guard{MapAwayFrom(h.imageBase, mapped), mapped};
  if (guard.base == nullptr) r.Fail("cannot map " + HexString(mapped) + " bytes: " + std::strerror(errno));
  uint8_t *base = guard.base;
  CopySections(base, bytes, h, sections);
  image->relocations_ = ApplyRelocations(r, base, h, relocations, reinterpret_cast<uint64_t>(base) - h.imageBase);
  // Must follow the relocations, which write into sections that may become read-only here.
  image->pageProtections_ = ProtectPages(r, base, mapped, sections);

  // Set only after the steps above, which can throw: until then the guard alone owns the mapping.
  // Base and size must be in place before registering, since the fault trap calls Contains.
  image->base_ = base;
  image->size_ = h.imageSize;
  image->mappedSize_ = mapped;
  image->entryRva_ = h.entryRva;
  if (!RegisterTrappedImage(image.get())) {
    // The guard still frees the mapping on this path, so the image's destructor must not unmap it
    // a second time.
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
  // The map is optional, but one that is present and cannot be read fails the whole load.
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
  // Unregistered first, so the fault trap cannot find an image whose memory is already gone.
  UnregisterTrappedImage(this);
  if (base_ != nullptr) munmap(base_, mappedSize_);
}

bool LoadedImage::Contains(const void *address) const {
  auto a = reinterpret_cast<uintptr_t>(address);
  auto b = reinterpret_cast<uintptr_t>(base_);
  // The end is excluded and not rounded to a page: with a size of 0x5400, offset 0x5400 is outside
  // although its page is mapped.
  return a >= b && a < b + size_;
}

int LoadedImage::ProtectionAt(uint32_t rva) const {
  size_t page = rva / PageSize();
  return page < pageProtections_.size() ? pageProtections_[page] : PROT_NONE;
}

void *LoadedImage::Symbol(const std::string &name) const {
  std::optional<uint64_t> address = map_.Find(name);
  // Map addresses are relative to the preferred base: linked at 0x10000000, a symbol at 0x10001234
  // is found at base_ + 0x1234. The lower bound is tested first so that the subtraction cannot
  // wrap.
  if (!address || *address < map_.PreferredBase() || *address - map_.PreferredBase() >= size_) return nullptr;
  return base_ + (*address - map_.PreferredBase());
}

}  // namespace orvik::emu
