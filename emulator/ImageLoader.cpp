#include "emulator/ImageLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "emulator/HexFormat.h"
#include "emulator/HostFile.h"
#include "emulator/ImageFaultTrap.h"

namespace orvik::emu {

namespace {

constexpr size_t kMaxImageFileBytes = size_t(64) << 20;
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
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

// As ReadSections returns it, rawSize is 0 when there is nothing to copy from the file, and
// virtualSize has taken over the raw size if the header gave 0.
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
  Reader(const std::vector<uint8_t> &Bytes, const std::string &Name) : bytes_(Bytes), name_(Name) {}
  bool Has(uint64_t Offset, uint64_t Length) const { return Offset <= bytes_.size() && Length <= bytes_.size() - Offset; }
  template <typename T>
  T At(uint64_t Offset, const char *What) const {
    if (!Has(Offset, sizeof(T))) Fail(std::string("truncated: the file ends inside the ") + What);
    T Value;
    std::memcpy(&Value, bytes_.data() + Offset, sizeof(T));
    return Value;
  }
  [[noreturn]] void Fail(const std::string &Problem) const { throw ImageLoadError(name_ + ": " + Problem); }

 private:
  const std::vector<uint8_t> &bytes_;
  const std::string &name_;
};

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

int SectionProtection(uint32_t Flags) {
  if (Flags & kSectionExecute) return PROT_READ | PROT_EXEC | ((Flags & kSectionWrite) ? PROT_WRITE : 0);
  return PROT_READ | ((Flags & kSectionWrite) ? PROT_WRITE : 0);
}

// An anonymous read-write mapping of Size bytes that does not start at Avoid.
uint8_t *MapAwayFrom(uint64_t Avoid, size_t Size) {
  void *Map = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Map == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uint64_t>(Map) != Avoid) return static_cast<uint8_t *>(Map);
  // Keep the first mapping while taking the second, so the kernel cannot hand it back.
  void *Other = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(Map, Size);
  return Other == MAP_FAILED ? nullptr : static_cast<uint8_t *>(Other);
}

