// The firmware file's dependency expression names exactly what the entry point cannot do
// without: booting with any one of those protocols missing fails, booting with any other
// protocol the driver looks up missing still publishes the table. And `image show` reads the
// built file and image as the loader does, and refuses a damaged one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "driver/base/Guids.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/image/PeHeaders.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"
#include "tests/support/ToolRunner.h"
#include "tools/image/FirmwareFile.h"

namespace {

using orvik::tool::image::EntryPointProtocols;

orvik::session::BootRecord BootWithout(const EFI_GUID &guid) {
  orvik::emu::EmulatorOptions options;
  options.imagePath = "";
  options.omitProtocols.push_back(guid);
  orvik::session::Session session(orvik::emu::LoadDefaultPlatform(), options);
  return session.Boot();
}

TEST(FirmwareFile, EachDependencyIsOneTheEntryPointFailsWithout) {
  for (const auto &p : EntryPointProtocols()) {
    const orvik::session::BootRecord boot = BootWithout(p.guid);
    EXPECT_TRUE(EFI_ERROR(boot.entryStatus)) << p.name << " missing, the entry point still succeeded";
    EXPECT_FALSE(boot.published) << p.name;
  }
}

TEST(FirmwareFile, ProtocolsOutsideTheExpressionAreNotNeededToStart) {
  for (const EFI_GUID &guid : {gEfiSmmSxDispatch2ProtocolGuid, gEfiDecompressProtocolGuid, gEfiMpServiceProtocolGuid,
                               gRasSharedAreaProtocolGuid}) {
    const orvik::session::BootRecord boot = BootWithout(guid);
    EXPECT_EQ(boot.entryStatus, EFI_SUCCESS);
    EXPECT_TRUE(boot.published);
  }
}

#if defined(ORVIK_EFI_IMAGE)
std::string FfsPath() { return std::filesystem::path(ORVIK_EFI_IMAGE).replace_extension(".ffs").string(); }

TEST(FirmwareFile, ImageShowReadsTheBuiltFile) {
  orvik::test::ToolRun run = orvik::test::RunTool("--json image show " + FfsPath());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["kind"], "firmware file");
  EXPECT_EQ(j["type"], "0x0A");
  EXPECT_TRUE(j["headerChecksum"]["valid"].get<bool>());
  EXPECT_TRUE(j["dataChecksum"]["valid"].get<bool>());
  EXPECT_EQ(j["dependencies"].size(), EntryPointProtocols().size());
  EXPECT_EQ(j["userInterface"], orvik::tool::image::kUserInterfaceName);
  EXPECT_EQ(j["image"]["moduleState"], ".data");
  EXPECT_GT(j["image"]["relocations"].get<int>(), 0);
  EXPECT_EQ(j["problems"].size(), 0u);
}

TEST(FirmwareFile, ImageShowRefusesADamagedFile) {
  std::ifstream in(FfsPath(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 200u);
  bytes[150] ^= 0x01;  // inside the image: only the data checksum sees it
  const std::string damaged = ::testing::TempDir() + "orvik-damaged-" + std::to_string(::getpid()) + ".ffs";
  std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  orvik::test::ToolRun run = orvik::test::RunTool("image show " + damaged);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("data checksum 0x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(WRONG)"), std::string::npos) << run.out;
  std::filesystem::remove(damaged);
}

std::vector<uint8_t> BuiltImage() {
  std::ifstream in(ORVIK_EFI_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What `image show` reports is what the loader maps and relocates.
TEST(FirmwareFile, ImageShowTellsWhatTheLoaderLoads) {
  orvik::test::ToolRun run = orvik::test::RunTool(std::string("--json image show ") + ORVIK_EFI_IMAGE);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const nlohmann::json j = nlohmann::json::parse(run.out)["image"];
  const auto loaded = orvik::emu::LoadedImage::FromFile(ORVIK_EFI_IMAGE);
  EXPECT_EQ(j["relocations"].get<size_t>(), loaded->RelocationsApplied());
  EXPECT_EQ(j["imageSize"].get<size_t>(), loaded->Size());
  EXPECT_EQ(std::stoull(j["preferredBase"].get<std::string>(), nullptr, 16), loaded->PreferredBase());
  EXPECT_EQ(std::stoull(j["entryPointRva"].get<std::string>(), nullptr, 16),
            uint64_t(static_cast<uint8_t *>(loaded->EntryPoint()) - loaded->Base()));
}

TEST(FirmwareFile, ImageShowRefusesABrokenImageSayingWhy) {
  const std::vector<uint8_t> image = BuiltImage();
  const orvik::emu::PeHeaders h = orvik::emu::ReadPe(image);
  const orvik::emu::PeDirectory relocations = h.Directory(orvik::emu::kPeDirectoryBaseRelocation);
  size_t relocationsAt = 0;
  for (const orvik::emu::PeSection &s : h.sections) {
    if (relocations.rva >= s.virtualAddress && relocations.rva - s.virtualAddress < s.rawSize)
      relocationsAt = s.rawOffset + (relocations.rva - s.virtualAddress);
  }
  ASSERT_NE(relocationsAt, 0u);
  struct Case {
    const char *what;
    void (*damage)(std::vector<uint8_t> &, size_t pe, size_t relocationsAt);
    const char *message;
  } cases[] = {
      {"truncated", [](auto &b, size_t, size_t) { b.resize(0x100); }, "truncated: the file ends inside the"},
      {"PE32", [](auto &b, size_t pe, size_t) { b[pe + 24] = 0x0B, b[pe + 25] = 0x01; }, "not PE32+"},
      {"relocation block size",
       [](auto &b, size_t, size_t at) { b[at + 4] = 3, b[at + 5] = b[at + 6] = b[at + 7] = 0; },
       "has a bad size 0x00000003"},
  };
  const std::string path = ::testing::TempDir() + "orvik-broken-" + std::to_string(::getpid()) + ".efi";
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = image;
    c.damage(bytes, h.optionalOffset - 24, relocationsAt);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    orvik::test::ToolRun run = orvik::test::RunTool("image show " + path, orvik::test::Stderr::Joined);
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.out;
    EXPECT_NE(run.out.find(path + ": "), std::string::npos) << c.what << ": " << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << ": " << run.out;
  }
  std::filesystem::remove(path);
}
#endif

}  // namespace
