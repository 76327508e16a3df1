/*
 * Builds a small PE32+ driver image byte by byte and checks what becomes of it: it is mapped and
 * relocated, refused when spoiled, and its machine code is called directly on the host. Tests that
 * need an image start from TinyImage and pass it through LoadedImage::FromBytes, whose AtRva gives
 * the address of a routine to cast and call. Routines that fault or never return run inside death
 * tests, where a child process ends and its exit code and message are matched. The link map and
 * the series of short timed calls need no image.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulator/image/DriverWatchdog.h"
#include "emulator/Emulator.h"
#include "emulator/image/ImageFaultTrap.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/image/LinkMap.h"
#include "emulator/model/PlatformFile.h"

namespace {

using orvik::emu::ImageLoadError;
using orvik::emu::LoadedImage;

constexpr uint64_t kPreferredBase = 0x180000000ull;
// File offsets. The optional header follows the 4-byte signature at 0x40 and the 20-byte file
// header: 0x40 + 4 + 20 = 0x58. Its 240 bytes are 112 fixed ones plus 16 data directories of 8, so
// the section table starts at 0x148, with 40 bytes per section.
constexpr size_t kOptional = 0x58;
constexpr size_t kSections = kOptional + 240;
constexpr size_t kText = kSections, kData = kSections + 40, kReloc = kSections + 80;

// The value is copied in host byte order, which on x86-64 is the little-endian order of PE files.
// Nothing checks the bounds, so the offset plus the size must stay inside the vector.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
void PutBytes(std::vector<uint8_t> &b, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
}

// Fills one 40-byte section header. The name is copied without a terminator and may take at most 8
// bytes, or it runs into the virtual size; the fields not set here keep the zeros of the buffer.
void PutSection(std::vector<uint8_t> &b, size_t at, const char *name, uint32_t virtualSize, uint32_t rva,
                uint32_t rawSize, uint32_t rawOffset, uint32_t flags) {
  std::memcpy(&b[at], name, std::strlen(name));
  Put32(b, at + 8, virtualSize);
  Put32(b, at + 12, rva);
  Put32(b, at + 16, rawSize);
  Put32(b, at + 20, rawOffset);
  Put32(b, at + 36, flags);
}

// A small EFI driver image: .text (RVA 0x1000) with five routines, .data (RVA 0x2000, the
// first quadword a pointer to the second, fixed up by the one DIR64 relocation), .reloc.
//   0x1000: returns *(*(.data + 0)), 0x1234 once the pointer is relocated
//   0x1020: wbinvd, returns 7
//   0x1040: ud2
//   0x1060: int3, ret
//   0x1080: jmp to itself
std::vector<uint8_t> TinyImage() {
  std::vector<uint8_t> b(0xA00, 0);
  Put16(b, 0, 0x5A4D);
  Put32(b, 0x3C, 0x40);
  Put32(b, 0x40, 0x00004550);
  Put16(b, 0x44, 0x8664);
  Put16(b, 0x46, 3);
  Put16(b, 0x54, 240);
  Put16(b, 0x56, 0x2022);
  Put16(b, kOptional, 0x20B);
  Put32(b, kOptional + 16, 0x1000);
  Put64(b, kOptional + 24, kPreferredBase);
  Put32(b, kOptional + 32, 0x1000);
  Put32(b, kOptional + 36, 0x200);
  Put32(b, kOptional + 56, 0x4000);
  Put32(b, kOptional + 60, 0x400);
  Put16(b, kOptional + 68, 11);
  Put32(b, kOptional + 108, 16);
  // Directory 5 is the base relocation table, 112 + 5 * 8 = 152 bytes into the optional header;
  // the "relocations stripped" case clears these same two fields.
  Put32(b, kOptional + 112 + 5 * 8, 0x3000);
  Put32(b, kOptional + 112 + 5 * 8 + 4, 12);
  PutSection(b, kText, ".text", 0x100, 0x1000, 0x200, 0x400, 0x60000020);
  // .data takes 0x800 bytes in memory but only 0x200 from the file, so the loader has to supply
  // zeros for the rest.
  PutSection(b, kData, ".data", 0x800, 0x2000, 0x200, 0x600, 0xC0000040);
  PutSection(b, kReloc, ".reloc", 12, 0x3000, 0x200, 0x800, 0x42000040);
  // The load is relative to the next instruction: 0x1007 + 0xFF9 = 0x2000, the first quadword of
  // .data. The second load follows the pointer found there.
  PutBytes(b, 0x400, {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, 0x48, 0x8B, 0x00, 0xC3});
  PutBytes(b, 0x420, {0x0F, 0x09, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});
  PutBytes(b, 0x440, {0x0F, 0x0B});
  PutBytes(b, 0x460, {0xCC, 0xC3});
  PutBytes(b, 0x480, {0xEB, 0xFE});
  Put64(b, 0x600, kPreferredBase + 0x2008);
  Put64(b, 0x608, 0x1234);
  // One relocation block for the page at 0x2000: 8 header bytes and two 2-byte entries make 12.
  // 0xA000 is type 10 (DIR64) at offset 0; the second entry stays zero, which is padding and must
  // not count as a relocation.
  Put32(b, 0x800, 0x2000);
  Put32(b, 0x804, 12);
  Put16(b, 0x808, 0xA000);
  return b;
}

using Routine = uint64_t(EFIAPI *)(void);

// The permissions ("r-xp") the kernel shows for the page at Address.
std::string MappedPermissions(const void *address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto a = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    char permissions[5] = {};
    // The end address is exclusive, so an address on a boundary belongs only to the mapping that
    // starts there. An address in no mapping gives an empty string.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && a >= start && a < end)
      return permissions;
  }
  return "";
}

TEST(ImageLoader, MapsAwayFromThePreferredBaseAndRelocates) {
  auto image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  // At the preferred base the stored pointer would be right without a fix-up, and reading 0x1234
  // through it would prove nothing.
  EXPECT_NE(reinterpret_cast<uint64_t>(image->Base()), kPreferredBase);
  EXPECT_EQ(image->RelocationsApplied(), 1u);
  EXPECT_EQ(image->EntryPoint(), image->AtRva(0x1000));
  EXPECT_EQ(reinterpret_cast<Routine>(image->EntryPoint())(), 0x1234u);
  // Uninitialised data past the file's bytes reads zero.
  auto *data = static_cast<const uint8_t *>(image->AtRva(0x2000));
  // The two quadwords fill the first 0x10 bytes, which leaves 0x800 - 0x10 = 0x7F0 bytes to be
  // zero.
  EXPECT_EQ(std::count(data + 0x10, data + 0x800, 0), 0x7F0);
  EXPECT_EQ(image->ProtectionAt(0x1000), PROT_READ | PROT_EXEC);
  EXPECT_EQ(image->ProtectionAt(0x2000), PROT_READ | PROT_WRITE);
  EXPECT_EQ(image->ProtectionAt(0x3000), PROT_READ);
  EXPECT_EQ(image->ProtectionAt(0), PROT_READ);
  // ProtectionAt is the loader's own account; the kernel's map shows that the pages really have
  // those permissions.
  EXPECT_EQ(MappedPermissions(image->AtRva(0x1000)), "r-xp");
  EXPECT_EQ(MappedPermissions(image->AtRva(0x2000)), "rw-p");
  EXPECT_EQ(MappedPermissions(image->AtRva(0x3000)), "r--p");
  EXPECT_EQ(MappedPermissions(image->Base()), "r--p");
}

TEST(ImageLoader, RefusesBrokenImagesEachWithItsOwnMessage) {
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> spoil;
    const char *message;
  };
  // Each change breaks one rule of the 0xA00-byte file or the 0x4000-byte image. Raw data at 0x900
  // would end at 0xB00, past the file; .data of 0x3000 bytes would end at 0x5000, past the image,
  // and of 0x1800 bytes at 0x3800, inside .reloc. A DIR64 fix-up at 0x3FF8 + 4 = 0x3FFC needs 8
  // bytes and would end at 0x4004.
  const Case cases[] = {
      {"truncated", [](auto &b) { b.resize(0x20); }, "32 bytes hold no DOS header"},
      {"truncated headers", [](auto &b) { b.resize(0x150); }, "truncated: the file ends inside its headers"},
      {"bad DOS magic", [](auto &b) { b[0] = 'X'; }, "bad magic: no \"MZ\" DOS header"},
      {"bad PE signature", [](auto &b) { b[0x41] = 'X'; }, "no \"PE\" signature"},
      {"other machine", [](auto &b) { Put16(b, 0x44, 0x014C); }, "machine 0x014C is not x86-64"},
      {"PE32", [](auto &b) { Put16(b, kOptional, 0x10B); }, "not PE32+"},
      {"application", [](auto &b) { Put16(b, kOptional + 68, 10); }, "subsystem 10 is not an EFI driver"},
      {"import", [](auto &b) { Put32(b, kOptional + 112 + 8, 0x2100), Put32(b, kOptional + 112 + 12, 40); },
       "imports from other modules"},
      {"section outside the file", [](auto &b) { Put32(b, kData + 20, 0x900); }, "section .data lies outside the file"},
      {"section outside the image", [](auto &b) { Put32(b, kData + 8, 0x3000); },
       "section .data lies outside the image"},
      {"overlapping sections", [](auto &b) { Put32(b, kData + 8, 0x1800); }, "sections .data and .reloc overlap"},
      {"relocation outside the image", [](auto &b) { Put32(b, 0x800, 0x3FF8), Put16(b, 0x808, 0xA004); },
       "base relocation at RVA 0x00003FFC lies outside the image"},
      {"relocation of another type", [](auto &b) { Put16(b, 0x808, 0x3000); }, "base relocation type 3"},
      {"relocation block too long", [](auto &b) { Put32(b, 0x804, 0x100); }, "has a bad size"},
      {"relocation directory outside", [](auto &b) { Put32(b, kOptional + 112 + 40, 0x3FFC); },
       "base relocation directory lies outside the image"},
      {"relocations stripped",
       [](auto &b) { Put32(b, kOptional + 152, 0), Put32(b, kOptional + 156, 0), b[0x56] |= 1; },
       "no base relocations"},
      {"entry in data", [](auto &b) { Put32(b, kOptional + 16, 0x2000); }, "is not in an executable section"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = TinyImage();
    c.spoil(bytes);
    try {
      LoadedImage::FromBytes(bytes, "broken.efi");
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const ImageLoadError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      // rfind from position 0 can match only at the start, so the message has to begin with the
      // image's name.
      EXPECT_EQ(std::string(e.what()).rfind("broken.efi: ", 0), 0u) << e.what();
    }
  }
}

TEST(ImageLoader, FlushInTheImageIsCountedForTheRunningProcessor) {
  orvik::emu::Emulator emu(orvik::emu::LoadDefaultPlatform());
  auto image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto flush = reinterpret_cast<Routine>(image->AtRva(0x1020));
  // wbinvd is privileged and faults in a user process. Getting 7 back shows that the run resumed
  // after the instruction instead of ending.
  EXPECT_EQ(flush(), 7u);
  EXPECT_EQ(emu.Cpus().CacheFlushCount(0), 1u);
  // The same routine serves as the processor procedure because it ignores its argument. Its flush
  // must go to processor 2, and the count without an argument adds up both: 1 + 1 = 2.
  auto onAp = reinterpret_cast<EFI_AP_PROCEDURE>(image->AtRva(0x1020));
  ASSERT_EQ(emu.Cpus().StartupThisAp(orvik::emu::Processors::Path::Smm, onAp, 2, nullptr), EFI_SUCCESS);
  EXPECT_EQ(emu.Cpus().CacheFlushCount(2), 1u);
  EXPECT_EQ(emu.Cpus().CacheFlushCount(), 2u);
}

TEST(ImageLoaderDeathTest, OtherFaultInTheImageEndsTheRunWithItsOffset) {
  // In this style the child starts the test program anew and loads the image again, so the
  // expected text uses the image offset and not an address.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto fault = reinterpret_cast<Routine>(image->AtRva(0x1040));
  EXPECT_EXIT(fault(), ::testing::ExitedWithCode(orvik::emu::kImageFaultExitStatus),
              "image tiny.efi faulted \\(SIGILL\\) at image offset 0x00001040");
}

// The trap reports the address after the breakpoint; the line names the breakpoint itself.
TEST(ImageLoaderDeathTest, BreakpointInTheImageEndsTheRunWithItsOffset) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto trap = reinterpret_cast<Routine>(image->AtRva(0x1060));
  EXPECT_EXIT(trap(), ::testing::ExitedWithCode(orvik::emu::kImageFaultExitStatus),
              "image tiny.efi faulted \\(SIGTRAP\\) at image offset 0x00001060");
}

TEST(DriverWatchdogDeathTest, ACallThatNeverReturnsEndsTheRunWithWhereItWas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto spin = reinterpret_cast<Routine>(image->AtRva(0x1080));
  // The call is marked as begun and never as ended, so the limit of 1 s runs out. The routine is a
  // single jump to itself, which keeps the reported offset at exactly 0x1080.
  auto run = [&] {
    orvik::emu::SetDriverTimeout(1);
    orvik::emu::NoteDriverCall(true);
    spin();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(orvik::emu::kImageFaultExitStatus),
              "orvik-ras: the driver did not return within 1 s \\(--timeout\\); it was running the driver image "
              "tiny.efi at image offset 0x00001080; the run ends");
}

// The limit is per call: many short calls that together take longer are not stopped.
TEST(DriverWatchdogDeathTest, CallsThatReturnInTimeRunOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    orvik::emu::SetDriverTimeout(1);
    // Twelve calls of 0.15 s take at least 1.8 s together, past the 1 s limit, though each one
    // stays well below it.
    for (int call = 0; call < 12; call++) {
      orvik::emu::NoteDriverCall(true);
      ::usleep(150000);
      orvik::emu::NoteDriverCall(false);
    }
    ::_exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(ImageLoaderLinkMap, FindsPublicsVariablesAndFunctionsByTheirSourceNames) {
  auto map = orvik::emu::LinkMap::FromText(
      " orvik-ras\n\n Timestamp is 6b2ac1a4 (Tue Dec 22 18:29:56 2026)\n\n"
      " Preferred load address is 0000000180000000\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000000       CopyMem                    0000000180001000     a.obj\n"
      " 0001:00000d60       ?CodecCompress@@YA_KPEBX_KPEAXPEA_K@Z 0000000180001d60     b.obj\n"
      " 0003:00005020       ?mPassState@@3PAGA         0000000180014020     c.obj\n");
  EXPECT_EQ(map.TimeStamp(), 0x6b2ac1a4u);
  EXPECT_EQ(map.PreferredBase(), kPreferredBase);
  EXPECT_EQ(map.Find("CopyMem"), 0x180001000u);
  EXPECT_EQ(map.Find("CodecCompress"), 0x180001d60u);
  EXPECT_EQ(map.Find("mPassState"), 0x180014020u);
  // A name has to match whole: mPass is only the beginning of mPassState.
  EXPECT_EQ(map.Find("mPass"), std::nullopt);
  // Nearest keeps the decorated name and adds the distance, 0x1d72 - 0x1d60 = 0x12. An address
  // below the first symbol, here by one byte, has none.
  EXPECT_EQ(map.Nearest(0x180001d72), "?CodecCompress@@YA_KPEBX_KPEAXPEA_K@Z+0x12");
  EXPECT_EQ(map.Nearest(0x180000fff), std::nullopt);
}

}  // namespace
