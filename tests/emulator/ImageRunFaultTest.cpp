// A fault while the firmware image runs but outside its code (an emulator service it called
// that faults, a call to address 0 through a damaged table) is reported with where it
// happened and the image offset of the call, and ends the run with the image-fault status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "driver/base/Base.h"
#include "emulator/Emulator.h"
#include "emulator/image/ImageFaultTrap.h"
#include "emulator/host/SanitizedBuild.h"
#include "emulator/model/PlatformFile.h"

namespace orvik {
namespace {

// Under the sanitizers the line is followed by the sanitizer's own report and its status.
bool EndedAsAnImageFault(int status) {
  if (!WIFEXITED(status)) return false;
  return emu::kSanitizedBuild ? WEXITSTATUS(status) != 0 : WEXITSTATUS(status) == emu::kImageFaultExitStatus;
}

EFI_STATUS EFIAPI FaultingAllocatePool(EFI_MEMORY_TYPE, UINTN, VOID **) {
  return *reinterpret_cast<volatile UINTN *>(uintptr_t(16));
}

#if defined(ORVIK_EFI_IMAGE)
using AllocatePoolFn = EFI_STATUS(EFIAPI *)(EFI_MEMORY_TYPE, UINTN, VOID **);

void BootWithAllocatePool(AllocatePoolFn allocate) {
  emu::EmulatorOptions options;
  options.imagePath = ORVIK_EFI_IMAGE;
  emu::Emulator emu(emu::LoadDefaultPlatform(), options);
  emu.Prepare();
  emu.Smst()->SmmAllocatePool = allocate;
  emu.Boot();
}

TEST(ImageRunFaultDeathTest, FaultInTheEmulatorCalledFromTheImage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BootWithAllocatePool(FaultingAllocatePool), EndedAsAnImageFault,
              "orvik-ras: a fault \\(SIGSEGV\\) in the emulator at 0x[0-9A-F]{16}.*, called from the driver image "
              ".*orvik-ras.efi at image offset 0x[0-9A-F]{8} \\(.*\\), data address 0x0000000000000010; the run ends");
}

// The driver refuses a null service, so the damaged table holds a small non-zero address.
TEST(ImageRunFaultDeathTest, CallToAnUnmappedAddressFromTheImage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BootWithAllocatePool(reinterpret_cast<AllocatePoolFn>(uintptr_t(0x10))), EndedAsAnImageFault,
              "orvik-ras: a fault \\(SIGSEGV\\) at 0x0000000000000010, outside the driver image and the emulator, "
              "called from the driver image .*orvik-ras.efi at image offset 0x[0-9A-F]{8} \\(.*\\)");
}
#endif

}  // namespace
}  // namespace orvik
