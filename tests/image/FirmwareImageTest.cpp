#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// size.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads past the end give zero, so a damaged offset fails a signature check instead of touching
// memory outside the vector. The copy also allows unaligned offsets.
template <typename T>
T At(const std::vector<uint8_t> &bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof(T));
  return value;
}

#if defined(ORVIK_EFI_IMAGE)
TEST(FirmwareImage, IsAnEfiBootServiceDriverWithNoImports) {
  auto image = ReadFile(ORVIK_EFI_IMAGE);
  ASSERT_GT(image.size(), 512u) << ORVIK_EFI_IMAGE;
  ASSERT_EQ(At<uint16_t>(image, 0), 0x5A4D) << "MZ header";
  uint32_t pe = At<uint32_t>(image, 0x3C);
  ASSERT_EQ(At<uint32_t>(image, pe), 0x00004550u) << "PE signature";
  EXPECT_EQ(At<uint16_t>(image, pe + 4), 0x8664) << "x86-64 machine";
  // The optional header follows the 4-byte signature and the 20-byte COFF header.
  size_t optional = pe + 24;
  EXPECT_EQ(At<uint16_t>(image, optional), 0x20B) << "PE32+";
  EXPECT_EQ(At<uint16_t>(image, optional + 68), 11) << "EFI boot service driver subsystem";
  uint32_t directories = At<uint32_t>(image, optional + 108);
  ASSERT_GE(directories, 2u);
  // Data directories start at 112 and take 8 bytes each, address then size. The import table is
  // the second, so its address is at 112 + 8 and its size 4 bytes later.
  EXPECT_EQ(At<uint32_t>(image, optional + 112 + 8 + 4), 0u) << "import table size";
  EXPECT_EQ(At<uint32_t>(image, optional + 112 + 8), 0u) << "import table address";

  // The entry point is _ModuleEntryPoint, as the link map records it.
  uint32_t entry = At<uint32_t>(image, optional + 16);
  uint64_t imageBase = At<uint64_t>(image, optional + 24);
  std::string mapPath = std::filesystem::path(ORVIK_EFI_IMAGE).replace_extension(".map").string();
  std::ifstream map(mapPath);
  ASSERT_TRUE(map) << mapPath;
  std::string line;
  std::regex symbol(R"(\s_ModuleEntryPoint\s+([0-9a-fA-F]{16})\s)");
  bool found = false;
  while (std::getline(map, line)) {
    std::smatch m;
    if (std::regex_search(line, m, symbol)) {
      // The header holds the entry point relative to the image base, while the map lists the full
      // address.
      EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), imageBase + entry);
      found = true;
    }
  }
  EXPECT_TRUE(found) << "_ModuleEntryPoint in the link map";
}
#endif

// The public header set counts as the driver's own: it, too, may include only the two.
TEST(FirmwareImage, DriverSourcesIncludeOnlyTheTwoFreestandingHeaders) {
  std::regex include(R"(^\s*#\s*include\s*<([^>]+)>)");
  std::vector<std::filesystem::directory_entry> files;
  for (const char *dir : {ORVIK_SOURCE_DIR "/driver", ORVIK_SOURCE_DIR "/include"}) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) files.push_back(entry);
  }
  for (const auto &entry : files) {
    if (!entry.is_regular_file()) continue;
    bool inDriver = entry.path().string().find("/driver/") != std::string::npos;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (std::regex_search(line, m, include)) {
        bool publicHeader = inDriver && std::string(m[1]).rfind("orvik-ras/", 0) == 0;
        EXPECT_TRUE(m[1] == "stdint.h" || m[1] == "stddef.h" || publicHeader)
            << entry.path() << ":" << number << " includes <" << m[1] << ">";
      }
    }
  }
}

}  // namespace