// Frees the mapping unless the load completes.
struct MappingGuard {
  // Null means there is nothing to free: the mapping failed, or FromBytes has handed it over to
  // the image.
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

// Both fields 0 stand for an absent directory.
struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// DOS, PE, COFF and PE32+ optional headers: an x86-64 EFI driver whose headers fit the file.
ImageHeaders ReadHeaders(const Reader &R, const std::vector<uint8_t> &Bytes) {
  if (!R.Has(0, 64)) R.Fail("truncated: " + std::to_string(Bytes.size()) + " bytes hold no DOS header");
  if (R.At<uint16_t>(0, "DOS header") != kDosMagic) R.Fail("bad magic: no \"MZ\" DOS header");
  uint32_t Pe = R.At<uint32_t>(0x3C, "DOS header");
  if (!R.Has(Pe, 4 + kCoffHeaderSize)) R.Fail("truncated: the file ends inside the PE header");
  if (R.At<uint32_t>(Pe, "PE header") != kPeSignature) R.Fail("bad magic: no \"PE\" signature at " + HexString(Pe));

  ImageHeaders H;
  uint64_t Coff = uint64_t(Pe) + 4;
  uint16_t Machine = R.At<uint16_t>(Coff, "COFF header");
  if (Machine != kMachineX64) R.Fail("machine " + HexString(Machine, 4) + " is not x86-64");
  H.sectionCount = R.At<uint16_t>(Coff + 2, "COFF header");
  H.optionalSize = R.At<uint16_t>(Coff + 16, "COFF header");
  H.timeStamp = R.At<uint32_t>(Coff + 4, "COFF header");
  H.characteristics = R.At<uint16_t>(Coff + 18, "COFF header");
  H.optional = Coff + kCoffHeaderSize;
  if (H.optionalSize < kOptionalHeaderFixedSize) R.Fail("optional header of " + std::to_string(H.optionalSize) + " bytes is too short for PE32+");
  if (!R.Has(H.optional, H.optionalSize)) R.Fail("truncated: the file ends inside the optional header");
  uint16_t Magic = R.At<uint16_t>(H.optional, "optional header");
  if (Magic != kPe32PlusMagic) R.Fail("not PE32+: optional header magic " + HexString(Magic, 4));
  uint16_t Subsystem = R.At<uint16_t>(H.optional + 68, "optional header");
  if (Subsystem != kSubsystemBootServiceDriver && Subsystem != kSubsystemRuntimeDriver) {
    R.Fail("subsystem " + std::to_string(Subsystem) + " is not an EFI driver (11 or 12)");
  }

  H.entryRva = R.At<uint32_t>(H.optional + 16, "optional header");
  H.preferredBase = R.At<uint64_t>(H.optional + 24, "optional header");
  H.sectionAlignment = R.At<uint32_t>(H.optional + 32, "optional header");
  H.imageSize = R.At<uint32_t>(H.optional + 56, "optional header");
  H.headerSize = R.At<uint32_t>(H.optional + 60, "optional header");
  H.directoryCount = R.At<uint32_t>(H.optional + 108, "optional header");
  if (H.directoryCount > (H.optionalSize - kOptionalHeaderFixedSize) / 8) R.Fail("more data directories than the optional header holds");
  if (H.sectionAlignment == 0 || H.sectionAlignment % PageSize() != 0) {
    R.Fail("section alignment " + HexString(H.sectionAlignment) + " is not a multiple of the page size");
  }
  if (H.imageSize == 0 || H.headerSize > H.imageSize) R.Fail("header size " + HexString(H.headerSize) + " does not fit the image size " + HexString(H.imageSize));
  if (H.headerSize > Bytes.size()) R.Fail("truncated: the file ends inside its headers (" + HexString(H.headerSize) + " bytes)");
  return H;
}

DataDirectory ReadDirectory(const Reader &R, const ImageHeaders &H, uint32_t Index) {
  DataDirectory D;
  if (Index >= H.directoryCount) return D;
  D.rva = R.At<uint32_t>(H.optional + kOptionalHeaderFixedSize + 8 * Index, "data directories");
  D.size = R.At<uint32_t>(H.optional + kOptionalHeaderFixedSize + 8 * Index + 4, "data directories");
  return D;
}

// A driver image links against nothing.
void CheckNoImports(const Reader &R, const ImageHeaders &H) {
  DataDirectory Import = ReadDirectory(R, H, kDirectoryImport);
  if (Import.rva != 0 || Import.size != 0) R.Fail("the image imports from other modules; a driver image must not");
  DataDirectory Delay = ReadDirectory(R, H, kDirectoryDelayImport);
  if (Delay.rva != 0 || Delay.size != 0) R.Fail("the image delay-imports from other modules; a driver image must not");
}

// Every section within the file and the image, aligned, none overlapping another.
std::vector<Section> ReadSections(const Reader &R, const std::vector<uint8_t> &Bytes, const ImageHeaders &H) {
  std::vector<Section> Sections;
  uint64_t Headers = H.optional + H.optionalSize;
  if (!R.Has(Headers, uint64_t(H.sectionCount) * kSectionHeaderSize)) R.Fail("truncated: the file ends inside the section headers");
  for (uint16_t I = 0; I < H.sectionCount; I++) {
    uint64_t At = Headers + uint64_t(I) * kSectionHeaderSize;
    Section S;
    char RawName[9] = {};
    std::memcpy(RawName, Bytes.data() + At, 8);
    S.name = RawName;
    S.virtualSize = R.At<uint32_t>(At + 8, "section headers");
    S.virtualAddress = R.At<uint32_t>(At + 12, "section headers");
    S.rawSize = R.At<uint32_t>(At + 16, "section headers");
    S.rawOffset = R.At<uint32_t>(At + 20, "section headers");
    S.flags = R.At<uint32_t>(At + 36, "section headers");
    if (S.virtualSize == 0) S.virtualSize = S.rawSize;
    bool HasFileData = S.rawSize != 0 && !(S.flags & kSectionUninitialisedData);
    if (HasFileData && !R.Has(S.rawOffset, S.rawSize)) {
      R.Fail("section " + S.name + " lies outside the file (" + HexString(S.rawOffset) + " + " + HexString(S.rawSize) +
             " of " + HexString(Bytes.size()) + " bytes)");
    }
    if (S.virtualAddress < H.headerSize || S.virtualAddress % H.sectionAlignment != 0 ||
        uint64_t(S.virtualAddress) + S.virtualSize > H.imageSize) {
      R.Fail("section " + S.name + " lies outside the image (RVA " + HexString(S.virtualAddress) + " + " +
             HexString(S.virtualSize) + " of " + HexString(H.imageSize) + ")");
    }
    for (const Section &Other : Sections) {
      if (S.virtualAddress < uint64_t(Other.virtualAddress) + Other.virtualSize &&
          Other.virtualAddress < uint64_t(S.virtualAddress) + S.virtualSize) {
        R.Fail("sections " + Other.name + " and " + S.name + " overlap");
      }
    }
    if (!HasFileData) S.rawSize = 0;
    Sections.push_back(S);
  }
  return Sections;
}

void CheckEntryInCode(const Reader &R, const ImageHeaders &H, const std::vector<Section> &Sections) {
  for (const Section &S : Sections) {
    if ((S.flags & kSectionExecute) && H.entryRva >= S.virtualAddress && H.entryRva < uint64_t(S.virtualAddress) + S.virtualSize) {
      return;
    }
  }
  R.Fail("entry point RVA " + HexString(H.entryRva) + " is not in an executable section");
}

// The relocation directory, within the image; an image without one must be loadable where linked.
DataDirectory ReadRelocationDirectory(const Reader &R, const ImageHeaders &H) {
  DataDirectory D = ReadDirectory(R, H, kDirectoryBaseRelocation);
  if (uint64_t(D.rva) + D.size > H.imageSize) R.Fail("base relocation directory lies outside the image");
  if (D.size == 0 && (H.characteristics & kRelocsStripped)) R.Fail("the image has no base relocations and cannot be moved");
  return D;
}

// Headers and section bytes into the writable mapping; uninitialised data beyond the file's bytes
// stays as the anonymous mapping gave it: zero.
void CopySections(uint8_t *Base, const std::vector<uint8_t> &Bytes, const ImageHeaders &H, const std::vector<Section> &Sections) {
  std::memcpy(Base, Bytes.data(), H.headerSize);
  for (const Section &S : Sections) {
    std::memcpy(Base + S.virtualAddress, Bytes.data() + S.rawOffset, std::min(S.rawSize, S.virtualSize));
  }
}

// Applies every DIR64 relocation of Directory for a load Delta bytes from the preferred base;
// returns how many were applied.
uint32_t ApplyRelocations(const Reader &R, uint8_t *Base, const ImageHeaders &H, DataDirectory Directory, uint64_t Delta) {
  uint32_t Applied = 0;
  uint64_t Offset = 0;
  while (Offset < Directory.size) {
    if (Directory.size - Offset < 8) R.Fail("base relocation block at RVA " + HexString(Directory.rva + Offset) + " is truncated");
    uint32_t PageRva, BlockSize;
    std::memcpy(&PageRva, Base + Directory.rva + Offset, 4);
    std::memcpy(&BlockSize, Base + Directory.rva + Offset + 4, 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Directory.size - Offset) {
      R.Fail("base relocation block at RVA " + HexString(Directory.rva + Offset) + " has a bad size " + HexString(BlockSize));
    }
    for (uint64_t E = Offset + 8; E + 2 <= Offset + BlockSize; E += 2) {
      uint16_t Entry;
      std::memcpy(&Entry, Base + Directory.rva + E, 2);
      uint16_t Type = Entry >> 12;
      uint64_t Target = uint64_t(PageRva) + (Entry & 0x0FFF);
      if (Type == kRelocationAbsolute) continue;
      if (Type != kRelocationDir64) R.Fail("base relocation type " + std::to_string(Type) + " at RVA " + HexString(Target) + " cannot be applied");
      if (Target + 8 > H.imageSize) R.Fail("base relocation at RVA " + HexString(Target) + " lies outside the image");
      uint64_t Value;
      std::memcpy(&Value, Base + Target, 8);
      Value += Delta;
      std::memcpy(Base + Target, &Value, 8);
      Applied++;
    }
    Offset += BlockSize;
  }
  return Applied;
}

// Each page gets its section's protection (headers and gaps read-only); returns them by page.
std::vector<int> ProtectPages(const Reader &R, uint8_t *Base, size_t Mapped, const std::vector<Section> &Sections) {
  const size_t Page = PageSize();
  std::vector<int> Protections(Mapped / Page, PROT_READ);
  for (const Section &S : Sections) {
    for (uint64_t P = S.virtualAddress / Page; P < AlignUp(uint64_t(S.virtualAddress) + S.virtualSize, Page) / Page; P++) {
      Protections[P] = SectionProtection(S.flags);
    }
  }
  for (size_t P = 0; P < Protections.size(); P++) {
    if (mprotect(Base + P * Page, Page, Protections[P]) != 0) R.Fail(std::string("cannot protect the image: ") + std::strerror(errno));
  }
  return Protections;
}

}  // namespace

