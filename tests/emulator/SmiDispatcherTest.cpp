/*
 * Registers recording handlers with a prepared but not booted Emulator, raises SMIs and sleep
 * transitions, and compares the order of calls. Handlers are plain functions with no room for test
 * state, so they append to the globals gCalls and gInSmm, which the fixture clears for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/base/Guids.h"
#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {
std::vector<std::string> gCalls;
std::vector<bool> gInSmm;

// The tag is a template argument, so each letter gives a separate function with its own address
// and can be told apart in gCalls.
template <char Tag>
EFI_STATUS EFIAPI Record(EFI_HANDLE, const void *context, void *, UINTN *) {
  gCalls.push_back(std::string(1, Tag));
  gInSmm.push_back(Emulator::Current()->InSmm());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordSw(EFI_HANDLE, const void *context, void *commBuffer, UINTN *size) {
  auto *ctx = static_cast<const EFI_SMM_SW_REGISTER_CONTEXT *>(context);
  // The byte after the leading UINTN is the command port value and the next one the data port
  // value. Raising 0xF1 with data 7 therefore records "sw241/7".
  gCalls.push_back("sw" + std::to_string(ctx->SwSmiInputValue) + "/" +
                   std::to_string(static_cast<const UINT8 *>(commBuffer)[sizeof(UINTN) + 1]));
  // An unusual status, so the test can see that the caller gets this handler's result and not the
  // root handler's success.
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI RecordSx(EFI_HANDLE, const void *context, void *, UINTN *) {
  auto *ctx = static_cast<const EFI_SMM_SX_REGISTER_CONTEXT *>(context);
  gCalls.push_back("S" + std::to_string(int(ctx->Type)));
  return EFI_SUCCESS;
}

class SmiDispatch : public ::testing::Test {
 protected:
  SmiDispatch() : emu(LoadDefaultPlatform()) {
    emu.Prepare();
    // Cleared after Prepare, so calls made while the emulator is being set up do not count.
    gCalls.clear();
    gInSmm.clear();
    emu.SmmProtocols().Locate(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, reinterpret_cast<void **>(&sw));
    emu.SmmProtocols().Locate(&gEfiSmmSxDispatch2ProtocolGuid, nullptr, reinterpret_cast<void **>(&sx));
  }
  Emulator emu;
  EFI_SMM_SW_DISPATCH2_PROTOCOL *sw = nullptr;
  EFI_SMM_SX_DISPATCH2_PROTOCOL *sx = nullptr;
};
}  // namespace

TEST_F(SmiDispatch, RootHandlersRunInRegistrationOrderInSmm) {
  EFI_HANDLE h1, h2, h3;
  // RaiseSmi returns the number of root handlers run, so those already present are counted first.
  // The tags b, a, c are out of alphabetical order to tell registration order from sorting.
  size_t others = emu.Smi().RootHandlerCount();  // hardware models may register their own
  ASSERT_EQ(emu.Smst()->SmiHandlerRegister(Record<'b'>, nullptr, &h1), EFI_SUCCESS);
  ASSERT_EQ(emu.Smst()->SmiHandlerRegister(Record<'a'>, nullptr, &h2), EFI_SUCCESS);
  ASSERT_EQ(emu.Smst()->SmiHandlerRegister(Record<'c'>, nullptr, &h3), EFI_SUCCESS);
  EXPECT_EQ(emu.RaiseSmi(), others + 3);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(gInSmm, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(emu.InSmm());
}

TEST_F(SmiDispatch, SoftwareHandlerByValueThenRootHandlers) {
  EFI_HANDLE root, handle, other;
  emu.Smst()->SmiHandlerRegister(Record<'r'>, nullptr, &root);
  EFI_SMM_SW_REGISTER_CONTEXT f1{0xF1}, f2{0xF2};
  ASSERT_EQ(sw->Register(sw, RecordSw, &f1, &handle), EFI_SUCCESS);
  ASSERT_EQ(sw->Register(sw, RecordSw, &f2, &other), EFI_SUCCESS);
  // A separate context object with the same value, so the refusal must come from comparing values
  // and not pointers.
  EFI_SMM_SW_REGISTER_CONTEXT again{0xF1};
  EXPECT_EQ(sw->Register(sw, RecordSw, &again, &other), EFI_INVALID_PARAMETER);  // value in use
  EXPECT_EQ(emu.RaiseSoftwareSmi(0xF1, 7), EFI_ACCESS_DENIED);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"sw241/7", "r"}));
  EXPECT_EQ(emu.RaiseSoftwareSmi(0x10), EFI_NOT_FOUND);  // root handlers still run
  EXPECT_EQ(gCalls.back(), "r");
  // UINTN(-1) asks the dispatcher to pick a free value, which it writes back into the caller's
  // context; here it is 1.
  EFI_SMM_SW_REGISTER_CONTEXT any{UINTN(-1)};
  ASSERT_EQ(sw->Register(sw, RecordSw, &any, &other), EFI_SUCCESS);
  EXPECT_EQ(any.SwSmiInputValue, 1u);
}

TEST_F(SmiDispatch, SleepHandlersByTypeAndPhase) {
  EFI_HANDLE h;
  EFI_SMM_SX_REGISTER_CONTEXT s3Entry{SxS3, SxEntry}, s3Exit{SxS3, SxExit}, s5Entry{SxS5, SxEntry};
  ASSERT_EQ(sx->Register(sx, RecordSx, &s3Entry, &h), EFI_SUCCESS);
  ASSERT_EQ(sx->Register(sx, Record<'x'>, &s3Exit, &h), EFI_SUCCESS);
  ASSERT_EQ(sx->Register(sx, Record<'5'>, &s5Entry, &h), EFI_SUCCESS);
  // EfiMaximumSleepType is the bound of the enumeration and not a sleep state, so registration
  // refuses it.
  EFI_SMM_SX_REGISTER_CONTEXT bad{EfiMaximumSleepType, SxEntry};
  EXPECT_EQ(sx->Register(sx, RecordSx, &bad, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(emu.EnterSleepState(SxS3), EFI_SUCCESS);
  // The S3 exit and S5 entry handlers stay silent, so both type and phase must match. S4 has no
  // handler, hence EFI_NOT_FOUND.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"S3"}));
  EXPECT_EQ(emu.EnterSleepState(SxS4), EFI_NOT_FOUND);
}
