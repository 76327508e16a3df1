// Codec speed and ratio on real and synthetic inputs beside zlib (levels 1, 6, 9), libdeflate,
// zstd, LZ4 and memcpy, and the S3-entry refresh beside zlib inflating and deflating the same
// saved configuration. Every case runs all its contenders interleaved, repetition by repetition
// (bench/Interleaved.h); each figure is a median over the repetitions, each "x" the median of
// the per-repetition ratios.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BaselineDecoder.h"
#include "bench/BaselineEncoder.h"
#include "bench/BenchResults.h"
#include "bench/Interleaved.h"
#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/model/PlatformFile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using orvik::bench::Contender;
using orvik::bench::Interleaved;

// The revision whose encoder bench/BaselineEncoder.h keeps.
constexpr const char *kBaselineRevision = "3e54401";
// The revision whose decoder bench/BaselineDecoder.h keeps.
constexpr const char *kBaselineDecoderRevision = "d4b77dc";

// The encoder's work arrays come from the SMRAM pool of a booted default platform, whose
// stored saved configuration is the first input and whose S3 entry is timed.
orvik::emu::Emulator &Platform() {
  // Booted on the first call and shared by every later one. The object is never deleted, so memory
  // handed out from its pool stays valid until the process ends.
  static orvik::emu::Emulator *emu = [] {
    // Guard pages cost an mprotect per allocation and release: the pool is timed as firmware's.
    orvik::emu::EmulatorOptions options;
    options.guardPages = false;
    auto *e = new orvik::emu::Emulator(orvik::emu::LoadDefaultPlatform(), options);
    // No case can run without the pool, so a failed boot ends the bench instead of skipping an
    // input.
    if (e->Boot() != EFI_SUCCESS) {
      std::fprintf(stderr, "the default platform did not boot\n");
      std::exit(1);
    }
    return e;
  }();
  return *emu;
}

Bytes SavedConfigImage() {
  Bytes block;
  // The block is read from the platform's variables anew on each call, so the caller owns its
  // copy.
  if (orvik::emu::ReadSavedMemConfig(Platform().Variables(), block) != EFI_SUCCESS) {
    std::fprintf(stderr, "the default platform has no saved configuration image\n");
    std::exit(1);
  }
  return block;
}

// Standard output of a shell command (empty when it fails).
Bytes CommandOutput(const std::string &command) {
  Bytes out;
  // Error output is discarded so that a missing directory or program does not clutter the bench's
  // own messages. The redirection binds to the last command of a chain.
  FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.insert(out.end(), buffer, buffer + n);
  // A non-zero exit status throws away whatever was read, so a half-written tar is never measured
  // as if it were the corpus. The callers take an empty result to mean that the input is not
  // available.
  return pclose(p) == 0 ? out : Bytes();
}

// A tar with fixed names, owners and times, so that a tree gives the same bytes every run.
std::string Tar(const std::string &directory, const std::string &members) {
  // The directory is quoted but the members are not: callers pass several names, globs and command
  // substitutions that the shell has to expand. Sorting by name removes the dependence on
  // directory order, which would otherwise change the bytes and the ratio.
  return "tar -cf - --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --exclude=corpus --exclude='*.png' -C '" +
         directory + "' " + members;
}

// The repository's own sources and docs, as they are at bench time.
Bytes SourcesTar() {
  return CommandOutput(
      Tar(ORVIK_SOURCE_DIR, "README.md CMakeLists.txt docs driver emulator tools tests fuzz bench cmake platforms"));
}

