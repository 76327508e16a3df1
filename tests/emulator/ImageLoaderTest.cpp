#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "emulator/ImageFaultTrap.h"
#include "emulator/ImageLoader.h"
#include "emulator/LinkMap.h"
#include "emulator/model/PlatformFile.h"

namespace {

using orvik::emu::ImageLoadError;
using orvik::emu::LoadedImage;

constexpr uint64_t kPreferredBase = 0x180000000ull;
constexpr size_t kOptional = 0x58;
constexpr size_t kSections = kOptional + 240;
constexpr size_t kText = kSections, kData = kSections + 40, kReloc = kSections + 80;

void Put16(std::vector<uint8_t> &B, size_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }
void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
void Put64(std::vector<uint8_t> &B, size_t At, uint64_t V) { std::memcpy(&B[At], &V, 8); }
void PutBytes(std::vector<uint8_t> &B, size_t At, std::initializer_list<uint8_t> Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), B.begin() + At);
}

void PutSection(std::vector<uint8_t> &B, size_t At, const char *Name, uint32_t VirtualSize, uint32_t Rva, uint32_t RawSize,
                uint32_t RawOffset, uint32_t Flags) {
  std::memcpy(&B[At], Name, std::strlen(Name));
  Put32(B, At + 8, VirtualSize);
  Put32(B, At + 12, Rva);
  Put32(B, At + 16, RawSize);
  Put32(B, At + 20, RawOffset);
  Put32(B, At + 36, Flags);
}

// A small EFI driver image: .text (RVA 0x1000) with three routines, .data (RVA 0x2000, the
// first quadword a pointer to the second, fixed up by the one DIR64 relocation), .reloc.
//   0x1000: returns *(*(.data + 0)), 0x1234 once the pointer is relocated
//   0x1020: wbinvd, returns 7
//   0x1040: ud2
std::vector<uint8_t> TinyImage() {
  std::vector<uint8_t> B(0xA00, 0);
  Put16(B, 0, 0x5A4D);
  Put32(B, 0x3C, 0x40);
  Put32(B, 0x40, 0x00004550);
  Put16(B, 0x44, 0x8664);
  Put16(B, 0x46, 3);
  Put16(B, 0x54, 240);
  Put16(B, 0x56, 0x2022);
  Put16(B, kOptional, 0x20B);
  Put32(B, kOptional + 16, 0x1000);
  Put64(B, kOptional + 24, kPreferredBase);
  Put32(B, kOptional + 32, 0x1000);
  Put32(B, kOptional + 36, 0x200);
  Put32(B, kOptional + 56, 0x4000);
  Put32(B, kOptional + 60, 0x400);
  Put16(B, kOptional + 68, 11);
  Put32(B, kOptional + 108, 16);
  Put32(B, kOptional + 112 + 5 * 8, 0x3000);
  Put32(B, kOptional + 112 + 5 * 8 + 4, 12);
  PutSection(B, kText, ".text", 0x100, 0x1000, 0x200, 0x400, 0x60000020);
  PutSection(B, kData, ".data", 0x800, 0x2000, 0x200, 0x600, 0xC0000040);
  PutSection(B, kReloc, ".reloc", 12, 0x3000, 0x200, 0x800, 0x42000040);
  PutBytes(B, 0x400, {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, 0x48, 0x8B, 0x00, 0xC3});
  PutBytes(B, 0x420, {0x0F, 0x09, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});
  PutBytes(B, 0x440, {0x0F, 0x0B});
  Put64(B, 0x600, kPreferredBase + 0x2008);
  Put64(B, 0x608, 0x1234);
  Put32(B, 0x800, 0x2000);
  Put32(B, 0x804, 12);
  Put16(B, 0x808, 0xA000);
  return B;
}

using Routine = uint64_t(EFIAPI *)(void);

// The permissions ("r-xp") the kernel shows for the page at Address.
std::string MappedPermissions(const void *Address) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  auto A = reinterpret_cast<uintptr_t>(Address);
  while (std::getline(Maps, Line)) {
    uintptr_t Start = 0, End = 0;
    char Permissions[5] = {};
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Start, &End, Permissions) == 3 && A >= Start && A < End) return Permissions;
  }
  return "";
}

TEST(ImageLoader, MapsAwayFromThePreferredBaseAndRelocates) {
  auto Image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  EXPECT_NE(reinterpret_cast<uint64_t>(Image->Base()), kPreferredBase);
  EXPECT_EQ(Image->RelocationsApplied(), 1u);
  EXPECT_EQ(Image->EntryPoint(), Image->AtRva(0x1000));
  EXPECT_EQ(reinterpret_cast<Routine>(Image->EntryPoint())(), 0x1234u);
  // Uninitialised data past the file's bytes reads zero.
  auto *Data = static_cast<const uint8_t *>(Image->AtRva(0x2000));
  EXPECT_EQ(std::count(Data + 0x10, Data + 0x800, 0), 0x7F0);
  EXPECT_EQ(Image->ProtectionAt(0x1000), PROT_READ | PROT_EXEC);
  EXPECT_EQ(Image->ProtectionAt(0x2000), PROT_READ | PROT_WRITE);
  EXPECT_EQ(Image->ProtectionAt(0x3000), PROT_READ);
  EXPECT_EQ(Image->ProtectionAt(0), PROT_READ);
  EXPECT_EQ(MappedPermissions(Image->AtRva(0x1000)), "r-xp");
  EXPECT_EQ(MappedPermissions(Image->AtRva(0x2000)), "rw-p");
  EXPECT_EQ(MappedPermissions(Image->AtRva(0x3000)), "r--p");
  EXPECT_EQ(MappedPermissions(Image->Base()), "r--p");
}