std::unique_ptr<LoadedImage> LoadedImage::FromBytes(const std::vector<uint8_t> &Bytes, const std::string &Name) {
  Reader R(Bytes, Name);
  const ImageHeaders H = ReadHeaders(R, Bytes);
  CheckNoImports(R, H);
  const std::vector<Section> Sections = ReadSections(R, Bytes, H);
  CheckEntryInCode(R, H, Sections);
  const DataDirectory Relocations = ReadRelocationDirectory(R, H);

  // Map, copy, relocate while everything is writable; protect last.
  auto Image = std::unique_ptr<LoadedImage>(new LoadedImage());
  Image->name_ = Name;
  Image->timeStamp_ = H.timeStamp;
  Image->preferredBase_ = H.preferredBase;
  const size_t Mapped = AlignUp(H.imageSize, PageSize());
  MappingGuard Guard{MapAwayFrom(H.preferredBase, Mapped), Mapped};
  if (Guard.base == nullptr) R.Fail("cannot map " + HexString(Mapped) + " bytes: " + std::strerror(errno));
  uint8_t *Base = Guard.base;
  CopySections(Base, Bytes, H, Sections);
  Image->relocations_ = ApplyRelocations(R, Base, H, Relocations, reinterpret_cast<uint64_t>(Base) - H.preferredBase);
  Image->pageProtections_ = ProtectPages(R, Base, Mapped, Sections);

  Image->base_ = Base;
  Image->size_ = H.imageSize;
  Image->mappedSize_ = Mapped;
  Image->entryRva_ = H.entryRva;
  if (!RegisterTrappedImage(Image.get())) {
    Image->base_ = nullptr;
    R.Fail("too many images are mapped at once");
  }
  Guard.base = nullptr;
  return Image;
}

