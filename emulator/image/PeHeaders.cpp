#include "emulator/image/PeHeaders.h"

#include <cstring>

#include "emulator/host/HexFormat.h"

namespace orvik::emu {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32PlusMagic = 0x20B;

// DOS header
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kDosPeOffset = 0x3C;
// after the "PE\0\0" signature, the COFF header
constexpr size_t kPeSignatureSize = 4;
constexpr size_t kCoffMachine = 0;
constexpr size_t kCoffSectionCount = 2;
constexpr size_t kCoffTimeStamp = 4;
constexpr size_t kCoffOptionalSize = 16;
constexpr size_t kCoffCharacteristics = 18;
constexpr size_t kCoffHeaderSize = 20;
// PE32+ optional header
constexpr size_t kOptMagic = 0;
constexpr size_t kOptEntryRva = 16;
constexpr size_t kOptImageBase = 24;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptImageSize = 56;
constexpr size_t kOptHeadersSize = 60;
constexpr size_t kOptSubsystem = 68;
constexpr size_t kOptDirectoryCount = 108;
constexpr size_t kOptFixedSize = 112;  // up to the data directories
constexpr size_t kDirectorySize = 8;   // RVA, size
// section header
constexpr size_t kSectionName = 0;
constexpr size_t kSectionNameSize = 8;
constexpr size_t kSectionVirtualSize = 8;
constexpr size_t kSectionVirtualAddress = 12;
constexpr size_t kSectionRawSize = 16;
constexpr size_t kSectionRawOffset = 20;
constexpr size_t kSectionCharacteristics = 36;
constexpr size_t kSectionHeaderSize = 40;
// base relocation block: page RVA, block size, then 16-bit entries (type in the top 4 bits)
constexpr size_t kBlockPageRva = 0;
constexpr size_t kBlockSize = 4;
constexpr size_t kBlockHeaderSize = 8;
constexpr size_t kRelocationEntrySize = 2;

[[noreturn]] void Fail(const std::string &problem) { throw PeFormatError(problem); }

bool Has(const std::vector<uint8_t> &bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

template <typename T>
T At(const std::vector<uint8_t> &bytes, uint64_t offset, const char *what) {
  if (!Has(bytes, offset, sizeof(T))) Fail(std::string("truncated: the file ends inside the ") + what);
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
T Load(const uint8_t *data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

}  // namespace

void ReadPeCoffHeader(const std::vector<uint8_t> &bytes, PeHeaders &h) {
  if (!Has(bytes, 0, kDosHeaderSize)) Fail("truncated: " + std::to_string(bytes.size()) + " bytes hold no DOS header");
  if (At<uint16_t>(bytes, 0, "DOS header") != kDosMagic) Fail("bad magic: no \"MZ\" DOS header");
  const uint32_t pe = At<uint32_t>(bytes, kDosPeOffset, "DOS header");
  if (!Has(bytes, pe, kPeSignatureSize + kCoffHeaderSize)) Fail("truncated: the file ends inside the PE header");
  if (At<uint32_t>(bytes, pe, "PE header") != kPeSignature) Fail("bad magic: no \"PE\" signature at " + HexString(pe));

  const uint64_t coff = uint64_t(pe) + kPeSignatureSize;
  h.machine = At<uint16_t>(bytes, coff + kCoffMachine, "COFF header");
  h.sectionCount = At<uint16_t>(bytes, coff + kCoffSectionCount, "COFF header");
  h.timeStamp = At<uint32_t>(bytes, coff + kCoffTimeStamp, "COFF header");
  h.optionalSize = At<uint16_t>(bytes, coff + kCoffOptionalSize, "COFF header");
  h.characteristics = At<uint16_t>(bytes, coff + kCoffCharacteristics, "COFF header");
  h.optionalOffset = coff + kCoffHeaderSize;
}

void ReadPeOptionalHeader(const std::vector<uint8_t> &bytes, PeHeaders &h) {
  const uint64_t opt = h.optionalOffset;
  if (h.optionalSize < kOptFixedSize)
    Fail("optional header of " + std::to_string(h.optionalSize) + " bytes is too short for PE32+");
  if (!Has(bytes, opt, h.optionalSize)) Fail("truncated: the file ends inside the optional header");
  const uint16_t magic = At<uint16_t>(bytes, opt + kOptMagic, "optional header");
  if (magic != kPe32PlusMagic) Fail("not PE32+: optional header magic " + HexString(magic, 4));
  h.entryRva = At<uint32_t>(bytes, opt + kOptEntryRva, "optional header");
  h.imageBase = At<uint64_t>(bytes, opt + kOptImageBase, "optional header");
  h.sectionAlignment = At<uint32_t>(bytes, opt + kOptSectionAlignment, "optional header");
  h.fileAlignment = At<uint32_t>(bytes, opt + kOptFileAlignment, "optional header");
  h.imageSize = At<uint32_t>(bytes, opt + kOptImageSize, "optional header");
  h.headersSize = At<uint32_t>(bytes, opt + kOptHeadersSize, "optional header");
  h.subsystem = At<uint16_t>(bytes, opt + kOptSubsystem, "optional header");
  const uint32_t count = At<uint32_t>(bytes, opt + kOptDirectoryCount, "optional header");
  if (count > (h.optionalSize - kOptFixedSize) / kDirectorySize)
    Fail("more data directories than the optional header holds");
  h.directories.clear();
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t at = opt + kOptFixedSize + uint64_t(i) * kDirectorySize;
    h.directories.push_back(
        {At<uint32_t>(bytes, at, "data directories"), At<uint32_t>(bytes, at + 4, "data directories")});
  }
}

void ReadPeSectionTable(const std::vector<uint8_t> &bytes, PeHeaders &h) {
  const uint64_t table = h.optionalOffset + h.optionalSize;
  if (!Has(bytes, table, uint64_t(h.sectionCount) * kSectionHeaderSize))
    Fail("truncated: the file ends inside the section headers");
  h.sections.clear();
  for (uint16_t i = 0; i < h.sectionCount; i++) {
    const uint64_t at = table + uint64_t(i) * kSectionHeaderSize;
    PeSection s;
    char name[kSectionNameSize + 1] = {};
    std::memcpy(name, bytes.data() + at + kSectionName, kSectionNameSize);
    s.name = name;
    s.virtualSize = At<uint32_t>(bytes, at + kSectionVirtualSize, "section headers");
    s.virtualAddress = At<uint32_t>(bytes, at + kSectionVirtualAddress, "section headers");
    s.rawSize = At<uint32_t>(bytes, at + kSectionRawSize, "section headers");
    s.rawOffset = At<uint32_t>(bytes, at + kSectionRawOffset, "section headers");
    s.characteristics = At<uint32_t>(bytes, at + kSectionCharacteristics, "section headers");
    h.sections.push_back(s);
  }
}

void CountPeRelocations(const std::vector<uint8_t> &bytes, PeHeaders &h) {
  h.relocationBlocks = h.relocations = 0;
  const PeDirectory directory = h.Directory(kPeDirectoryBaseRelocation);
  if (directory.size == 0) return;
  for (const PeSection &s : h.sections) {
    if (directory.rva < s.virtualAddress || directory.rva - s.virtualAddress >= s.rawSize) continue;
    const uint64_t offset = uint64_t(s.rawOffset) + (directory.rva - s.virtualAddress);
    if (!Has(bytes, offset, directory.size)) Fail("truncated: the file ends inside the base relocation directory");
    h.relocationBlocks =
        WalkPeRelocations(bytes.data() + offset, directory, [&h](uint16_t, uint64_t) { h.relocations++; });
    return;
  }
}

PeHeaders ReadPe(const std::vector<uint8_t> &bytes) {
  PeHeaders h;
  ReadPeCoffHeader(bytes, h);
  ReadPeOptionalHeader(bytes, h);
  ReadPeSectionTable(bytes, h);
  CountPeRelocations(bytes, h);
  return h;
}

size_t WalkPeRelocations(const uint8_t *data, PeDirectory directory, const PeRelocationVisitor &visit) {
  size_t blocks = 0;
  uint64_t offset = 0;
  while (offset < directory.size) {
    if (directory.size - offset < kBlockHeaderSize)
      Fail("base relocation block at RVA " + HexString(directory.rva + offset) + " is truncated");
    const uint32_t pageRva = Load<uint32_t>(data + offset + kBlockPageRva);
    const uint32_t blockSize = Load<uint32_t>(data + offset + kBlockSize);
    if (blockSize < kBlockHeaderSize || blockSize % kRelocationEntrySize != 0 || blockSize > directory.size - offset)
      Fail("base relocation block at RVA " + HexString(directory.rva + offset) + " has a bad size " +
           HexString(blockSize));
    for (uint64_t e = offset + kBlockHeaderSize; e + kRelocationEntrySize <= offset + blockSize;
         e += kRelocationEntrySize) {
      const uint16_t entry = Load<uint16_t>(data + e);
      const uint16_t type = entry >> 12;
      if (type != kPeRelocationAbsolute) visit(type, uint64_t(pageRva) + (entry & 0x0FFF));
    }
    blocks++;
    offset += blockSize;
  }
  return blocks;
}

}  // namespace orvik::emu
