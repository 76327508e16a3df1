// The firmware image against the linked driver: the same input gives the same encoded stream,
// and the same stream gives the same status and the same decoded bytes, from both codecs.
// The first byte picks the direction (bit 0) and the decoder version (bit 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/model/PlatformFile.h"

namespace {

using CompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT64, VOID *, UINT64 *);
using GetInfoFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT32, UINT32 *, UINT32 *);
using DecompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, VOID *, VOID *, UINT32);

constexpr uint32_t kMaxDecoded = 64u << 10;

struct Drivers {
  orvik::emu::Emulator *linked;
  orvik::emu::Emulator *image;  // the newer, so both drivers' pool calls reach its pool
  CompressFn compress;
  GetInfoFn getInfo;
  DecompressFn decompress;
};

template <class Fn>
Fn Find(const orvik::emu::LoadedImage &image, const char *name) {
  void *address = image.Symbol(name);
  if (address == nullptr) abort();
  return reinterpret_cast<Fn>(address);
}

Drivers &Both() {
  static Drivers *d = [] {
    // Held for the process's life, so the leak checker at exit sees them still reachable.
    static auto *linkedSession = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    if (linkedSession->Boot().entryStatus != EFI_SUCCESS) abort();
    orvik::emu::EmulatorOptions options;
    options.imagePath = ORVIK_EFI_IMAGE;
    static auto *imageSession = new orvik::session::Session(orvik::emu::LoadDefaultPlatform(), options);
    if (imageSession->Boot().entryStatus != EFI_SUCCESS || imageSession->Emu().Image() == nullptr) abort();
    orvik::emu::Emulator *linked = &linkedSession->Emu(), *image = &imageSession->Emu();
    const orvik::emu::LoadedImage &i = *image->Image();
    return new Drivers{linked, image, Find<CompressFn>(i, "CodecCompress"), Find<GetInfoFn>(i, "CodecGetInfo"),
                       Find<DecompressFn>(i, "CodecDecompress")};
  }();
  return *d;
}

void CompareCompress(const Drivers &d, const uint8_t *data, size_t size) {
  UINT64 room = size + size / 8 + 64;
  UINT64 imageRoom = room;
  std::vector<uint8_t> linked(room, 0xCC), image(room, 0xCC);
  EFI_STATUS a = CodecCompress(data, size, linked.data(), &room);
  EFI_STATUS b = d.compress(data, size, image.data(), &imageRoom);
  if (a != b || room != imageRoom || linked != image) abort();
}

void CompareDecompress(const Drivers &d, const uint8_t *data, size_t size, UINT32 version) {
  UINT32 destA = 0, scratchA = 0, destB = 0, scratchB = 0;
  EFI_STATUS a = CodecGetInfo(data, static_cast<UINT32>(size), &destA, &scratchA);
  EFI_STATUS b = d.getInfo(data, static_cast<UINT32>(size), &destB, &scratchB);
  if (a != b || destA != destB || scratchA != scratchB) abort();
  if (a != EFI_SUCCESS || destA > kMaxDecoded || scratchA > kMaxDecoded) return;
  std::vector<uint8_t> outA(destA + 1, 0xCC), outB(destA + 1, 0xCC);
  std::vector<uint8_t> scratchBufA(scratchA), scratchBufB(scratchA);
  a = CodecDecompress(data, outA.data(), scratchBufA.data(), version);
  b = d.decompress(data, outB.data(), scratchBufB.data(), version);
  if (a != b || outA != outB) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFull) return 0;
  Drivers &d = Both();
  const uint8_t mode = data[0];
  if ((mode & 1) == 0) {
    CompareCompress(d, data + 1, size - 1);
  } else {
    CompareDecompress(d, data + 1, size - 1, (mode & 2) ? COMPRESS_VERSION_CUSTOM : COMPRESS_VERSION_EFI);
  }
  return 0;
}
