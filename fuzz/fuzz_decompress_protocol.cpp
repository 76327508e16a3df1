// The decompression protocol on arbitrary streams with arbitrary room: the first input byte
// picks the destination and work-area sizes (exact, one short, larger, none), the rest is the
// source. Every buffer ends against a guard page. Room below what GetInfo reported must be
// refused with the destination untouched; the decoder never writes past the size it reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/persistence/DecompressProtocol.h"
#include "emulator/GuardedBuffer.h"

using orvik::emu::GuardedBuffer;

namespace {
constexpr uint8_t kFill = 0xD7;
constexpr uint32_t kMaxOutput = 16 * 1024;

bool AllFill(const uint8_t *Bytes, size_t From, size_t To) {
  for (size_t Index = From; Index < To; Index++) {
    if (Bytes[Index] != kFill) return false;
  }
  return true;
}

size_t Room(unsigned Choice, size_t Needed) {
  switch (Choice & 3) {
    case 0: return Needed;
    case 1: return Needed == 0 ? 0 : Needed - 1;
    case 2: return Needed + 13;
    default: return 0;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t Control = Data[0];
  GuardedBuffer Source(Size - 1);
  std::memcpy(Source.data(), Data + 1, Size - 1);
  EFI_DECOMPRESS_PROTOCOL *This = const_cast<EFI_DECOMPRESS_PROTOCOL *>(&mDecompressProtocol);

  UINT32 DestinationSize = 0, ScratchSize = 0;
  EFI_STATUS Info = This->GetInfo(This, Source.data(), static_cast<UINT32>(Source.size()), &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Info)) {
    // Without a valid header, Decompress must refuse as well.
    uint8_t Byte = 0;
    if (!EFI_ERROR(This->Decompress(This, Source.data(), static_cast<UINT32>(Source.size()), &Byte, 1, &Byte, 1))) {
      std::abort();
    }
    return 0;
  }
  if (DestinationSize > kMaxOutput) return 0;  // large claims only cost time

  const size_t DestinationRoom = Room(Control, DestinationSize);
  const size_t ScratchRoom = Room(Control >> 2, ScratchSize);
  GuardedBuffer Destination(DestinationRoom);
  GuardedBuffer Scratch(ScratchRoom);
  std::memset(Destination.data(), kFill, DestinationRoom);
  // A null pointer for an empty buffer would be refused for another reason; the guard page's
  // address stands in for an empty but real buffer.
  EFI_STATUS Status = This->Decompress(This, Source.data(), static_cast<UINT32>(Source.size()), Destination.data(),
                                       static_cast<UINT32>(DestinationRoom), Scratch.data(),
                                       static_cast<UINT32>(ScratchRoom));
  const bool Enough = DestinationRoom >= DestinationSize && ScratchRoom >= ScratchSize;
  if (!Enough) {
    if (Status != EFI_INVALID_PARAMETER || !AllFill(Destination.data(), 0, DestinationRoom)) std::abort();
    return 0;
  }
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) std::abort();
  if (!AllFill(Destination.data(), DestinationSize, DestinationRoom)) std::abort();
  return 0;
}
