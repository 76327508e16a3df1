// The driver as a PI firmware file (.ffs): the form a firmware volume takes a binary driver in.
// One file of type SMM with an SMM dependency-expression section, the PE32 section holding the
// image and a user-interface name section; header and data checksums set.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::tool::image {

// File header (24 bytes): Name GUID, IntegrityCheck (header, file), Type, Attributes, Size[3],
// State. Section header (4 bytes): Size[3], Type.
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr uint8_t kFileTypeSmm = 0x0A;
inline constexpr uint8_t kAttribChecksum = 0x40;  // IntegrityCheck.File sums the data
inline constexpr uint8_t kFixedFileChecksum = 0xAA;  // IntegrityCheck.File without kAttribChecksum
// State bits reached (header under construction, header valid, data valid), written as a volume
// whose erased bits read 1 (flash) holds them: inverted.
inline constexpr uint8_t kStateWritten = static_cast<uint8_t>(~0x07u);
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kSectionSmmDepex = 0x1C;
inline constexpr size_t kSectionAlignment = 4;  // each section starts 4-aligned in the file data
inline constexpr size_t kMaxSmallSize = 0xFFFFFF;  // larger files need the extended header
// Dependency-expression opcodes.
inline constexpr uint8_t kDepexPush = 0x02, kDepexAnd = 0x03, kDepexEnd = 0x08;

// The protocols the driver's entry point locates and fails without, in the order it locates
// them: what the SMM dispatcher must see installed before it loads the driver.
struct RequiredProtocol {
  const char *name;
  EFI_GUID guid;
};
const std::vector<RequiredProtocol> &EntryPointProtocols();

// The driver's own file name GUID (the public header's ORVIK_RAS_FILE_GUID).
EFI_GUID DriverFileGuid();
inline constexpr const char *kUserInterfaceName = "OrvikRasSmm";

// The firmware file of a PE32+ image.
std::vector<uint8_t> BuildFirmwareFile(const std::vector<uint8_t> &peImage);

// A firmware file taken apart; Problems lists every field that is not as written above.
struct FirmwareFileSection {
  size_t offset = 0;  // of its header, from the file's start
  uint8_t type = 0;
  size_t size = 0;  // with its header
};
struct FirmwareFileView {
  EFI_GUID name{};
  uint8_t headerChecksum = 0, fileChecksum = 0, type = 0, attributes = 0, state = 0;
  size_t size = 0;
  bool headerChecksumValid = false, fileChecksumValid = false;
  std::vector<FirmwareFileSection> sections;
  std::vector<EFI_GUID> depex;  // the protocols the expression pushes
  std::string depexText;        // the expression in words
  std::string userInterface;
  std::vector<uint8_t> pe32;  // the image the PE32 section holds
  std::vector<std::string> problems;
};
FirmwareFileView ReadFirmwareFile(const std::vector<uint8_t> &bytes);

std::string SectionTypeName(uint8_t type);
std::string GuidText(const EFI_GUID &guid);

}  // namespace orvik::tool::image
