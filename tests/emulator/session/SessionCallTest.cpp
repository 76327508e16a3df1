// Session::Call: a slot by word with arguments by name, its pointers' records laid out as asked.
#include <gtest/gtest.h>

#include "driver/platform/RasRegisters.h"
#include "emulator/session/Session.h"
#include "tests/support/BootedPlatform.h"

namespace {

using orvik::session::RecordPlace;
using orvik::session::ServiceCallRequest;
using orvik::session::Session;
using orvik::session::SessionError;

ServiceCallRequest Request(size_t word, std::map<std::string, orvik::session::CallArgument> arguments,
                           RecordPlace records = RecordPlace::Smram) {
  ServiceCallRequest r;
  r.word = word;
  r.arguments = std::move(arguments);
  r.records = records;
  return r;
}

// The records are the caller's: they leave the driver's allocation count and the pool as they
// were, so a fault aimed at the driver's next allocation still hits the driver's.
TEST(SessionCall, TheCallersRecordsLeaveThePoolAsTheDriverHadIt) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  orvik::emu::SmramPool &pool = s.Emu().Pool();
  const uint64_t calls = pool.AllocationCalls();
  const size_t blocks = pool.LiveBlocks().size();
  pool.FailAllocationNumber(calls + 1);
  auto translated =
      s.Call(Request(RAS_SERVICE_WORD(TranslateSystemAddress), {{"systemAddress", {.value = 0x1234D600}}}));
  EXPECT_EQ(translated.result, EFI_SUCCESS);
  ASSERT_EQ(translated.outputs.size(), 10u);
  EXPECT_EQ(translated.outputs[4].name, "rank");
  EXPECT_EQ(translated.outputs[4].after, 1u);
  EXPECT_EQ(translated.outputs[5].before, 0xA5A5A5A5u);
  EXPECT_EQ(pool.AllocationCalls(), calls);
  EXPECT_EQ(pool.LiveBlocks().size(), blocks);
  EXPECT_TRUE(pool.Faults().empty());
}

TEST(SessionCall, ContentPlaceAndNullReachTheSlotAsGiven) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  // Node 8 is refused and the record keeps the content it was given.
  auto refused = s.Call(Request(RAS_SERVICE_WORD(IsNodeEnabled), {{"node", {.value = 8}}, {"enabled", {.value = 7}}},
                                RecordPlace::Outside));
  EXPECT_EQ(refused.result, EFI_INVALID_PARAMETER);
  ASSERT_EQ(refused.outputs.size(), 1u);
  EXPECT_EQ(refused.outputs[0].place, RecordPlace::Outside);
  EXPECT_EQ(refused.outputs[0].before, 7u);
  EXPECT_EQ(refused.outputs[0].after, 7u);
  auto null = s.Call(
      Request(RAS_SERVICE_WORD(IsNodeEnabled), {{"node", {.value = 0}}, {"enabled", {.place = RecordPlace::Null}}}));
  EXPECT_EQ(null.result, EFI_INVALID_PARAMETER);
  auto outside = s.Call(Request(RAS_SERVICE_WORD(IsNodeEnabled), {{"node", {.value = 0}}}, RecordPlace::Outside));
  EXPECT_EQ(outside.result, EFI_SUCCESS);
  EXPECT_EQ(outside.outputs[0].after, 1u);
}

TEST(SessionCall, ARequestItCannotMakeIsASessionError) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  for (const ServiceCallRequest &bad : {Request(21, {}), Request(RAS_SERVICE_WORD(RequestDeviceTag), {}),
                                        Request(RAS_SERVICE_WORD(RequestDeviceTag), {{"node", {.value = 256}}}),
                                        Request(RAS_SERVICE_WORD(InitTagEligibility), {{"node", {.value = 0}}})}) {
    EXPECT_THROW(s.Call(bad), SessionError) << bad.word;
  }
}

}  // namespace