std::unique_ptr<LoadedImage> LoadedImage::FromFile(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  try {
    Bytes = ReadInputFile(Path, kMaxImageFileBytes);
  } catch (const HostFileError &E) {
    throw ImageLoadError(E.what());
  }
  auto Image = FromBytes(Bytes, Path);
  std::string MapPath = std::filesystem::path(Path).replace_extension(".map").string();
  if (std::filesystem::exists(MapPath)) {
    LinkMap Map;
    try {
      Map = LinkMap::FromFile(MapPath);
    } catch (const std::runtime_error &E) {
      throw ImageLoadError(E.what());
    }
    // A map of another link would resolve names to the wrong bytes.
    if (Map.TimeStamp() == Image->timeStamp_ && Map.PreferredBase() == Image->preferredBase_) Image->SetMap(std::move(Map));
  }
  return Image;
}

LoadedImage::~LoadedImage() {
  // Unregistered first, so the fault handler cannot find an image whose memory is already gone.
  UnregisterTrappedImage(this);
  if (base_ != nullptr) munmap(base_, mappedSize_);
}

bool LoadedImage::Contains(const void *Address) const {
  auto A = reinterpret_cast<uintptr_t>(Address);
  auto B = reinterpret_cast<uintptr_t>(base_);
  return A >= B && A < B + size_;
}

int LoadedImage::ProtectionAt(uint32_t Rva) const {
  size_t Page = Rva / PageSize();
  return Page < pageProtections_.size() ? pageProtections_[Page] : PROT_NONE;
}

void *LoadedImage::Symbol(const std::string &Name) const {
  std::optional<uint64_t> Address = map_.Find(Name);
  if (!Address || *Address < map_.PreferredBase() || *Address - map_.PreferredBase() >= size_) return nullptr;
  return base_ + (*Address - map_.PreferredBase());
}

}  // namespace orvik::emu
