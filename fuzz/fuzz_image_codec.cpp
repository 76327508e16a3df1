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

constexpr uint32_t kMaxDecoded = 1u << 20;

struct Drivers {
  orvik::emu::Emulator *linked;
  orvik::emu::Emulator *image;  // the newer, so both drivers' pool calls reach its pool
  CompressFn compress;
  GetInfoFn getInfo;
  DecompressFn decompress;
};

template <class Fn>
Fn Find(const orvik::emu::LoadedImage &Image, const char *Name) {
  void *Address = Image.Symbol(Name);
  if (Address == nullptr) abort();
  return reinterpret_cast<Fn>(Address);
}

Drivers &Both() {
  static Drivers *D = [] {
    auto *LinkedSession = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    if (LinkedSession->Boot().entryStatus != EFI_SUCCESS) abort();
    orvik::emu::EmulatorOptions Options;
    Options.imagePath = ORVIK_EFI_IMAGE;
    auto *ImageSession = new orvik::session::Session(orvik::emu::LoadDefaultPlatform(), Options);
    if (ImageSession->Boot().entryStatus != EFI_SUCCESS || ImageSession->Emu().Image() == nullptr) abort();
    orvik::emu::Emulator *Linked = &LinkedSession->Emu(), *Image = &ImageSession->Emu();
    const orvik::emu::LoadedImage &I = *Image->Image();
    return new Drivers{Linked, Image, Find<CompressFn>(I, "CodecCompress"), Find<GetInfoFn>(I, "CodecGetInfo"),
                       Find<DecompressFn>(I, "CodecDecompress")};
  }();
  return *D;
}

void CompareCompress(const Drivers &D, const uint8_t *Data, size_t Size) {
  UINT64 Room = Size + Size / 8 + 64;
  UINT64 ImageRoom = Room;
  std::vector<uint8_t> Linked(Room, 0xCC), Image(Room, 0xCC);
  EFI_STATUS A = CodecCompress(Data, Size, Linked.data(), &Room);
  EFI_STATUS B = D.compress(Data, Size, Image.data(), &ImageRoom);
  if (A != B || Room != ImageRoom || Linked != Image) abort();
}

void CompareDecompress(const Drivers &D, const uint8_t *Data, size_t Size, UINT32 Version) {
  UINT32 DestA = 0, ScratchA = 0, DestB = 0, ScratchB = 0;
  EFI_STATUS A = CodecGetInfo(Data, static_cast<UINT32>(Size), &DestA, &ScratchA);
  EFI_STATUS B = D.getInfo(Data, static_cast<UINT32>(Size), &DestB, &ScratchB);
  if (A != B || DestA != DestB || ScratchA != ScratchB) abort();
  if (A != EFI_SUCCESS || DestA > kMaxDecoded || ScratchA > kMaxDecoded) return;
  std::vector<uint8_t> OutA(DestA + 1, 0xCC), OutB(DestA + 1, 0xCC);
  std::vector<uint8_t> ScratchBufA(ScratchA), ScratchBufB(ScratchA);
  A = CodecDecompress(Data, OutA.data(), ScratchBufA.data(), Version);
  B = D.decompress(Data, OutB.data(), ScratchBufB.data(), Version);
  if (A != B || OutA != OutB) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0 || Size > 0xFFFFFFFFull) return 0;
  Drivers &D = Both();
  const uint8_t Mode = Data[0];
  if ((Mode & 1) == 0) {
    CompareCompress(D, Data + 1, Size - 1);
  } else {
    CompareDecompress(D, Data + 1, Size - 1, (Mode & 2) ? COMPRESS_VERSION_CUSTOM : COMPRESS_VERSION_EFI);
  }
  return 0;
}