TEST(ImageLoader, RefusesBrokenImagesEachWithItsOwnMessage) {
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> spoil;
    const char *message;
  };
  const Case Cases[] = {
      {"truncated", [](auto &B) { B.resize(0x20); }, "32 bytes hold no DOS header"},
      {"truncated headers", [](auto &B) { B.resize(0x150); }, "truncated: the file ends inside its headers"},
      {"bad DOS magic", [](auto &B) { B[0] = 'X'; }, "bad magic: no \"MZ\" DOS header"},
      {"bad PE signature", [](auto &B) { B[0x41] = 'X'; }, "no \"PE\" signature"},
      {"other machine", [](auto &B) { Put16(B, 0x44, 0x014C); }, "machine 0x014C is not x86-64"},
      {"PE32", [](auto &B) { Put16(B, kOptional, 0x10B); }, "not PE32+"},
      {"application", [](auto &B) { Put16(B, kOptional + 68, 10); }, "subsystem 10 is not an EFI driver"},
      {"import", [](auto &B) { Put32(B, kOptional + 112 + 8, 0x2100), Put32(B, kOptional + 112 + 12, 40); },
       "imports from other modules"},
      {"section outside the file", [](auto &B) { Put32(B, kData + 20, 0x900); }, "section .data lies outside the file"},
      {"section outside the image", [](auto &B) { Put32(B, kData + 8, 0x3000); }, "section .data lies outside the image"},
      {"overlapping sections", [](auto &B) { Put32(B, kData + 8, 0x1800); }, "sections .data and .reloc overlap"},
      {"relocation outside the image", [](auto &B) { Put32(B, 0x800, 0x3FF8), Put16(B, 0x808, 0xA004); },
       "base relocation at RVA 0x00003FFC lies outside the image"},
      {"relocation of another type", [](auto &B) { Put16(B, 0x808, 0x3000); }, "base relocation type 3"},
      {"relocation block too long", [](auto &B) { Put32(B, 0x804, 0x100); }, "has a bad size"},
      {"relocation directory outside", [](auto &B) { Put32(B, kOptional + 112 + 40, 0x3FFC); },
       "base relocation directory lies outside the image"},
      {"relocations stripped", [](auto &B) { Put32(B, kOptional + 152, 0), Put32(B, kOptional + 156, 0), B[0x56] |= 1; },
       "no base relocations"},
      {"entry in data", [](auto &B) { Put32(B, kOptional + 16, 0x2000); }, "is not in an executable section"},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Bytes = TinyImage();
    C.spoil(Bytes);
    try {
      LoadedImage::FromBytes(Bytes, "broken.efi");
      ADD_FAILURE() << C.what << ": loaded";
    } catch (const ImageLoadError &E) {
      EXPECT_NE(std::string(E.what()).find(C.message), std::string::npos) << C.what << ": " << E.what();
      EXPECT_EQ(std::string(E.what()).rfind("broken.efi: ", 0), 0u) << E.what();
    }
  }
}

TEST(ImageLoader, FlushInTheImageIsCountedForTheRunningProcessor) {
  orvik::emu::Emulator Emu(orvik::emu::LoadDefaultPlatform());
  auto Image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto Flush = reinterpret_cast<Routine>(Image->AtRva(0x1020));
  EXPECT_EQ(Flush(), 7u);
  EXPECT_EQ(Emu.Cpus().CacheFlushCount(0), 1u);
  auto OnAp = reinterpret_cast<EFI_AP_PROCEDURE>(Image->AtRva(0x1020));
  ASSERT_EQ(Emu.Cpus().StartupThisAp(orvik::emu::Processors::Path::Smm, OnAp, 2, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Emu.Cpus().CacheFlushCount(2), 1u);
  EXPECT_EQ(Emu.Cpus().CacheFlushCount(), 2u);
}

TEST(ImageLoaderDeathTest, OtherFaultInTheImageEndsTheRunWithItsOffset) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto Image = LoadedImage::FromBytes(TinyImage(), "tiny.efi");
  auto Fault = reinterpret_cast<Routine>(Image->AtRva(0x1040));
  EXPECT_EXIT(Fault(), ::testing::ExitedWithCode(orvik::emu::kImageFaultExitStatus),
              "image tiny.efi faulted \\(SIGILL\\) at image offset 0x00001040");
}

TEST(ImageLoaderLinkMap, FindsPublicsVariablesAndFunctionsByTheirSourceNames) {
  auto Map = orvik::emu::LinkMap::FromText(
      " orvik-ras\n\n Timestamp is 6b2ac1a4 (Tue Dec 22 18:29:56 2026)\n\n"
      " Preferred load address is 0000000180000000\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000000       CopyMem                    0000000180001000     a.obj\n"
      " 0001:00000d60       ?CodecCompress@@YA_KPEBX_KPEAXPEA_K@Z 0000000180001d60     b.obj\n"
      " 0003:00005020       ?mPassState@@3PAGA         0000000180014020     c.obj\n");
  EXPECT_EQ(Map.TimeStamp(), 0x6b2ac1a4u);
  EXPECT_EQ(Map.PreferredBase(), kPreferredBase);
  EXPECT_EQ(Map.Find("CopyMem"), 0x180001000u);
  EXPECT_EQ(Map.Find("CodecCompress"), 0x180001d60u);
  EXPECT_EQ(Map.Find("mPassState"), 0x180014020u);
  EXPECT_EQ(Map.Find("mPass"), std::nullopt);
  EXPECT_EQ(Map.Nearest(0x180001d72), "?CodecCompress@@YA_KPEBX_KPEAXPEA_K@Z+0x12");
  EXPECT_EQ(Map.Nearest(0x180000fff), std::nullopt);
}

}  // namespace
