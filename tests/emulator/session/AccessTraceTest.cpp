// The access trace of a session: the overflow SMI clearing the rank's bit and tagging, a pass step
// of the maintenance engine from the driver's own root handler, the S3 refresh from the sleep
// handler, a service slot, and register names from the driver's map.
#include <gtest/gtest.h>

#include <memory>
#include <orvik-ras/RasServices.h>
#include <vector>

#include "driver/base/Guids.h"
#include "driver/platform/ChannelCounterRegisters.h"
#include "driver/platform/DecoderRegisters.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/TraceJson.h"
#include "emulator/host/RegisterName.h"
#include "emulator/session/Session.h"
#include "tests/support/BootedPlatform.h"

namespace {

using orvik::emu::AccessTrace;
using orvik::emu::TraceContextKind;
using orvik::emu::TraceEvent;
using orvik::emu::TraceKind;
using orvik::session::Session;

// A booted session whose trace keeps everything from the first access on.
struct TracedSession {
  std::shared_ptr<AccessTrace> trace = std::make_shared<AccessTrace>();
  std::unique_ptr<Session> session;
  std::vector<TraceEvent> boot;

  TracedSession() {
    trace->Keep(true);
    orvik::emu::EmulatorOptions options;
    options.trace = trace;
    session = std::make_unique<Session>(orvik::emu::LoadDefaultPlatform(), options);
    session->BootOrFail();
    boot = trace->TakeKept();
  }
};

std::vector<TraceEvent> Writes(const std::vector<TraceEvent> &events, uint32_t csr) {
  std::vector<TraceEvent> out;
  for (const TraceEvent &e : events) {
    if (e.kind == TraceKind::CsrWrite && e.csr == csr) out.push_back(e);
  }
  return out;
}

// The dispatch handle the driver's root handler got, from its registration during boot.
uint64_t DriverRootHandle(const std::vector<TraceEvent> &boot) {
  for (const TraceEvent &e : boot) {
    if (e.kind == TraceKind::SmiRegister && e.name == "root") return e.handle;
  }
  return 0;
}

TEST(AccessTrace, BootIsNumberedInOrderAndMarkedAsTheEntryPoint) {
  TracedSession t;
  ASSERT_FALSE(t.boot.empty());
  for (size_t i = 0; i < t.boot.size(); i++) {
    EXPECT_EQ(t.boot[i].sequence, i + 1);
    EXPECT_EQ(t.boot[i].context.kind, TraceContextKind::EntryPoint) << i;
  }
  EXPECT_NE(DriverRootHandle(t.boot), 0u);
}

TEST(AccessTrace, AnOverflowSmiClearsTheRanksBitThenTagsItsDevice) {
  TracedSession t;
  t.session->Inject({.node = 0, .channel = 1, .rank = 0, .device = 9});
  const std::vector<TraceEvent> events = t.trace->TakeKept();
  const std::vector<TraceEvent> clears = Writes(events, CSR_RANK_OVERFLOW_STATUS);
  ASSERT_EQ(clears.size(), 1u);
  const TraceEvent &clear = clears[0];
  EXPECT_EQ(clear.node, 0);
  EXPECT_EQ(clear.channel, 1);
  EXPECT_EQ(clear.value, 1u);  // write one to clear logical rank 0
  EXPECT_EQ(clear.old, 1u);    // its bit was set
  EXPECT_EQ(clear.context.kind, TraceContextKind::Service);
  EXPECT_EQ(clear.context.number, RAS_SERVICE_WORD(RequestDeviceTag));
  EXPECT_EQ(clear.within.kind, TraceContextKind::RootHandler);
  const std::vector<TraceEvent> tags = Writes(events, DeviceTagCsr(0));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].value, 0x89u);
  EXPECT_EQ(tags[0].old, 0x09u);
  EXPECT_GT(tags[0].sequence, clear.sequence);
}

TEST(AccessTrace, APassStepRunsInTheDriversRootHandler) {
  TracedSession t;
  const uint64_t handle = DriverRootHandle(t.boot);
  t.session->Smi({.count = 1});
  const std::vector<TraceEvent> events = t.trace->TakeKept();
  const std::vector<TraceEvent> control = Writes(events, CSR_ENGINE_CONTROL);
  ASSERT_FALSE(control.empty());
  for (const TraceEvent &e : control) {
    EXPECT_EQ(e.context.kind, TraceContextKind::RootHandler);
    EXPECT_EQ(e.context.number, handle);
    EXPECT_EQ(e.channel, 0xFF);  // a node register
    EXPECT_GT(e.timeUs, 0u);     // the engine's done event came after virtual time passed
  }
}

TEST(AccessTrace, TheS3RefreshRunsInTheSleepHandlerAndFreesWhatItTakes) {
  TracedSession t;
  t.session->EnterS3();
  const std::vector<TraceEvent> events = t.trace->TakeKept();
  std::vector<uint64_t> taken, freed;
  size_t stored = 0;
  for (const TraceEvent &e : events) {
    if (e.context.kind != TraceContextKind::SleepHandler) continue;
    EXPECT_EQ(e.context.value, 3u);  // S3
    if (e.kind == TraceKind::PoolAllocate && e.status == EFI_SUCCESS) taken.push_back(e.handle);
    if (e.kind == TraceKind::PoolFree && e.status == EFI_SUCCESS) freed.push_back(e.handle);
    if (e.kind == TraceKind::VariableSet) stored++;
  }
  EXPECT_GT(stored, 0u);
  ASSERT_FALSE(taken.empty());
  std::sort(taken.begin(), taken.end());
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(taken, freed);
}

