// The firmware file's dependency expression names exactly what the entry point cannot do
// without: booting with any one of those protocols missing fails, booting with any other
// protocol the driver looks up missing still publishes the table. And `image show` reads the
// built file and refuses a damaged one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "driver/base/Guids.h"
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
#endif

}  // namespace
