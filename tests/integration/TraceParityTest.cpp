// One campaign on the linked driver and on the firmware image gives the same access trace, line
// for line: overflow SMIs, pass steps, translations, the S3 refresh and a reboot.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/TraceJson.h"
#include "emulator/session/Session.h"
#include "tests/support/BootedPlatform.h"

#if defined(ORVIK_EFI_IMAGE)
namespace {

// Lines of the campaign's trace; Machine keeps the session alive, so the next campaign's memory
// lies elsewhere and a host address in a line would differ.
std::vector<std::string> CampaignTrace(bool image, std::unique_ptr<orvik::session::Session> &machine) {
  auto trace = std::make_shared<orvik::emu::AccessTrace>();
  std::vector<std::string> lines;
  trace->AddSink([&lines](const orvik::emu::TraceEvent &e) { lines.push_back(orvik::emu::TraceEventJson(e).dump()); });
  orvik::emu::EmulatorOptions options;
  options.imagePath = image ? ORVIK_EFI_IMAGE : "";
  options.trace = trace;
  machine = std::make_unique<orvik::session::Session>(orvik::emu::LoadDefaultPlatform(), options);
  orvik::session::Session &s = *machine;
  s.BootOrFail();
  s.Inject({.node = 0, .channel = 1, .rank = 0, .device = 9});
  s.Smi({.count = 4});
  s.Translate(0x1234D600);
  s.SuspendEngine(0);
  s.EnterS3();
  s.NextBoot();
  return lines;
}

TEST(TraceParity, TheImageAndTheLinkedDriverLeaveTheSameTrace) {
  std::unique_ptr<orvik::session::Session> first, second;
  const std::vector<std::string> linked = CampaignTrace(false, first);
  const std::vector<std::string> image = CampaignTrace(true, second);
  ASSERT_GT(linked.size(), 1000u);
  ASSERT_EQ(linked.size(), image.size());
  for (size_t i = 0; i < linked.size(); i++) ASSERT_EQ(linked[i], image[i]) << "line " << i + 1;
  EXPECT_NE(linked.back().find("\"boot\":2"), std::string::npos) << linked.back();
}

}  // namespace
#endif
