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
  BitString &Put(uint32_t bits, uint32_t value) {
    for (uint32_t i = bits; i-- > 0;) {
      bits_.push_back(((value >> i) & 1) != 0);
    }
    return *this;
  }
  // A field written as a string of '0' and '1' (spaces ignored), as derived by hand.
  BitString &Put(const std::string &field) {
    for (char c : field) {
      if (c == '0' || c == '1') {
        bits_.push_back(c == '1');
      }
    }
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); i++) {
      if (bits_[i]) {
        out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      }
    }
    return out;
  }
  size_t Size() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
};

inline void PutLe32(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Header (compressed size = coded bytes, given uncompressed size) followed by the coded bytes.
inline std::vector<uint8_t> Stream(const std::vector<uint8_t> &coded, uint32_t originalSize) {
  std::vector<uint8_t> out;
  PutLe32(out, static_cast<uint32_t>(coded.size()));
  PutLe32(out, originalSize);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// A block header whose three sets are single codes: Items items of CSymbol, position PSymbol.
inline BitString &PutSingleCodeBlock(BitString &b, uint32_t items, uint32_t cSymbol, uint32_t positionBits = 4,
                                     uint32_t pSymbol = 0) {
  b.Put(16, items).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, cSymbol);
  return b.Put(positionBits, 0).Put(positionBits, pSymbol);
}

struct DecodeResult {
  EFI_STATUS Status;
  std::vector<uint8_t> Output;
};

// Decodes with every buffer exactly sized on the heap, so a sanitizer sees any stray access;
// the destination starts as Fill bytes.
inline DecodeResult Decode(const std::vector<uint8_t> &stream, uint32_t version, uint8_t fill = 0) {
  std::vector<uint8_t> source(stream);
  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  EFI_STATUS status = CodecGetInfo(source.data(), static_cast<uint32_t>(source.size()), &destinationSize, &scratchSize);
  if (EFI_ERROR(status)) {
    return {status, {}};
  }
  std::vector<uint8_t> destination(destinationSize, fill);
  std::vector<uint8_t> scratch(scratchSize);
  status = CodecDecompress(source.data(), destination.data(), scratch.data(), version);
  return {status, destination};
}

inline uint32_t ReadLe32(const std::vector<uint8_t> &data, size_t offset) {
  return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
         (static_cast<uint32_t>(data[offset + 3]) << 24);
}

inline std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// What the encoder writes for a block's bits: 7 zero bits push out the last partial byte,
// what stays pending is dropped, and a terminating zero byte counts as coded data.
inline std::vector<uint8_t> EncoderStream(BitString bits, uint32_t originalSize) {
  bits.Put(7, 0);
  std::vector<uint8_t> coded = bits.Bytes();
  coded.resize(bits.Size() / 8);
  coded.push_back(0);
  return Stream(coded, originalSize);
}

// Golden streams, derived by hand from the encoder's rules (field by field below).
struct Golden {
  const char *Name;
  std::vector<uint8_t> Input;
  std::vector<uint8_t> Stream;
};

inline std::vector<Golden> GoldenStreams() {
  std::vector<Golden> out;
  {
    // Empty block: no items, every set a single code of symbol 0.
    BitString b;
    PutSingleCodeBlock(b, 0, 0);
    out.push_back({"empty", {}, EncoderStream(b, 0)});
  }
  {
    // One literal: a single code, so the item itself takes no bits.
    BitString b;
    PutSingleCodeBlock(b, 1, 'A');
    out.push_back({"one byte", Bytes("A"), EncoderStream(b, 1)});
  }
  {
    // Three literals of frequency 1. Heap order a b c; a and c leave first (length 2), b
    // last (length 1); canonical codes: a 10, b 0, c 11. Character lengths: 97 zeros (extra
    // symbol 2), 2, 1, 2 -> extra frequencies 2:1 3:1 4:2, giving lengths 2:2 3:2 4:1 and
    // codes 2:10 3:11 4:0.
    BitString b;
    b.Put(16, 3);
    b.Put("00101 000 000 010 00 010 001");  // 5 extra lengths: 0 0 2 | no zeros | 2 1
    b.Put("001100100");                     // 100 character lengths
    b.Put("10 001001101 0 11 0");           // run of 97 (77 + 20), then 2 1 2
    b.Put("0000 0000");                     // no match: position set single code 0
    b.Put("10 0 11");                       // a b c
    out.push_back({"three literals", Bytes("abc"), EncoderStream(b, 3)});
  }
  {
    // A literal, then (lazy step: the match found at the next position is not longer) a
    // match of 3 at distance value 0. Codes: 'a' 0, length-3 symbol 256 1; extra symbols
    // 2 and 3 with frequency 2 each get codes 0 and 1.
    BitString b;
    b.Put(16, 2);
    b.Put("00100 000 000 001 00 001");     // 4 extra lengths: 0 0 1 | no zeros | 1
    b.Put("100000001");                    // 257 character lengths
    b.Put("0 001001101 1 0 010001010 1");  // run 97, 1, run 158 (138 + 20), 1
    b.Put("0000 0000");                    // both distances 0: single code 0
    b.Put("0 1");                          // 'a', match (distance takes no bits)
    out.push_back({"overlapping match", Bytes("aaaa"), EncoderStream(b, 4)});
  }
  {
    // 300 equal bytes: literal, match 256 (symbol 509), match 43 (symbol 296), both at
    // distance value 0. Heap order 120 296 509 gives lengths 120:2 296:1 509:2. Extra
    // frequencies 2:3 3:1 4:2 give lengths 2:1 3:2 4:2 and codes 2:0 3:10 4:11.
    BitString b;
    b.Put(16, 3);
    b.Put("00101 000 000 001 00 010 010");                  // 5 extra lengths: 0 0 1 | no zeros | 2 2
    b.Put("111111110");                                     // 510 character lengths
    b.Put("0 001100100 11 0 010011011 10 0 011000000 11");  // run 120, 2, 175, 1, 212, 2
    b.Put("0000 0000");
    b.Put("10 11 0");  // 'x', match 256, match 43
    out.push_back({"300 equal bytes", std::vector<uint8_t>(300, 'x'), EncoderStream(b, 300)});
  }
  return out;
}

}  // namespace codec_test