TEST(AccessTrace, AServiceCallIsMarkedWithItsSlot) {
  TracedSession t;
  t.session->Translate(0x1234D600);
  const std::vector<TraceEvent> events = t.trace->TakeKept();
  ASSERT_FALSE(events.empty());
  for (const TraceEvent &e : events) {
    EXPECT_EQ(e.context.kind, TraceContextKind::Service);
    EXPECT_EQ(e.context.number, RAS_SERVICE_WORD(TranslateSystemAddress));
  }
}

TEST(AccessTrace, ASessionRecordsOnlyOnceItIsGivenATrace) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  EXPECT_EQ(s.Trace(), nullptr);
  auto trace = std::make_shared<AccessTrace>();
  trace->Keep(true);
  s.UseTrace(trace);
  s.Translate(0x1234D600);
  EXPECT_FALSE(trace->TakeKept().empty());
}

EFI_STATUS EFIAPI NoHandler(EFI_HANDLE, const void *, void *, UINTN *) { return EFI_SUCCESS; }

// The rarer services the driver calls on some paths: the boot-time pool and taking a software
// SMI handler back. Blocks and handles are named by number; a handle never given is not read.
TEST(AccessTrace, BootPoolBlocksAndUnregisteredHandlesAreNamedByNumber) {
  TracedSession t;
  orvik::emu::Emulator &emu = t.session->Emu();
  void *block = nullptr;
  ASSERT_EQ(emu.BootServices()->AllocatePool(EfiBootServicesData, 24, &block), EFI_SUCCESS);
  ASSERT_EQ(emu.BootServices()->FreePool(block), EFI_SUCCESS);
  auto *dispatch =
      static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL *>(emu.SmmProtocols().Find(gEfiSmmSwDispatch2ProtocolGuid));
  ASSERT_NE(dispatch, nullptr);
  EFI_SMM_SW_REGISTER_CONTEXT context{0x42};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(dispatch->Register(dispatch, NoHandler, &context, &handle), EFI_SUCCESS);
  ASSERT_EQ(dispatch->UnRegister(dispatch, handle), EFI_SUCCESS);
  uint64_t stranger = 7;
  EXPECT_EQ(dispatch->UnRegister(dispatch, &stranger), EFI_INVALID_PARAMETER);

  const std::vector<TraceEvent> events = t.trace->TakeKept();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, TraceKind::PoolAllocate);
  EXPECT_FALSE(events[0].smm);
  EXPECT_NE(events[0].handle, 0u);
  EXPECT_EQ(events[1].kind, TraceKind::PoolFree);
  EXPECT_EQ(events[1].handle, events[0].handle);
  EXPECT_EQ(events[2].kind, TraceKind::SmiRegister);
  EXPECT_EQ(events[2].name, "software 0x42");
  EXPECT_EQ(events[3].kind, TraceKind::SmiUnregister);
  EXPECT_EQ(events[3].handle, events[2].handle);
  EXPECT_EQ(events[4].handle, 0u);
  EXPECT_EQ(events[4].status, EFI_INVALID_PARAMETER);
}

// --trace writes each line straight as text; it must be the JSON object the scenarios match.
TEST(AccessTrace, ATraceLineIsItsJsonObjectAsText) {
  TracedSession t;
  t.session->Inject({.node = 0, .channel = 1, .rank = 0, .device = 9});
  t.session->Smi({.count = 2});
  t.session->EnterS3();
  std::vector<TraceEvent> events = t.boot;
  for (TraceEvent &e : t.trace->TakeKept()) events.push_back(std::move(e));
  for (const char *name : {"quote\"", "back\\slash", "control\x01", "\xC3\xA9", "bad \xFF byte"}) {
    TraceEvent odd;
    odd.kind = TraceKind::VariableSet;
    odd.name = name;
    events.push_back(odd);
  }
  for (const TraceEvent &e : events)
    ASSERT_EQ(orvik::emu::TraceEventLine(e),
              orvik::emu::TraceEventJson(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << e.sequence;
}

TEST(RegisterName, NamesComeFromTheDriversMap) {
  const std::pair<uint32_t, const char *> cases[] = {
      {CSR_RANK_OVERFLOW_STATUS, "RANK_OVERFLOW_STATUS"},
      {CSR_SAD_RULE(3), "SAD_RULE[3]"},
      {CSR_SAD_INTERLEAVE_LIST(3), "SAD_INTERLEAVE_LIST[3]"},
      {CSR_RIR_ENTRY(1, 2), "RIR_ENTRY[1][2]"},
      {DeviceTagCsr(5), "DEVICE_TAG[5]"},
      {RankErrorCounterCsr(6), "RANK_ERROR_COUNTER[3]"},
      {CHANNEL_COUNTER_CSR[1][2], "CHANNEL_COUNTER[1][2]"},
      {CSR_ENGINE_CONTROL, "ENGINE_CONTROL"},
      {CSR_SAD_RULE(SAD_RULE_COUNT), ""},  // one past the row
      {0x12345678u, ""},
  };
  for (const auto &[csr, name] : cases) EXPECT_EQ(orvik::emu::RegisterName(csr), name) << std::hex << csr;
}

}  // namespace
