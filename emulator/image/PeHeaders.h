// The PE32+ headers of an image file, read field by field with every read bounded by the file:
// the one place that knows their layout. It refuses only what cannot be read (truncation, wrong
// magic, a layout that contradicts itself); what a loadable driver must be is the loader's to
// check. Each stage reads on from the one before, so a caller may check between them:
//
//   PeHeaders h;
//   ReadPeCoffHeader(bytes, h);      // DOS header, "PE" signature, COFF header
//   ReadPeOptionalHeader(bytes, h);  // PE32+ optional header and data directories
//   ReadPeSectionTable(bytes, h);    // section headers, as the file gives them
//   CountPeRelocations(bytes, h);    // base relocation blocks and entries in the file
//
// or all four at once: ReadPe(bytes). Each throws PeFormatError naming what is wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::emu {

class PeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kPeMachineX64 = 0x8664;
inline constexpr uint16_t kPeSubsystemBootServiceDriver = 11;
inline constexpr uint16_t kPeSubsystemRuntimeDriver = 12;
inline constexpr uint16_t kPeRelocsStripped = 0x0001;  // COFF characteristics
inline constexpr uint32_t kPeDirectoryImport = 1;
inline constexpr uint32_t kPeDirectoryBaseRelocation = 5;
inline constexpr uint32_t kPeDirectoryDelayImport = 13;
inline constexpr uint32_t kPeSectionUninitialisedData = 0x00000080;
inline constexpr uint32_t kPeSectionExecute = 0x20000000;
inline constexpr uint32_t kPeSectionWrite = 0x80000000;
inline constexpr uint16_t kPeRelocationAbsolute = 0;  // padding
inline constexpr uint16_t kPeRelocationDir64 = 10;

// One section header, its fields as the file holds them.
struct PeSection {
  std::string name;
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
};

struct PeDirectory {
  uint32_t rva = 0, size = 0;
};

struct PeHeaders {
  // COFF header
  uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
  uint32_t timeStamp = 0;
  uint64_t optionalOffset = 0;  // file offset of the optional header
  // PE32+ optional header
  uint16_t subsystem = 0;
  uint32_t entryRva = 0, sectionAlignment = 0, fileAlignment = 0, imageSize = 0, headersSize = 0;
  uint64_t imageBase = 0;
  std::vector<PeDirectory> directories;  // as many as the header declares
  std::vector<PeSection> sections;
  // Base relocations in the file (padding entries not counted)
  size_t relocationBlocks = 0, relocations = 0;

  // The directory at Index, all zero when the header declares fewer.
  PeDirectory Directory(uint32_t index) const {
    return index < directories.size() ? directories[index] : PeDirectory{};
  }
};

void ReadPeCoffHeader(const std::vector<uint8_t> &bytes, PeHeaders &h);
void ReadPeOptionalHeader(const std::vector<uint8_t> &bytes, PeHeaders &h);
void ReadPeSectionTable(const std::vector<uint8_t> &bytes, PeHeaders &h);
// Reads the relocation directory from the file bytes of the section that holds it; none when no
// section's file bytes hold it.
void CountPeRelocations(const std::vector<uint8_t> &bytes, PeHeaders &h);
PeHeaders ReadPe(const std::vector<uint8_t> &bytes);

// Walks the base relocation blocks of Directory, whose Directory.size bytes start at Data, and
// calls Visit with the type and RVA of each entry but padding. Returns the number of blocks.
using PeRelocationVisitor = std::function<void(uint16_t type, uint64_t rva)>;
size_t WalkPeRelocations(const uint8_t *data, PeDirectory directory, const PeRelocationVisitor &visit);

}  // namespace orvik::emu
