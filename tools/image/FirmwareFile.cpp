#include "tools/image/FirmwareFile.h"

#include <orvik-ras/RasServices.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/base/Guids.h"

namespace orvik::tool::image {

namespace {

uint8_t Sum8(const uint8_t *data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

void PutSize24(uint8_t *at, size_t size) {
  at[0] = static_cast<uint8_t>(size);
  at[1] = static_cast<uint8_t>(size >> 8);
  at[2] = static_cast<uint8_t>(size >> 16);
}

size_t GetSize24(const uint8_t *at) { return at[0] | (size_t(at[1]) << 8) | (size_t(at[2]) << 16); }

void AppendSection(std::vector<uint8_t> &data, uint8_t type, const std::vector<uint8_t> &body) {
  while (data.size() % kSectionAlignment != 0) data.push_back(0);
  const size_t size = kSectionHeaderSize + body.size();
  if (size > kMaxSmallSize) throw std::runtime_error("a section of " + std::to_string(size) + " bytes is too large");
  uint8_t header[kSectionHeaderSize];
  PutSize24(header, size);
  header[3] = type;
  data.insert(data.end(), header, header + kSectionHeaderSize);
  data.insert(data.end(), body.begin(), body.end());
}

std::vector<uint8_t> GuidBytes(const EFI_GUID &g) {
  std::vector<uint8_t> out(sizeof g);
  std::memcpy(out.data(), &g, sizeof g);
  return out;
}

}  // namespace

const std::vector<RequiredProtocol> &EntryPointProtocols() {
  static const std::vector<RequiredProtocol> protocols = {
      {"EFI_SMM_BASE2_PROTOCOL", gEfiSmmBase2ProtocolGuid},
      {"EFI_SMM_ACCESS2_PROTOCOL", gEfiSmmAccess2ProtocolGuid},
      {"platform configuration data", gPlatformConfigDataProtocolGuid},
      {"CSR_ACCESS_PROTOCOL", gCsrAccessProtocolGuid},
      {"EFI_SMM_SW_DISPATCH2_PROTOCOL", gEfiSmmSwDispatch2ProtocolGuid},
  };
  return protocols;
}

EFI_GUID DriverFileGuid() {
  const RAS_GUID guid = ORVIK_RAS_FILE_GUID;
  EFI_GUID out;
  std::memcpy(&out, &guid, sizeof out);
  return out;
}

std::vector<uint8_t> BuildFirmwareFile(const std::vector<uint8_t> &peImage) {
  std::vector<uint8_t> depex;
  bool first = true;
  for (const RequiredProtocol &p : EntryPointProtocols()) {
    depex.push_back(kDepexPush);
    std::vector<uint8_t> g = GuidBytes(p.guid);
    depex.insert(depex.end(), g.begin(), g.end());
    if (!first) depex.push_back(kDepexAnd);
    first = false;
  }
  depex.push_back(kDepexEnd);

  std::vector<uint8_t> name;
  for (const char *c = kUserInterfaceName; *c != 0; c++) {
    name.push_back(static_cast<uint8_t>(*c));
    name.push_back(0);
  }
  name.push_back(0);
  name.push_back(0);

  std::vector<uint8_t> data;
  AppendSection(data, kSectionSmmDepex, depex);
  AppendSection(data, kSectionPe32, peImage);
  AppendSection(data, kSectionUserInterface, name);

  const size_t size = kFileHeaderSize + data.size();
  if (size > kMaxSmallSize) throw std::runtime_error("the firmware file would be larger than 16 MiB");
  std::vector<uint8_t> file(kFileHeaderSize);
  const EFI_GUID guid = DriverFileGuid();
  std::memcpy(file.data(), &guid, sizeof guid);
  file[18] = kFileTypeSmm;
  file[19] = kAttribChecksum;
  PutSize24(&file[20], size);
  // The header sums to zero with IntegrityCheck.File and State counted as zero.
  file[16] = static_cast<uint8_t>(0x100 - Sum8(file.data(), kFileHeaderSize));
  file[17] = static_cast<uint8_t>(0x100 - Sum8(data.data(), data.size()));
  file[23] = kStateWritten;
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::string GuidText(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string SectionTypeName(uint8_t type) {
  switch (type) {
    case 0x01: return "COMPRESSION";
    case 0x02: return "GUID_DEFINED";
    case 0x10: return "PE32";
    case 0x12: return "TE";
    case 0x13: return "DXE_DEPEX";
    case 0x14: return "VERSION";
    case 0x15: return "USER_INTERFACE";
    case 0x19: return "RAW";
    case 0x1C: return "SMM_DEPEX";
    default: return "type 0x" + std::to_string(type);
  }
}

namespace {

std::string ProtocolName(const EFI_GUID &g) {
  for (const RequiredProtocol &p : EntryPointProtocols()) {
    if (std::memcmp(&p.guid, &g, sizeof g) == 0) return p.name;
  }
  return GuidText(g);
}

// Reads a dependency expression of PUSH, AND, OR, NOT, TRUE, FALSE and END into words.
void ReadDepex(const uint8_t *at, size_t size, FirmwareFileView &view) {
  std::vector<std::string> stack;
  size_t i = 0;
  while (i < size) {
    const uint8_t op = at[i++];
    if (op == kDepexPush) {
      if (size - i < sizeof(EFI_GUID)) {
        view.problems.push_back("dependency expression: PUSH without its GUID");
        return;
      }
      EFI_GUID g;
      std::memcpy(&g, at + i, sizeof g);
      i += sizeof g;
      view.depex.push_back(g);
      stack.push_back(ProtocolName(g));
    } else if (op == kDepexAnd || op == 0x04) {
      if (stack.size() < 2) {
        view.problems.push_back("dependency expression: AND/OR with fewer than two operands");
        return;
      }
      std::string b = stack.back();
      stack.pop_back();
      stack.back() = stack.back() + (op == kDepexAnd ? " AND " : " OR ") + b;
    } else if (op == 0x06 || op == 0x07) {
      stack.push_back(op == 0x06 ? "TRUE" : "FALSE");
    } else if (op == 0x05 && !stack.empty()) {
      stack.back() = "NOT (" + stack.back() + ")";
    } else if (op == kDepexEnd) {
      if (i != size && at[i] != 0) view.problems.push_back("dependency expression: bytes after END");
      if (stack.size() != 1) view.problems.push_back("dependency expression: END with " +
                                                     std::to_string(stack.size()) + " values on the stack");
      view.depexText = stack.empty() ? "" : stack.back();
      return;
    } else {
      view.problems.push_back("dependency expression: opcode " + std::to_string(op) + " not read here");
      return;
    }
  }
  view.problems.push_back("dependency expression: no END");
}

}  // namespace

FirmwareFileView ReadFirmwareFile(const std::vector<uint8_t> &bytes) {
  FirmwareFileView view;
  if (bytes.size() < kFileHeaderSize) {
    view.problems.push_back("shorter than a firmware file header (24 bytes)");
    return view;
  }
  std::memcpy(&view.name, bytes.data(), sizeof view.name);
  view.headerChecksum = bytes[16];
  view.fileChecksum = bytes[17];
  view.type = bytes[18];
  view.attributes = bytes[19];
  view.size = GetSize24(&bytes[20]);
  view.state = bytes[23];
  uint8_t header[kFileHeaderSize];
  std::memcpy(header, bytes.data(), kFileHeaderSize);
  header[17] = 0;
  header[23] = 0;
  view.headerChecksumValid = Sum8(header, kFileHeaderSize) == 0;
  if (!view.headerChecksumValid) view.problems.push_back("header checksum does not sum the header to zero");
  if (view.size < kFileHeaderSize || view.size > bytes.size()) {
    view.problems.push_back("size " + std::to_string(view.size) + " does not fit the file's " +
                            std::to_string(bytes.size()) + " bytes");
    return view;
  }
  const uint8_t *data = bytes.data() + kFileHeaderSize;
  const size_t dataSize = view.size - kFileHeaderSize;
  if (view.attributes & kAttribChecksum) {
    view.fileChecksumValid = static_cast<uint8_t>(Sum8(data, dataSize) + view.fileChecksum) == 0;
  } else {
    view.fileChecksumValid = view.fileChecksum == kFixedFileChecksum;
  }
  if (!view.fileChecksumValid) view.problems.push_back("data checksum does not match the data");

  size_t at = 0;
  while (at < dataSize) {
    at = (at + kSectionAlignment - 1) & ~(kSectionAlignment - 1);
    if (at >= dataSize) break;
    if (dataSize - at < kSectionHeaderSize) {
      view.problems.push_back("a section header runs past the file");
      break;
    }
    FirmwareFileSection s{kFileHeaderSize + at, data[at + 3], GetSize24(data + at)};
    if (s.size < kSectionHeaderSize || s.size > dataSize - at) {
      view.problems.push_back("section at " + std::to_string(s.offset) + ": size " + std::to_string(s.size) +
                              " runs past the file");
      break;
    }
    const uint8_t *body = data + at + kSectionHeaderSize;
    const size_t bodySize = s.size - kSectionHeaderSize;
    if (s.type == kSectionSmmDepex) ReadDepex(body, bodySize, view);
    if (s.type == kSectionPe32) view.pe32.assign(body, body + bodySize);
    if (s.type == kSectionUserInterface) {
      for (size_t i = 0; i + 1 < bodySize && (body[i] | body[i + 1]) != 0; i += 2) {
        view.userInterface += body[i + 1] == 0 && body[i] < 0x80 ? static_cast<char>(body[i]) : '?';
      }
    }
    view.sections.push_back(s);
    at += s.size;
  }
  return view;
}

}  // namespace orvik::tool::image
