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

// Decodes with every buffer exactly sized on the heap, so a sanitizer sees any stray access;
// the destination starts as Fill bytes.
inline DecodeResult Decode(const std::vector<uint8_t> &Stream, uint32_t Version, uint8_t Fill = 0) {
  std::vector<uint8_t> Source(Stream);
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  EFI_STATUS Status = CodecGetInfo(Source.data(), static_cast<uint32_t>(Source.size()),
                                   &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    return {Status, {}};
  }
  std::vector<uint8_t> Destination(DestinationSize, Fill);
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

// What the encoder writes for a block's bits: 7 zero bits push out the last partial byte,
// what stays pending is dropped, and a terminating zero byte counts as coded data.
inline std::vector<uint8_t> EncoderStream(BitString Bits, uint32_t OriginalSize) {
  Bits.Put(7, 0);
  std::vector<uint8_t> Coded = Bits.Bytes();
  Coded.resize(Bits.Size() / 8);
  Coded.push_back(0);
  return Stream(Coded, OriginalSize);
}

// Golden streams, derived by hand from the encoder's rules (field by field below).
struct Golden {
  const char *Name;
  std::vector<uint8_t> Input;
  std::vector<uint8_t> Stream;
};

inline std::vector<Golden> GoldenStreams() {
  std::vector<Golden> Out;
  {
    // Empty block: no items, every set a single code of symbol 0.
    BitString B;
    PutSingleCodeBlock(B, 0, 0);
    Out.push_back({"empty", {}, EncoderStream(B, 0)});
  }
  {
    // One literal: a single code, so the item itself takes no bits.
    BitString B;
    PutSingleCodeBlock(B, 1, 'A');
    Out.push_back({"one byte", Bytes("A"), EncoderStream(B, 1)});
  }
  {
    // Three literals of frequency 1. Heap order a b c; a and c leave first (length 2), b
    // last (length 1); canonical codes: a 10, b 0, c 11. Character lengths: 97 zeros (extra
    // symbol 2), 2, 1, 2 -> extra frequencies 2:1 3:1 4:2, giving lengths 2:2 3:2 4:1 and
    // codes 2:10 3:11 4:0.
    BitString B;
    B.Put(16, 3);
    B.Put("00101 000 000 010 00 010 001");   // 5 extra lengths: 0 0 2 | no zeros | 2 1
    B.Put("001100100");                       // 100 character lengths
    B.Put("10 001001101 0 11 0");             // run of 97 (77 + 20), then 2 1 2
    B.Put("0000 0000");                       // no match: position set single code 0
    B.Put("10 0 11");                         // a b c
    Out.push_back({"three literals", Bytes("abc"), EncoderStream(B, 3)});
  }
  {
    // A literal, then (lazy step: the match found at the next position is not longer) a
    // match of 3 at distance value 0. Codes: 'a' 0, length-3 symbol 256 1; extra symbols
    // 2 and 3 with frequency 2 each get codes 0 and 1.
    BitString B;
    B.Put(16, 2);
    B.Put("00100 000 000 001 00 001");       // 4 extra lengths: 0 0 1 | no zeros | 1
    B.Put("100000001");                       // 257 character lengths
    B.Put("0 001001101 1 0 010001010 1");     // run 97, 1, run 158 (138 + 20), 1
    B.Put("0000 0000");                       // both distances 0: single code 0
    B.Put("0 1");                             // 'a', match (distance takes no bits)
    Out.push_back({"overlapping match", Bytes("aaaa"), EncoderStream(B, 4)});
  }
  {
    // 300 equal bytes: literal, match 256 (symbol 509), match 43 (symbol 296), both at
    // distance value 0. Heap order 120 296 509 gives lengths 120:2 296:1 509:2. Extra
    // frequencies 2:3 3:1 4:2 give lengths 2:1 3:2 4:2 and codes 2:0 3:10 4:11.
    BitString B;
    B.Put(16, 3);
    B.Put("00101 000 000 001 00 010 010");    // 5 extra lengths: 0 0 1 | no zeros | 2 2
    B.Put("111111110");                       // 510 character lengths
    B.Put("0 001100100 11 0 010011011 10 0 011000000 11");  // run 120, 2, 175, 1, 212, 2
    B.Put("0000 0000");
    B.Put("10 11 0");                         // 'x', match 256, match 43
    Out.push_back({"300 equal bytes", std::vector<uint8_t>(300, 'x'), EncoderStream(B, 300)});
  }
  return Out;
}

}  // namespace codec_test
