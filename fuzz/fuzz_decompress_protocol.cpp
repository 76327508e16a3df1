// The decompression protocol on arbitrary streams with arbitrary room: the first input byte
// picks the destination and work-area sizes (exact, one short, larger, none), the rest is the
// source. Every buffer ends against a guard page. Room below what GetInfo reported must be
// refused with the destination untouched; the decoder never writes past the size it reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/persistence/DecompressProtocol.h"
#include "emulator/firmware/GuardedBuffer.h"

using orvik::emu::GuardedBuffer;

namespace {
constexpr uint8_t kFill = 0xD7;
constexpr uint32_t kMaxOutput = 16 * 1024;

bool AllFill(const uint8_t *bytes, size_t from, size_t to) {
  for (size_t index = from; index < to; index++) {
    if (bytes[index] != kFill) return false;
  }
  return true;
}

size_t Room(unsigned choice, size_t needed) {
  switch (choice & 3) {
    case 0: return needed;
    case 1: return needed == 0 ? 0 : needed - 1;
    case 2: return needed + 13;
    default: return 0;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  GuardedBuffer source(size - 1);
  std::memcpy(source.data(), data + 1, size - 1);
  EFI_DECOMPRESS_PROTOCOL *protocol = const_cast<EFI_DECOMPRESS_PROTOCOL *>(&mDecompressProtocol);

  UINT32 destinationSize = 0, scratchSize = 0;
  EFI_STATUS info =
      protocol->GetInfo(protocol, source.data(), static_cast<UINT32>(source.size()), &destinationSize, &scratchSize);
  if (EFI_ERROR(info)) {
    // Without a valid header, Decompress must refuse as well.
    uint8_t byte = 0;
    if (!EFI_ERROR(
            protocol->Decompress(protocol, source.data(), static_cast<UINT32>(source.size()), &byte, 1, &byte, 1))) {
      std::abort();
    }
    return 0;
  }
  if (destinationSize > kMaxOutput) return 0;  // large claims only cost time

  const size_t destinationRoom = Room(control, destinationSize);
  const size_t scratchRoom = Room(control >> 2, scratchSize);
  GuardedBuffer destination(destinationRoom);
  GuardedBuffer scratch(scratchRoom);
  std::memset(destination.data(), kFill, destinationRoom);
  // A null pointer for an empty buffer would be refused for another reason; the guard page's
  // address stands in for an empty but real buffer.
  EFI_STATUS status = protocol->Decompress(protocol, source.data(), static_cast<UINT32>(source.size()),
                                           destination.data(), static_cast<UINT32>(destinationRoom), scratch.data(),
                                           static_cast<UINT32>(scratchRoom));
  const bool enough = destinationRoom >= destinationSize && scratchRoom >= scratchSize;
  if (!enough) {
    if (status != EFI_INVALID_PARAMETER || !AllFill(destination.data(), 0, destinationRoom)) std::abort();
    return 0;
  }
  if (status != EFI_SUCCESS && status != EFI_INVALID_PARAMETER) std::abort();
  if (!AllFill(destination.data(), destinationSize, destinationRoom)) std::abort();
  return 0;
}