Bytes ToolExecutable() {
  // A file that cannot be opened gives an empty vector, which main lists as not measured.
  std::ifstream f(ORVIK_TOOL_PATH, std::ios::binary);
  // The streambuf iterators copy every byte, where formatted input would skip whitespace.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The C library's and the kernel's headers, when the system has them.
Bytes SystemHeadersTar() {
  // The cd comes first because the ls substitutions are expanded by the shell in its current
  // directory, before tar applies its own. The inner ls errors are hidden, so an architecture
  // directory that does not exist simply adds no name.
  return CommandOutput("cd /usr/include && " +
                       Tar(".", "$(ls *.h) $(ls -d x86_64-linux-gnu linux asm-generic 2>/dev/null)"));
}

// At most 16 MiB of a command's output, so that every corpus costs the bench about the same.
constexpr size_t kCorpusCap = size_t(16) << 20;
Bytes Capped(Bytes b) {
  // Only ever shortens: growing a small corpus to the cap would pad it with zeros and inflate its
  // ratio.
  if (b.size() > kCorpusCap) b.resize(kCorpusCap);
  return b;
}

// Text: the system's package documentation, its files that are not compressed already.
Bytes DocTar() {
  return Capped(CommandOutput("tar -cf - --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --exclude='*.gz' "
                              "--exclude='*.xz' --exclude='*.bz2' --exclude='*.png' --exclude='*.jpg' "
                              "--exclude='*.pdf' -C /usr/share doc"));
}

// A large executable: the C++ compiler proper that builds this tree.
Bytes CompilerExecutable() {
  // g++ prints the path followed by a newline, which has to go before the path can be opened.
  Bytes path = CommandOutput("g++ -print-prog-name=cc1plus");
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  // An empty path means there is no usable g++. When g++ prints a bare name because it does not
  // know the program, the open below normally fails and the result is empty as well.
  if (path.empty()) return {};
  std::ifstream f(std::string(path.begin(), path.end()), std::ios::binary);
  return Capped(Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
}

// Source: the scripting language's standard library as installed, without compiled files.
Bytes ScriptLibraryTar() {
  return Capped(CommandOutput("cd /usr/lib && tar -cf - --sort=name --owner=0 --group=0 --numeric-owner "
                              "--mtime=@0 --exclude=__pycache__ --exclude='*.so' --exclude=site-packages "
                              "--exclude=dist-packages $(ls -d python3.* | sort | tail -1)"));
}

// JSON lines as an error log collector writes them: Size bytes, the same every run.
Bytes JsonErrorLog(size_t size) {
  // "corrected" stands three times among the five entries, so about 60 % of the records carry it.
  static const char *kinds[] = {"corrected", "corrected", "corrected", "uncorrected-recoverable", "patrol-scrub"};
  static const char *messages[] = {"single-bit error corrected by ECC", "row hammer threshold reached",
                                   "correctable error threshold exceeded; page retired",
                                   "patrol scrub found a corrected error", "rank spared after repeated errors"};
  // The fixed seed makes the log reproducible, so figures from different runs can be compared.
  std::mt19937 gen(23);
  Bytes out;
  // The loop stops at the first line that reaches size, so it passes it by less than one line
  // buffer; the extra 512 bytes avoid a reallocation at the end.
  out.reserve(size + 512);
  char line[512];
  uint64_t ms = 1798400000000ull;
  for (uint32_t index = 0; out.size() < size; index++) {
    // Time never runs backwards and advances by less than two seconds a record, so neighbouring
    // lines share most of their digits, as in a real log.
    ms += gen() % 2000;
    unsigned socket = gen() % 4, channel = gen() % 8, dimm = gen() % 3, rank = gen() % 2;
    int n = std::snprintf(
        line, sizeof line,
        "{\"seq\":%u,\"time_ms\":%llu,\"host\":\"node-%02u\",\"severity\":\"%s\",\"socket\":%u,\"channel\":%u,"
        "\"dimm\":%u,\"rank\":%u,\"bank\":%u,\"row\":\"0x%05x\",\"column\":\"0x%03x\",\"address\":\"0x%010llx\","
        "\"syndrome\":\"0x%04x\",\"count\":%u,\"message\":\"%s\"}\n",
        index, static_cast<unsigned long long>(ms), gen() % 16, kinds[gen() % 5], socket, channel, dimm, rank,
        gen() % 16, gen() % 0x20000, gen() % 0x400,
        static_cast<unsigned long long>((uint64_t(gen()) << 8 | (gen() & 0xC0)) & 0x3FFFFFFFC0ull), gen() % 0x10000,
        1 + gen() % 50, messages[gen() % 5]);
    out.insert(out.end(), line, line + n);
  }
  // Cuts to the exact size, usually in the middle of the last line. The size sweep counts on
  // exactly size bytes.
  out.resize(size);
  return out;
}
Bytes JsonLog() { return JsonErrorLog(kCorpusCap); }

Bytes RandomBytes() {
  // Random bytes hold next to nothing to match, so this input shows how the codecs deal with data
  // they cannot shrink.
  std::mt19937 gen(9);
  Bytes out(1u << 20);
  for (auto &b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// 1.25 MiB in runs of text, structured records, random bytes and zeros, interleaved.
Bytes MixedCorpus() {
  static const char words[] = "memory controller channel rank device error threshold overflow scrub patrol spare "
                              "address decode interleave socket node dimm row column bank group ";
  std::mt19937 gen(5);
  Bytes out;
  uint32_t record = 0;
  // The limit is tested between runs only, so the result is somewhat longer than 1.25 MiB: the
  // last run, up to 16383 bytes, is always finished.
  while (out.size() < (1u << 20) + (1u << 18)) {
    // One kind is kept for the whole run of 2048 to 16383 bytes, so the statistics of the data
    // change abruptly from run to run and the encoder has to adapt.
    size_t kind = gen() % 4;
    size_t run = 2048 + gen() % 14336;
    size_t end = out.size() + run;
    while (out.size() < end) {
      switch (kind) {
        case 0: {
          // A piece is 3 to 18 bytes long and starts at most at sizeof(words) - 21, so it ends at
          // sizeof(words) - 3 at the latest and never takes in the terminating zero.
          size_t start = gen() % (sizeof(words) - 20);
          out.insert(out.end(), words + start, words + start + 3 + gen() % 16);
          break;
        }
        case 1: {  // a 46-byte record with a counter, a few flags and zero padding
          uint8_t r[46] = {};
          // The counter outlives the runs, so records in separate runs still differ in it while
          // the rest is largely the same.
          std::memcpy(r, &record, 4);
          r[6] = static_cast<uint8_t>(record % 3);
          r[9] = static_cast<uint8_t>(gen() & 0x0F);
          record++;
          out.insert(out.end(), r, r + sizeof r);
          break;
        }
        case 2: out.push_back(static_cast<uint8_t>(gen())); break;
        default: out.push_back(0);
      }
    }
  }
  return out;
}

// 384 KiB of log lines whose repeats are always near: every match is found inside the last
// few kilobytes, so the encoder's window slides across the whole input.
Bytes SlidingLog() {
  std::mt19937 gen(17);
  Bytes out;
  char line[160];
  // The rising index makes each line unique, so matches break off at the changing digits and no
  // line repeats as a whole.
  for (uint32_t index = 0; out.size() < 384u * 1024; index++) {
    int n = std::snprintf(line, sizeof line, "t=%08u node %u channel %u rank %u corrected %u addr %#010x\n", index,
                          gen() % 8, gen() % 4, gen() % 8, gen() % 1000, static_cast<unsigned>(gen()));
    out.insert(out.end(), line, line + n);
  }
  return out;
}

// Goal: the decoder's goal against libdeflate (any of the four kinds) and the encoder's
// against zlib -6 (text, JSON, source), or the goals of the earlier inputs.
enum class Goal { kEarlier, kDecoder, kDecoderAndEncoder };

// An input carries its maker rather than its bytes, so main builds one corpus at a time and frees
// it before the next. An empty result from make means unavailable, not an empty test case.
struct Input {
  const char *name;
  const char *what;
  bool real;
  Bytes (*make)();
  Goal goal = Goal::kEarlier;
};
// The names are also the keys of --inputs, and MeasureInput compares against "saved-config" and
// "random" to choose targets, so renaming an entry changes more than the table.
const Input kInputs[] = {
    {"saved-config", "the default platform's saved memory configuration", true, SavedConfigImage},
    {"sources-tar", "tar of this repository's sources and docs (text; the screenshot left out), made at bench time",
     true, SourcesTar},
    {"tool-binary", "the orvik-ras executable of this build", true, ToolExecutable},
    {"c-headers-tar", "tar of /usr/include/*.h, x86_64-linux-gnu/, linux/, asm-generic/", true, SystemHeadersTar},
    {"doc-tar", "text: the first 16 MiB of a tar of /usr/share/doc, compressed files left out", true, DocTar,
     Goal::kDecoderAndEncoder},
    {"compiler-binary", "a large executable: the first 16 MiB of g++'s cc1plus", true, CompilerExecutable,
     Goal::kDecoder},
    {"json-log", "16 MiB of JSON-lines memory error logs, generated the same every run", false, JsonLog,
     Goal::kDecoderAndEncoder},
    {"script-lib-tar", "source: the first 16 MiB of a tar of /usr/lib/python3.* without compiled files", true,
     ScriptLibraryTar, Goal::kDecoderAndEncoder},
    {"random", "1 MiB of pseudo-random bytes", false, RandomBytes},
    {"mixed", "1.25 MiB of text, records, random bytes and zeros in runs", false, MixedCorpus},
    {"sliding", "384 KiB of log lines, repeats always near", false, SlidingLog},
};

// One codec: compress into Out (room for the worst case), returning the stream size or 0;
// decompress a stream of its own into Out (the original size).
class Codec {
 public:
  virtual ~Codec() = default;
  virtual const char *Name() const = 0;
  // The size of out is the capacity; implementations leave it alone and return the bytes used, so
  // the caller does the trimming.
  virtual size_t Compress(const Bytes &in, Bytes &out) = 0;
  // A true result does not prove that the bytes are right or that out was filled, so MeasureInput
  // compares them with the input as well.
  virtual bool Decompress(const Bytes &stream, Bytes &out) = 0;
};

class Orvik : public Codec {
 public:
  const char *Name() const override { return "orvik"; }
  size_t Compress(const Bytes &in, Bytes &out) override {
    // The encoder takes the capacity in room and leaves the stream's size in it, so it has to be
    // set again before every call.
    UINT64 room = out.size();
    return CodecCompress(in.data(), in.size(), out.data(), &room) == EFI_SUCCESS ? room : 0;
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    // The decoder is passed neither the stream's length nor the output's, so out must already have
    // the original size, and the stream must be a complete one.
    return CodecDecompress(stream.data(), out.data(), scratch_.data(), COMPRESS_VERSION_EFI) == EFI_SUCCESS;
  }

 private:
  // Allocated once per object, so the timed calls do not include an allocation.
  Bytes scratch_ = Bytes(DECODER_SCRATCH_SIZE);
};

// Raw deflate streams (no zlib header or checksum), the stream state reused from call to call.
class Zlib : public Codec {
 public:
  explicit Zlib(int level) : level_(level), name_("zlib-" + std::to_string(level)) {
    // Negative window bits select raw deflate with a 32 KiB window, and the inflater must be set
    // up the same way to read it. This leaves checksums out of zlib's time.
    deflateInit2(&deflate_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&inflate_, -15);
  }
  ~Zlib() override {
    deflateEnd(&deflate_);
    inflateEnd(&inflate_);
  }
  const char *Name() const override { return name_.c_str(); }
  size_t Compress(const Bytes &in, Bytes &out) override {
    // A reset keeps the allocated state and only starts a new stream, so the timing holds no setup
    // cost; without it, a second call would go on from a finished stream.
    deflateReset(&deflate_);
    deflate_.next_in = const_cast<Bytef *>(in.data());
    // The whole input goes in as one piece, so its size must fit zlib's 32-bit uInt.
    deflate_.avail_in = static_cast<uInt>(in.size());
    deflate_.next_out = out.data();
    deflate_.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END means that everything was consumed and flushed. Any other result, such as too
    // little room, becomes 0, the failure value of Codec.
    return deflate(&deflate_, Z_FINISH) == Z_STREAM_END ? deflate_.total_out : 0;
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    inflateReset(&inflate_);
    inflate_.next_in = const_cast<Bytef *>(stream.data());
    inflate_.avail_in = static_cast<uInt>(stream.size());
    inflate_.next_out = out.data();
    inflate_.avail_out = static_cast<uInt>(out.size());
    // The output is exactly as large as the original, so a stream that would decode to more never
    // reaches its end here and counts as failed.
    return inflate(&inflate_, Z_FINISH) == Z_STREAM_END;
  }

 private:
  int level_;
  // Name() returns a pointer into this string, so it has to live as long as the codec.
  std::string name_;
  // Zeroed before the init calls because zlib reads the allocator fields there, and null selects
  // its default allocator.
  z_stream deflate_{};
  z_stream inflate_{};
};

class Libdeflate : public Codec {
 public:
  Libdeflate() : compressor_(libdeflate_alloc_compressor(6)), decompressor_(libdeflate_alloc_decompressor()) {}
  ~Libdeflate() override {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_decompressor(decompressor_);
  }
  const char *Name() const override { return "libdeflate-6"; }
  size_t Compress(const Bytes &in, Bytes &out) override {
    // libdeflate returns 0 when the result does not fit, which already is the failure value of
    // Codec.
    return libdeflate_deflate_compress(compressor_, in.data(), in.size(), out.data(), out.size());
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    // With a null pointer for the actual size, libdeflate demands that the stream fill out
    // exactly; a shorter result is an error too.
    return libdeflate_deflate_decompress(decompressor_, stream.data(), stream.size(), out.data(), out.size(),
                                         nullptr) == LIBDEFLATE_SUCCESS;
  }

 private:
  libdeflate_compressor *compressor_;
  libdeflate_decompressor *decompressor_;
};

class Zstd : public Codec {
 public:
  ~Zstd() override {
    ZSTD_freeCCtx(c_);
    ZSTD_freeDCtx(d_);
  }
  const char *Name() const override { return "zstd-3"; }
  size_t Compress(const Bytes &in, Bytes &out) override {
    size_t size = ZSTD_compressCCtx(c_, out.data(), out.size(), in.data(), in.size(), 3);
    // zstd reports errors as very large sizes, which would pass for a stream length if they were
    // not mapped to 0.
    return ZSTD_isError(size) ? 0 : size;
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    return !ZSTD_isError(ZSTD_decompressDCtx(d_, out.data(), out.size(), stream.data(), stream.size()));
  }

 private:
  // The contexts are created once and reused, so their allocation stays out of the timed calls.
  ZSTD_CCtx *c_ = ZSTD_createCCtx();
  ZSTD_DCtx *d_ = ZSTD_createDCtx();
};

class Lz4 : public Codec {
 public:
  const char *Name() const override { return "lz4"; }
  size_t Compress(const Bytes &in, Bytes &out) override {
    int size = LZ4_compress_default(reinterpret_cast<const char *>(in.data()), reinterpret_cast<char *>(out.data()),
                                    static_cast<int>(in.size()), static_cast<int>(out.size()));
    // LZ4 works with int sizes and returns 0 on failure, so both lengths must stay below 2 GiB.
    return size > 0 ? size_t(size) : 0;
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    // A negative value is an error; otherwise it is the number of bytes written, which may be less
    // than out holds.
    return LZ4_decompress_safe(reinterpret_cast<const char *>(stream.data()), reinterpret_cast<char *>(out.data()),
                               static_cast<int>(stream.size()), static_cast<int>(out.size())) >= 0;
  }
};

// A plain copy with ratio 1, put through the same harness to show how close a codec comes to the
// speed of moving the bytes.
class Memcpy : public Codec {
 public:
  const char *Name() const override { return "memcpy"; }
  size_t Compress(const Bytes &in, Bytes &out) override {
    std::memcpy(out.data(), in.data(), in.size());
    return in.size();
  }
  bool Decompress(const Bytes &stream, Bytes &out) override {
    std::memcpy(out.data(), stream.data(), stream.size());
    return true;
  }
};

std::vector<std::unique_ptr<Codec>> AllCodecs() {
  std::vector<std::unique_ptr<Codec>> c;
  // Orvik must stay first: MeasureInput takes element 0 as the driver's stream for both baseline
  // checks.
  c.push_back(std::make_unique<Orvik>());
  for (int level : {1, 6, 9}) c.push_back(std::make_unique<Zlib>(level));
  c.push_back(std::make_unique<Libdeflate>());
  c.push_back(std::make_unique<Zstd>());
  c.push_back(std::make_unique<Lz4>());
  c.push_back(std::make_unique<Memcpy>());
  return c;
}

// A quarter more than the input plus 64 KiB covers data that grows under compression, and the
// fixed part covers tiny inputs. For 1 MiB that is 1048576 + 262144 + 65536 = 1376256 bytes.
size_t Room(const Bytes &in) { return in.size() + in.size() / 4 + 65536; }

struct Prepared {
  // Borrowed from the list that main owns. The timed compressor writes to work and not to stream,
  // so the stream the decompressor reads stays as it was checked.
  Codec *codec;
  Bytes stream, out, work;
};

// One input: every codec's compression and decompression, interleaved. Returns false when a
// codec fails or a round trip differs.
bool MeasureInput(const Input &i, const Bytes &in, std::vector<std::unique_ptr<Codec>> &codecs,
                  const orvik::bench::InterleavedSettings &settings, orvik::bench::Section &s,
                  std::vector<std::string> &targets) {
  std::vector<Prepared> p;
  for (auto &c : codecs) {
    Prepared x{c.get(), Bytes(Room(in)), Bytes(in.size()), Bytes(Room(in))};
    // The stream is passed at full room and then cut to the returned size, so a failed compression
    // shows up as an empty stream on the next line.
    x.stream.resize(c->Compress(in, x.stream));
    // Each codec is proven on this input before anything is timed, because a speed for wrong
    // output would mean nothing.
    if (x.stream.empty() || !c->Decompress(x.stream, x.out) || x.out != in) {
      std::fprintf(stderr, "%s: %s round trip failed\n", i.name, c->Name());
      return false;
    }
    p.push_back(std::move(x));
  }
  // The encoder of revision 3e54401 must write the same bytes; it is timed beside the driver's.
  Bytes before(Room(in));
  // Capacity on the way in, stream size on the way out; the ratio in the baseline row uses it
  // afterwards.
  UINT64 beforeSize = before.size();
  if (baseline_encoder::CodecCompress(in.data(), in.size(), before.data(), &beforeSize) != EFI_SUCCESS ||
      Bytes(before.begin(), before.begin() + long(beforeSize)) != p[0].stream) {
    std::fprintf(stderr, "%s: the encoder's output differs from revision %s's\n", i.name, kBaselineRevision);
    return false;
  }
  // The decoder of revision d4b77dc reads the driver's stream; it is timed beside the driver's.
  Bytes beforeOut(in.size()), beforeScratch(DECODER_SCRATCH_SIZE);
  // The baseline decoder gets a scratch buffer of its own, so it shares no working memory with the
  // driver's codec object.
  if (baseline_decoder::CodecDecompress(p[0].stream.data(), beforeOut.data(), beforeScratch.data(),
                                        COMPRESS_VERSION_EFI) != EFI_SUCCESS ||
      beforeOut != in) {
    std::fprintf(stderr, "%s: the decoder of revision %s does not read the stream back\n", i.name,
                 kBaselineDecoderRevision);
    return false;
  }
  std::vector<Contender> contenders;
  // The contenders keep references to p, its elements and the buffers above. From here on p must
  // not grow, since a reallocation would leave those references dangling.
  contenders.push_back({"d:before", [&p, &beforeOut, &beforeScratch] {
                          benchmark::DoNotOptimize(baseline_decoder::CodecDecompress(
                              p[0].stream.data(), beforeOut.data(), beforeScratch.data(), COMPRESS_VERSION_EFI));
                          // Makes the compiler assume that the output buffer is read, so the
                          // stores into it cannot be left out.
                          benchmark::ClobberMemory();
                        }});
  contenders.push_back({"c:before", [&in, &before] {
                          // A fresh capacity for each call, since the encoder overwrites it. Using
                          // beforeSize would shrink the room to the last stream's size.
                          UINT64 size = before.size();
                          benchmark::DoNotOptimize(
                              baseline_encoder::CodecCompress(in.data(), in.size(), before.data(), &size));
                          benchmark::ClobberMemory();
                        }});
  for (auto &x : p) {
    // The prefixes c: and d: keep the two directions of a codec apart, since every lookup of a
    // median goes by this name.
    contenders.push_back({std::string("c:") + x.codec->Name(), [&x, &in] {
                            benchmark::DoNotOptimize(x.codec->Compress(in, x.work));
                            benchmark::ClobberMemory();
                          }});
    contenders.push_back({std::string("d:") + x.codec->Name(), [&x] {
                            benchmark::DoNotOptimize(x.codec->Decompress(x.stream, x.out));
                            benchmark::ClobberMemory();
                          }});
  }
  Interleaved run(std::move(contenders), settings.repetitions, settings.minSeconds);
  for (auto &x : p) {
    std::string n = x.codec->Name();
    double mb = double(in.size()) / 1e6;
    // Speeds in both directions are counted in original bytes, so a better ratio does not by
    // itself raise the decompress figure. The orvik row compares the codec with itself.
    s.Linef("| %s | %zu | %s | %.2f | %.1f | %.1f | %.2f | %.2f |", i.name, in.size(), n.c_str(),
            double(in.size()) / double(x.stream.size()), mb / run.MedianSeconds("c:" + n),
            mb / run.MedianSeconds("d:" + n), run.MedianSpeedup("c:orvik", "c:" + n),
            run.MedianSpeedup("d:orvik", "d:" + n));
  }
  // This baseline has an encoder only, so the decompress columns stay blank; the next row is its
  // counterpart with the compress columns blank.
  s.Linef("| %s | %zu | orvik-%s | %.2f | %.1f | | %.2f | |", i.name, in.size(), kBaselineRevision,
          double(in.size()) / double(beforeSize), double(in.size()) / 1e6 / run.MedianSeconds("c:before"),
          run.MedianSpeedup("c:orvik", "c:before"));
  double decoder = run.MedianSpeedup("d:orvik", "d:before");
  s.Linef("| %s | %zu | orvik-%s | %.2f | | %.1f | | %.2f |", i.name, in.size(), kBaselineDecoderRevision,
          double(in.size()) / double(p[0].stream.size()), double(in.size()) / 1e6 / run.MedianSeconds("d:before"),
          decoder);
  // The earlier speed targets are on the real files; the saved configuration, mostly runs, has none.
  const bool realFile = i.goal == Goal::kEarlier && i.real && i.name != std::string("saved-config");
  double inflate = run.MedianSpeedupOverFastest("d:orvik", {"d:zlib-1", "d:zlib-6", "d:zlib-9"});
  double encoder = run.MedianSpeedup("c:orvik", "c:before");
  double libdeflate = run.MedianSpeedup("d:orvik", "d:libdeflate-6");
  double zlib6 = run.MedianSpeedup("c:orvik", "c:zlib-6");
  // Returns a format string, not finished text, which is why the goal is passed again as its
  // argument. A ratio of 0.80 against 0.75 becomes " (>= 0.75: met)".
  auto judged = [](double x, double goal) { return x >= goal ? " (>= %.2f: met)" : " (>= %.2f: NOT met)"; };
  // They start out empty, so an input without such a goal prints its ratio with no verdict after
  // it.
  char decoderGoal[64] = "", encoderGoal[64] = "";
  if (i.goal != Goal::kEarlier) std::snprintf(decoderGoal, sizeof decoderGoal, judged(libdeflate, 1.0), 1.0);
  if (i.goal == Goal::kDecoderAndEncoder) std::snprintf(encoderGoal, sizeof encoderGoal, judged(zlib6, 0.75), 0.75);
  char line[640];
  std::snprintf(
      line, sizeof line,
      "- %s: decompress %.2fx the fastest zlib inflate%s, %.2fx libdeflate%s, %.2fx the decoder of %s%s, %.0f MB/s; "
      "compress %.2fx zlib-6%s, %.2fx the encoder of %s%s, %.1f MB/s",
      i.name, inflate, realFile ? (inflate >= 1.5 ? " (>= 1.5: met)" : " (>= 1.5: NOT met)") : "", libdeflate,
      decoderGoal, decoder, kBaselineDecoderRevision,
      i.name == std::string("random") ? (decoder >= 2 ? " (>= 2: met)" : " (>= 2: NOT met)") : "",
      double(in.size()) / 1e6 / run.MedianSeconds("d:orvik"), zlib6, encoderGoal, encoder, kBaselineRevision,
      realFile ? (encoder >= 1.3 ? " (>= 1.3: met)" : " (>= 1.3: NOT met)") : "",
      double(in.size()) / 1e6 / run.MedianSeconds("c:orvik"));
  // Collected instead of printed at once, because a line of text between the rows would break the
  // Markdown table.
  targets.push_back(line);
  return true;
}

// The S3-entry refresh (decode, update, re-encode of the saved configuration, variable writes
// included) against zlib-6 inflating and deflating the same bytes.
std::string MeasureS3(const orvik::bench::InterleavedSettings &settings) {
  Bytes block = SavedConfigImage();
  Zlib z(6);
  Bytes stream(Room(block)), out(block.size());
  // The zlib stream is prepared before the timing and only read in it, so each repetition inflates
  // the same bytes.
  stream.resize(z.Compress(block, stream));
  Bytes work(Room(block));
  bool ok = true;
  // The call stands before && ok so that it still runs after a failure, and one failure in any
  // repetition keeps ok false.
  Interleaved run({{"s3", [&] { ok = Platform().EnterSleepState(SxS3) == EFI_SUCCESS && ok; }},
                   {"zlib",
                    [&] {
                      // Inflating fills out and deflating reads it, the same decode and encode
                      // sequence as the refresh, but without its update and variable writes.
                      ok = z.Decompress(stream, out) && ok;
                      benchmark::DoNotOptimize(z.Compress(out, work));
                    }}},
                  settings.repetitions, settings.minSeconds);
  char line[512];
  // The speedup is zlib's time over the S3 entry's, so its inverse is the cost in multiples of
  // zlib. Here smaller is better: an entry of 300 us against 250 us gives 1.2, which meets the 1.5
  // limit.
  double x = 1.0 / run.MedianSpeedup("s3", "zlib");
  std::snprintf(line, sizeof line,
                "- S3 entry refresh: %.0f us, %.2fx the time of zlib-6 inflate plus deflate of the same %zu bytes "
                "(%.0f us)%s%s",
                run.MedianSeconds("s3") * 1e6, x, block.size(), run.MedianSeconds("zlib") * 1e6,
                x <= 1.5 ? " (<= 1.5: met)" : " (<= 1.5: NOT met)", ok ? "" : "; S3 ENTRY OR ZLIB FAILED");
  return line;
}

// Inputs of one kind at any size, for the decoder's speed per byte as streams grow.
Bytes PeriodTwo(size_t n) {
  Bytes b(n);
  // The shortest period that is not a run of one byte: its matches overlap their own output at
  // distance 2, and a fill with one byte value cannot produce them.
  for (size_t i = 0; i < n; i++) b[i] = i % 2 ? 'b' : 'a';
  return b;
}
Bytes Zeros(size_t n) { return Bytes(n); }
Bytes RepeatedBlock(size_t n) {
  std::mt19937 gen(31);
  // The block itself is random, so nearly everything after the first 4096 bytes can only be
  // matched at a multiple of that distance.
  Bytes block(4096), b(n);
  for (auto &x : block) x = static_cast<uint8_t>(gen());
  for (size_t i = 0; i < n; i++) b[i] = block[i % block.size()];
  return b;
}
Bytes RandomRuns(size_t n) {
  std::mt19937 gen(37);
  Bytes b(n);
  for (size_t i = 0; i < n;) {
    // Runs of 1 to 300 bytes go past the 257 limit of RunLengths, so some of them are split into
    // two pieces.
    size_t run = 1 + gen() % 300;
    uint8_t v = static_cast<uint8_t>(gen());
    // The second condition cuts the last run at n, which keeps the buffer from being overrun.
    for (size_t k = 0; k < run && i < n; k++) b[i++] = v;
  }
  return b;
}

// The size of one core's second-level cache, 0 when the system does not tell.
long SecondLevelCacheKiB() {
  // sysconf gives -1 or 0 when the size is unknown; both are reported as 0.
  long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 ? bytes / 1024 : 0;
}

// The input's runs of one byte value, each at most a match long: the pieces in which the decoder
// writes a run (its first byte, then a fill from it).
std::vector<uint16_t> RunLengths(const Bytes &in) {
  std::vector<uint16_t> runs;
  for (size_t i = 0; i < in.size();) {
    // Every piece holds at least one byte, so the loop always advances, and an empty input gives
    // no pieces. A run of 600 equal bytes becomes 257, 257 and 86.
    size_t end = i + 1;
    while (end < in.size() && end - i < 257 && in[end] == in[i]) end++;
    runs.push_back(static_cast<uint16_t>(end - i));
    i = end;
  }
  return runs;
}

// Writes the input's runs as the decoder's stores would, with nothing decoded: the byte, then
// 8-byte stores from it, the last one overlapping. Out has 8 bytes of room past the input.
void FillRuns(const Bytes &in, const std::vector<uint16_t> &runs, Bytes &out) {
  uint8_t *to = out.data();
  const uint8_t *from = in.data();
  for (uint16_t run : runs) {
    *to = *from;
    // Multiplying by a word of ones copies the byte into all eight positions: 0x41 becomes
    // 0x4141414141414141.
    uint64_t fill = 0x0101010101010101ull * *from;
    uint8_t *end = to + run;
    // A run of 1 stores nothing here, and a run of 257 needs exactly 32 stores. A run of 2 stores
    // 8 bytes for one that is needed, 7 past its end; the next run overwrites them, and after the
    // last run they fall into the spare room.
    for (uint8_t *at = to + 1; at < end; at += 8) std::memcpy(at, &fill, 8);
    to = end;
    from += run;
  }
}

struct SizedKind {
  const char *name;
  // Unlike the makers in kInputs these take the size, and they must return exactly that many
  // bytes.
  Bytes (*make)(size_t);
};
const SizedKind kSizedKinds[] = {{"period-2", PeriodTwo},
                                 {"zeros", Zeros},
                                 {"repeated-4k", RepeatedBlock},
                                 {"random-runs", RandomRuns},
                                 {"json-log", JsonErrorLog}};
// The 1 MiB and 16 MiB entries must stay, because the target compares those two; without either of
// them no verdict is written.
const size_t kSizes[] = {size_t(64) << 10, size_t(1) << 20, size_t(16) << 20, size_t(64) << 20};

// The decoder's speed per byte from 64 KiB to 64 MiB, libdeflate's beside it. Returns false when
// a stream does not decode to its input.
bool MeasureSizes(const orvik::bench::InterleavedSettings &settings, orvik::bench::Section &s) {
  bool ok = true;
  std::vector<std::string> goals;
  s.Line(
      "| input | bytes | orvik stream | orvik decompress MB/s | libdeflate-6 decompress MB/s | orvik x | memcpy MB/s | "
      "run stores MB/s |");
  s.Line("|---|---:|---:|---:|---:|---:|---:|---:|");
  for (const SizedKind &k : kSizedKinds) {
    // Speeds at 1 MiB and at 16 MiB. They stay 0 when that size failed, which the test after the
    // loop uses to leave the verdict out.
    double orvik1 = 0, orvik16 = 0, ld1 = 0, ld16 = 0, copy1 = 0, copy16 = 0, fill1 = 0, fill16 = 0;
    for (size_t size : kSizes) {
      Bytes in = k.make(size);
      Orvik o;
      Libdeflate l;
      Bytes os(Room(in)), ls(Room(in)), oo(size), lo(size), co(size);
      os.resize(o.Compress(in, os));
      ls.resize(l.Compress(in, ls));
      // A failed size is reported and skipped, so the remaining sizes are still measured while the
      // result of the function turns false.
      if (os.empty() || ls.empty() || !o.Decompress(os, oo) || !l.Decompress(ls, lo) || oo != in || lo != in) {
        std::fprintf(stderr, "%s at %zu bytes: a round trip failed\n", k.name, size);
        ok = false;
        continue;
      }
      std::vector<uint16_t> runs = RunLengths(in);
      // The 8 extra bytes take the overhang of the last store.
      Bytes fo(size + 8);
      // Run once and compared before timing, so that the store pattern is known to reproduce the
      // input. This also touches the pages of the buffer ahead of the measurement.
      FillRuns(in, runs, fo);
      if (!std::equal(in.begin(), in.end(), fo.begin())) {
        std::fprintf(stderr, "%s at %zu bytes: the run stores differ from the input\n", k.name, size);
        ok = false;
        continue;
      }
      // The lambdas refer to buffers of this loop pass, which outlive the object that calls them.
      Interleaved run({{"orvik",
                        [&] {
                          benchmark::DoNotOptimize(o.Decompress(os, oo));
                          benchmark::ClobberMemory();
                        }},
                       {"libdeflate",
                        [&] {
                          benchmark::DoNotOptimize(l.Decompress(ls, lo));
                          benchmark::ClobberMemory();
                        }},
                       {"memcpy",
                        [&] {
                          std::memcpy(co.data(), in.data(), size);
                          benchmark::ClobberMemory();
                        }},
                       {"runs",
                        [&] {
                          FillRuns(in, runs, fo);
                          benchmark::ClobberMemory();
                        }}},
                      settings.repetitions, settings.minSeconds);
      double mb = double(size) / 1e6;
      double orvik = mb / run.MedianSeconds("orvik"), ld = mb / run.MedianSeconds("libdeflate");
      double copy = mb / run.MedianSeconds("memcpy"), fill = mb / run.MedianSeconds("runs");
      s.Linef("| %s | %zu | %zu | %.0f | %.0f | %.2f | %.0f | %.0f |", k.name, size, os.size(), orvik, ld,
              run.MedianSpeedup("orvik", "libdeflate"), copy, fill);
      // Only these two sizes feed the target; the 64 KiB and 64 MiB rows are for the table alone.
      if (size == (size_t(1) << 20)) orvik1 = orvik, ld1 = ld, copy1 = copy, fill1 = fill;
      if (size == (size_t(16) << 20)) orvik16 = orvik, ld16 = ld, copy16 = copy, fill16 = fill;
    }
    if (orvik1 > 0 && orvik16 > 0) {
      // Above 1 means faster per byte on the larger input: 900 MB/s at 16 MiB after 1000 at 1 MiB
      // gives 0.90, which is met. The same quotient for memcpy and the run stores shows how much
      // of a drop comes from memory alone.
      double x = orvik16 / orvik1;
      char line[256];
      std::snprintf(
          line, sizeof line,
          "- %s: at 16 MiB orvik decodes %.2fx its speed per byte at 1 MiB%s; libdeflate %.2fx, memcpy %.2fx, "
          "the run stores alone %.2fx",
          k.name, x, x >= 0.85 ? " (>= 0.85: met)" : " (>= 0.85: NOT met)", ld16 / ld1, copy16 / copy1, fill16 / fill1);
      goals.push_back(line);
    }
  }
  s.Line("");
  s.Line("\"run stores\": the input's runs of one byte value (at most 257 long) written as the decoder writes a run, "
         "its first byte and then 8-byte stores from it, with nothing decoded; the processor's second-level cache is " +
         std::to_string(SecondLevelCacheKiB()) + " KiB.");
  s.Line("");
  s.Line("Target: at 16 MiB no input decodes slower per byte than at 1 MiB by more than 15 %.");
  for (const auto &g : goals) s.Line(g);
  return ok;
}

// The number after "Key": in one line of the tool's JSON output (0 when missing).
double JsonNumber(const std::string &json, const std::string &key) {
  size_t at = json.find("\"" + key + "\":");
  // The 3 skips the two quotes and the colon around the key, so strtod starts at the value. A
  // result of 0 can mean a missing key or a real zero, and the callers treat both as missing.
  return at == std::string::npos ? 0.0 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

std::string CommandText(const std::string &command) {
  Bytes out = CommandOutput(command);
  return std::string(out.begin(), out.end());
}

void WriteFile(const std::string &path, const Bytes &data) {
  // The temporary stream is closed at the end of the statement, so the data has been handed over
  // before the tool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
}

// The tool's decompress --stats against the same decoding in process, run by run, and the
// tool's peak memory against its input and output. Returns false when the tool fails or its
// output differs.
bool MeasureTool(const orvik::bench::InterleavedSettings &settings, orvik::bench::Section &s) {
  // mkdtemp writes the chosen name over the six X characters, so this has to be a modifiable array
  // and not a pointer to a literal.
  char dir[] = "/tmp/orvik-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string d = dir, tool = ORVIK_TOOL_PATH;
  bool ok = true;
  Bytes in = SystemHeadersTar();
  const char *what = "C headers tar";
  // Both assignments belong to the if: without system headers the log replaces the tar, and the
  // label in the report changes with it.
  if (in.empty()) in = JsonErrorLog(size_t(10) << 20), what = "JSON log";
  Orvik o;
  Bytes stream(Room(in)), out(in.size());
  stream.resize(o.Compress(in, stream));
  WriteFile(d + "/in.z", stream);
  // The image's own decoder called in process tells its compiler's code apart from the tool's path.
  using DecompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, VOID *, VOID *, UINT32);
  // Owns the loaded image into which imageDecompress points, so it has to stay in scope for as
  // long as that pointer is called.
  std::unique_ptr<orvik::emu::LoadedImage> loaded;
  DecompressFn imageDecompress = nullptr;
#if defined(ORVIK_EFI_IMAGE)
  loaded = orvik::emu::LoadedImage::FromFile(ORVIK_EFI_IMAGE);
  // A raw address carries no type, so DecompressFn has to match the decoder's signature, including
  // EFIAPI, the calling convention of the image's code.
  imageDecompress = reinterpret_cast<DecompressFn>(loaded->Symbol("CodecDecompress"));
#endif
  Bytes imageScratch(DECODER_SCRATCH_SIZE);
  // A null pointer means there is no image decoder to call, and its check, timing and table row
  // are all skipped.
  if (imageDecompress != nullptr &&
      (imageDecompress(stream.data(), out.data(), imageScratch.data(), COMPRESS_VERSION_EFI) != EFI_SUCCESS ||
       out != in)) {
    std::fprintf(stderr, "the image's decoder does not read the stream back\n");
    ok = false;
  }
  std::vector<double> inProcess, imageInProcess, image, linked;
  // Each repetition times the in-process decoders and then the tool, so slow drift of the machine
  // affects all of them alike.
  for (int r = 0; r < settings.repetitions; r++) {
    double seconds = orvik::bench::SecondsPerCall(
        [&] {
          benchmark::DoNotOptimize(o.Decompress(stream, out));
          benchmark::ClobberMemory();
        },
        settings.minSeconds);
    // Converted to MiB per second, the unit of the tool's mibPerSecond, so that the two can be
    // divided. The other tables use MB of a million bytes.
    inProcess.push_back(double(in.size()) / (1024.0 * 1024.0) / seconds);
    if (imageDecompress != nullptr) {
      seconds = orvik::bench::SecondsPerCall(
          [&] {
            benchmark::DoNotOptimize(
                imageDecompress(stream.data(), out.data(), imageScratch.data(), COMPRESS_VERSION_EFI));
            benchmark::ClobberMemory();
          },
          settings.minSeconds);
      imageInProcess.push_back(double(in.size()) / (1024.0 * 1024.0) / seconds);
    }
    // With no option the tool uses the firmware image's decoder, and --linked selects the built-in
    // one. Each list holds one figure per repetition.
    for (auto [list, option] : {std::pair{&image, ""}, std::pair{&linked, "--linked "}}) {
      std::string json = CommandText(tool + " " + option + "decompress --stats --json " + d + "/in.z " + d + "/out");
      // A run that fails gives empty text and therefore a figure of 0.
      list->push_back(JsonNumber(json, "mibPerSecond"));
    }
  }
  // Checks the file that the last tool run left behind. If it is missing, cat fails and the empty
  // result differs from the input.
  ok = CommandOutput("cat " + d + "/out") == in && ok;
  // Takes its list by value, so sorting does not disturb the caller's order. With an even count it
  // picks the upper of the two middle values: 1, 2, 3, 4 gives 3.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // The linked decoder in process is the reference for every ratio in this table, the image's
  // included.
  double base = median(inProcess);
  s.Linef("The tool's `decompress --stats --json` on the orvik stream of the %s (%zu bytes), %d runs, beside the "
          "same decoding in process between them (the linked decoder, and the image's own called directly); MiB/s are "
          "medians.",
          what, in.size(), settings.repetitions);
  s.Line("");
  s.Line("| path | decompress MiB/s | x in process |");
  s.Line("|---|---:|---:|");
  s.Linef("| in process (linked decoder, output reused) | %.0f | 1.000 |", base);
  if (!imageInProcess.empty()) {
    s.Linef("| in process, firmware image's decoder (output reused) | %.0f | %.3f |", median(imageInProcess),
            median(imageInProcess) / base);
  }
  std::vector<std::string> goals;
  for (auto [name, list] :
       {std::pair{"tool, firmware image's decoder", &image}, std::pair{"tool, --linked", &linked}}) {
    double m = median(*list);
    if (m == 0) continue;  // no image beside this tool
    s.Linef("| %s | %.0f | %.3f |", name, m, m / base);
    char line[160];
    // At least 0.90 of the in-process speed is the limit: 1800 MiB/s from the tool against 1900 in
    // process is 0.947 and passes.
    std::snprintf(line, sizeof line, "- %s: %.3fx in process%s", name, m / base,
                  m / base >= 0.9 ? " (>= 0.90: met)" : " (>= 0.90: NOT met)");
    goals.push_back(line);
  }
  s.Line("");
  s.Line("Peak memory of the tool (its own --stats), on JSON logs of two sizes: the part beyond the input and the "
         "output is the fixed amount.");
  s.Line("");
  s.Line("| command | input bytes | output bytes | peak bytes | peak - input - output |");
  s.Line("|---|---:|---:|---:|---:|");
  // First index the input size (16 MiB, then 64 MiB), second the operation (compress, then
  // decompress).
  double fixed[2][2] = {};
  int index = 0;
  for (size_t size : {size_t(16) << 20, size_t(64) << 20}) {
    Bytes log = JsonErrorLog(size);
    WriteFile(d + "/log", log);
    int op = 0;
    // The order is fixed: decompress reads the log.z that compress has just written for this size.
    for (std::string command : {"compress", "decompress"}) {
      std::string from = d + (op == 0 ? "/log" : "/log.z"), to = d + (op == 0 ? "/log.z" : "/log.out");
      std::string json = CommandText(tool + " --linked " + command + " --stats --json " + from + " " + to);
      double inBytes = JsonNumber(json, "inputBytes"), outBytes = JsonNumber(json, "outputBytes");
      double peak = JsonNumber(json, "peakMemoryBytes");
      // A peak of zero means that the command failed or did not report the figure, so the whole
      // measurement counts as failed.
      if (peak == 0) ok = false;
      // A peak of 40 MiB with 16 MiB read and 3 MiB written leaves 21 MiB. Memory that depends on
      // the input's size beyond the two buffers shows up as a difference between the two sizes.
      fixed[index][op] = peak - inBytes - outBytes;
      s.Linef("| %s | %.0f | %.0f | %.0f | %.0f |", command.c_str(), inBytes, outBytes, peak, fixed[index][op]);
      op++;
    }
    // Has to be compared inside the loop, because the next size writes over the same files.
    ok = CommandOutput("cat " + d + "/log.out") == log && ok;
    index++;
  }
  for (int op = 0; op < 2; op++) {
    // Growth in MiB while the input grows by 48 MiB. The 2 MiB allowance absorbs small variation
    // but not a cost that scales with the input.
    double growth = (fixed[1][op] - fixed[0][op]) / (1024.0 * 1024.0);
    char line[256];
    std::snprintf(line, sizeof line, "- %s: the fixed part is %.1f MiB at 16 MiB of input and %.1f MiB at 64 MiB%s",
                  op == 0 ? "compress" : "decompress", fixed[0][op] / 1048576.0, fixed[1][op] / 1048576.0,
                  growth <= 2.0 ? " (grows by at most 2 MiB: met)" : " (grows by at most 2 MiB: NOT met)");
    goals.push_back(line);
  }
  s.Line("");
  s.Line("Targets: the tool's decompress within 10 % of the in-process figure; peak memory at most the input plus the "
         "output plus a fixed amount.");
  for (const auto &g : goals) s.Line(g);
  // Removes the inputs and outputs, which can be large. The earlier return on a failed mkdtemp has
  // no directory to remove.
  CommandOutput("rm -rf '" + d + "'");
  if (!ok) std::fprintf(stderr, "the tool failed or its output differs\n");
  return ok;
}

}  // namespace

// --inputs=NAME,NAME measures only those inputs.
bool Selected(int argc, char **argv, const char *name) {
  // Without the option everything is selected. When it is given more than once, the first
  // occurrence decides.
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--inputs=", 9) == 0) {
      // Commas around both the list and the name make only whole names match: "tool-binary" in the
      // list does not select the "tool" section, as ",tool," does not occur in ",tool-binary,".
      std::string list = "," + std::string(argv[i] + 9) + ",";
      return list.find("," + std::string(name) + ",") != std::string::npos;
    }
  }
  return true;
}

int main(int argc, char **argv) {
  auto settings = orvik::bench::ParseInterleavedSettings(argc, argv);
  // Called here so that the boot is done before any codec is prepared or timed.
  Platform();  // the encoder's pool
  auto codecs = AllCodecs();
  std::vector<std::string> targets;
  std::vector<std::string> skipped;
  bool ok = true;
  {
    orvik::bench::Section s("Codec (ratio, MB/s; orvik against each baseline, interleaved in the same run)");
    s.Linef("Each case runs orvik and every baseline in turn, %d repetitions, the order rotating; MB/s are "
            "medians over the repetitions, \"x\" the median of the per-repetition ratios (above 1: orvik is faster). "
            "Raw deflate streams for zlib and libdeflate, no checksums; each codec's state reused between calls.",
            settings.repetitions);
    s.Line("");
    s.Line("Inputs:");
    for (const Input &i : kInputs) s.Linef("- %s (%s): %s", i.name, i.real ? "real" : "synthetic", i.what);
    s.Line("");
    s.Line(
        "| input | bytes | codec | ratio | compress MB/s | decompress MB/s | orvik compress x | orvik decompress x |");
    s.Line("|---|---:|---|---:|---:|---:|---:|---:|");
    for (const Input &i : kInputs) {
      if (!Selected(argc, argv, i.name)) continue;
      Bytes in = i.make();
      // An input that this machine cannot provide is noted below the table and does not count as a
      // failure.
      if (in.empty()) {
        skipped.push_back(i.name);
        continue;
      }
      std::fprintf(stderr, "measuring %s (%zu bytes)\n", i.name, in.size());
      // The measurement stands before && ok, so a failed input does not keep the later ones from
      // running, yet still decides the exit status.
      ok = MeasureInput(i, in, codecs, settings, s, targets) && ok;
    }
    s.Line("");
    s.Line("Targets: decompress at least 1.5x the fastest zlib inflate (levels 1, 6, 9) on the real files (sources "
           "tar, tool executable, C headers tar), and "
           "on random bytes at least 2x the decoder of revision " +
           std::string(kBaselineDecoderRevision) + " (the orvik-" + kBaselineDecoderRevision +
           " rows, the same stream, timed in the same run); compress at least 1.3x the encoder of revision " +
           std::string(kBaselineRevision) + " (the orvik-" + kBaselineRevision +
           " rows, the same output bytes, timed in the same run) on the real "
           "files (sources tar, tool executable, C headers tar); S3 entry refresh at most 1.5x zlib-6 inflate plus "
           "deflate.");
    for (const auto &t : targets) s.Line(t);
    // Printed beside the verdicts, so that a missing row in the table is explained.
    for (const auto &n : skipped) s.Linef("- %s: not measured, input not available on this machine", n.c_str());
    s.Line(MeasureS3(settings));
  }
  // "sizes" and "tool" are not in kInputs but go through the same option, so --inputs=sizes runs
  // this section without any of the inputs above.
  if (Selected(argc, argv, "sizes")) {
    orvik::bench::Section s("Codec: decoder speed per byte from 64 KiB to 64 MiB (MB/s, interleaved with libdeflate)");
    ok = MeasureSizes(settings, s) && ok;
  }
  if (Selected(argc, argv, "tool")) {
    orvik::bench::Section s("Codec through the tool: decompress speed and peak memory");
    ok = MeasureTool(settings, s) && ok;
  }
  // Non-zero only when a codec, a round trip or the tool failed; a speed target that was not met
  // is reported in the text and leaves the status at 0.
  return ok ? 0 : 1;
}
