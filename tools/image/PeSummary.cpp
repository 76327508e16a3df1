#include "tools/image/PeSummary.h"

#include <cstring>
#include <stdexcept>

namespace orvik::tool::image {

namespace {

constexpr uint32_t kScnWrite = 0x80000000;
constexpr size_t kBaseRelocationDirectory = 5;

struct Reader {
  const std::vector<uint8_t> &bytes;
  template <class T>
  T At(size_t offset, const char *what) const {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
      throw std::runtime_error(std::string(what) + " lies past the end of the file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
};

// The file offset of an RVA, through the section that holds it.
bool FileOffset(const PeSummary &pe, uint32_t rva, size_t &offset) {
  for (const PeSection &s : pe.sections) {
    if (rva >= s.rva && rva - s.rva < s.fileSize) {
      offset = s.fileOffset + (rva - s.rva);
      return true;
    }
  }
  return false;
}

}  // namespace

PeSummary ReadPe(const std::vector<uint8_t> &bytes) {
  Reader r{bytes};
  if (r.At<uint16_t>(0, "the DOS header") != 0x5A4D) throw std::runtime_error("no MZ signature: not a PE image");
  const uint32_t pe = r.At<uint32_t>(0x3C, "the PE header offset");
  if (r.At<uint32_t>(pe, "the PE signature") != 0x00004550) throw std::runtime_error("no PE signature");
  PeSummary out;
  out.machine = r.At<uint16_t>(pe + 4, "the COFF header");
  const uint16_t sections = r.At<uint16_t>(pe + 6, "the COFF header");
  out.timeStamp = r.At<uint32_t>(pe + 8, "the COFF header");
  const uint16_t optionalSize = r.At<uint16_t>(pe + 20, "the COFF header");
  out.characteristics = r.At<uint16_t>(pe + 22, "the COFF header");
  const size_t opt = pe + 24;
  if (r.At<uint16_t>(opt, "the optional header") != 0x20B) throw std::runtime_error("not a PE32+ (64-bit) image");
  out.entryRva = r.At<uint32_t>(opt + 16, "the optional header");
  out.imageBase = r.At<uint64_t>(opt + 24, "the optional header");
  out.sectionAlignment = r.At<uint32_t>(opt + 32, "the optional header");
  out.fileAlignment = r.At<uint32_t>(opt + 36, "the optional header");
  out.imageSize = r.At<uint32_t>(opt + 56, "the optional header");
  out.headersSize = r.At<uint32_t>(opt + 60, "the optional header");
  out.subsystem = r.At<uint16_t>(opt + 68, "the optional header");
  const uint32_t directories = r.At<uint32_t>(opt + 108, "the optional header");
  const size_t table = opt + optionalSize;
  for (uint16_t i = 0; i < sections; i++) {
    const size_t at = table + 40 * size_t(i);
    PeSection s;
    char name[9] = {};
    for (size_t c = 0; c < 8; c++) name[c] = static_cast<char>(r.At<uint8_t>(at + c, "the section table"));
    s.name = name;
    s.virtualSize = r.At<uint32_t>(at + 8, "the section table");
    s.rva = r.At<uint32_t>(at + 12, "the section table");
    s.fileSize = r.At<uint32_t>(at + 16, "the section table");
    s.fileOffset = r.At<uint32_t>(at + 20, "the section table");
    s.characteristics = r.At<uint32_t>(at + 36, "the section table");
    // Module state is zero when the image loads: the writable data the file holds no bytes of.
    if (out.moduleStateSection < 0 && (s.characteristics & kScnWrite) && s.virtualSize > s.fileSize)
      out.moduleStateSection = static_cast<int>(out.sections.size());
    out.sections.push_back(s);
  }
  if (directories > kBaseRelocationDirectory) {
    const uint32_t rva = r.At<uint32_t>(opt + 112 + 8 * kBaseRelocationDirectory, "the data directories");
    const uint32_t size = r.At<uint32_t>(opt + 116 + 8 * kBaseRelocationDirectory, "the data directories");
    size_t offset = 0;
    if (size != 0 && FileOffset(out, rva, offset)) {
      for (size_t done = 0; done + 8 <= size;) {
        const uint32_t blockSize = r.At<uint32_t>(offset + done + 4, "a relocation block");
        if (blockSize < 8 || blockSize > size - done) throw std::runtime_error("a relocation block has a bad size");
        out.relocationBlocks++;
        for (size_t e = 8; e + 2 <= blockSize; e += 2) {
          if ((r.At<uint16_t>(offset + done + e, "a relocation") >> 12) != 0) out.relocations++;
        }
        done += blockSize;
      }
    }
  }
  return out;
}

}  // namespace orvik::tool::image
