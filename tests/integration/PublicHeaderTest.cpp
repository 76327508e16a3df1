// A caller of the published table as SMM code would be one: it knows only the public header,
// finds the table by the header's GUID in the SMM protocol database and calls slots 35 and 36
// through the header's types, against the linked driver and the firmware image.
#include <orvik-ras/RasServices.h>

#include <gtest/gtest.h>

#include <cstring>

#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"

namespace {

using orvik::emu::Emulator;
using orvik::emu::EmulatorOptions;

const RAS_SERVICE_TABLE *FindByHeaderGuid(Emulator &emu) {
  const RAS_GUID guid = RAS_SERVICE_PROTOCOL_GUID;
  EFI_GUID asEfi;
  std::memcpy(&asEfi, &guid, sizeof(asEfi));
  return static_cast<const RAS_SERVICE_TABLE *>(emu.SmmProtocols().Find(asEfi));
}

class PublicHeader : public ::testing::TestWithParam<bool> {};

TEST_P(PublicHeader, FindsTheTableByItsGuidAndTranslatesBothWays) {
  EmulatorOptions options;
  if (GetParam()) {
#if defined(ORVIK_EFI_IMAGE)
    options.imagePath = ORVIK_EFI_IMAGE;
#else
    GTEST_SKIP() << "built without the firmware image";
#endif
  } else {
    options.imagePath = "";
  }
  orvik::session::Session session(orvik::emu::LoadDefaultPlatform(), options);
  session.BootOrFail();
  ASSERT_EQ(session.Emu().RunsImage(), GetParam());
  const RAS_SERVICE_TABLE *table = FindByHeaderGuid(session.Emu());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(static_cast<const void *>(table), static_cast<const void *>(session.Table()));

  Emulator::SmmScope smm(session.Emu());
  const uint64_t address = 0x1234D640;
  uint8_t socket, mc, channel, dimm, rank, bank, bankGroup, chipId;
  uint32_t row, column;
  RAS_STATUS status = table->TranslateSystemAddress(address, &socket, &mc, &channel, &dimm, &rank, &row, &column,
                                                    &bank, &bankGroup, &chipId);
  ASSERT_EQ(status, RAS_STATUS_SUCCESS);
  uint64_t back = 0;
  status = table->TranslateDimmAddress(socket, mc, channel, dimm, rank, row, column, bank, bankGroup, chipId, &back);
  EXPECT_EQ(status, RAS_STATUS_SUCCESS);
  EXPECT_EQ(back, address);

  // The header's documented refusals hold in both builds.
  EXPECT_EQ(table->TranslateDimmAddress(socket, mc, channel, dimm, rank, row, column, bank, bankGroup, chipId,
                                        nullptr),
            RAS_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table->TranslateSystemAddress(address, nullptr, &mc, &channel, &dimm, &rank, &row, &column, &bank,
                                          &bankGroup, &chipId),
            RAS_STATUS_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, PublicHeader, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Image" : "Linked"; });

}  // namespace
