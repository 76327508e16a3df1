// Hand-built streams of the compression format for the codec tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/codec/Codec.h"

namespace codec_test {

// Bits most significant first, packed into bytes; the last partial byte is padded with zeros.
class BitString {
 public:
  BitString &Put(uint32_t Bits, uint32_t Value) {
    for (uint32_t I = Bits; I-- > 0;) {
      bits_.push_back(((Value >> I) & 1) != 0);
    }
    return *this;
  }
  // A field written as a string of '0' and '1' (spaces ignored), as derived by hand.
  BitString &Put(const std::string &Field) {
    for (char C : Field) {
      if (C == '0' || C == '1') {
        bits_.push_back(C == '1');
      }
    }
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> Out((bits_.size() + 7) / 8, 0);
    for (size_t I = 0; I < bits_.size(); I++) {
      if (bits_[I]) {
        Out[I / 8] |= static_cast<uint8_t>(0x80 >> (I % 8));
      }
    }
    return Out;
  }
  size_t Size() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
};

inline void PutLe32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int I = 0; I < 4; I++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

// Header (compressed size = coded bytes, given uncompressed size) followed by the coded bytes.
inline std::vector<uint8_t> Stream(const std::vector<uint8_t> &Coded, uint32_t OriginalSize) {
  std::vector<uint8_t> Out;
  PutLe32(Out, static_cast<uint32_t>(Coded.size()));
  PutLe32(Out, OriginalSize);
  Out.insert(Out.end(), Coded.begin(), Coded.end());
  return Out;
}

// A block header whose three sets are single codes: Items items of CSymbol, position PSymbol.
inline BitString &PutSingleCodeBlock(BitString &B, uint32_t Items, uint32_t CSymbol,
                                     uint32_t PositionBits = 4, uint32_t PSymbol = 0) {
  B.Put(16, Items).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, CSymbol);
  return B.Put(PositionBits, 0).Put(PositionBits, PSymbol);
}

struct DecodeResult {
  EFI_STATUS Status;
  std::vector<uint8_t> Output;
};

// Decodes with every buffer exactly sized on the heap, so a sanitizer sees any stray access.
inline DecodeResult Decode(const std::vector<uint8_t> &Stream, uint32_t Version) {
  std::vector<uint8_t> Source(Stream);
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  EFI_STATUS Status = CodecGetInfo(Source.data(), static_cast<uint32_t>(Source.size()),
                                   &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    return {Status, {}};
  }
  std::vector<uint8_t> Destination(DestinationSize);
  std::vector<uint8_t> Scratch(ScratchSize);
  Status = CodecDecompress(Source.data(), Destination.data(), Scratch.data(), Version);
  return {Status, Destination};
}

inline uint32_t ReadLe32(const std::vector<uint8_t> &Data, size_t Offset) {
  return Data[Offset] | (Data[Offset + 1] << 8) | (Data[Offset + 2] << 16) |
         (static_cast<uint32_t>(Data[Offset + 3]) << 24);
}

inline std::vector<uint8_t> Bytes(const std::string &Text) {
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

}  // namespace codec_test
