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

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/BaselineEncoder.h"
#include "bench/BenchResults.h"
#include "bench/Interleaved.h"
#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using orvik::bench::Contender;
using orvik::bench::Interleaved;

// The revision whose encoder bench/BaselineEncoder.h keeps.
constexpr const char *kBaselineRevision = "3e54401";

// The encoder's work arrays come from the SMRAM pool of a booted default platform, whose
// stored saved configuration is the first input and whose S3 entry is timed.
orvik::emu::Emulator &Platform() {
  static orvik::emu::Emulator *Emu = [] {
    // Guard pages cost an mprotect per allocation and release: the pool is timed as firmware's.
    orvik::emu::EmulatorOptions Options;
    Options.guardPages = false;
    auto *E = new orvik::emu::Emulator(orvik::emu::LoadDefaultPlatform(), Options);
    if (E->Boot() != EFI_SUCCESS) {
      std::fprintf(stderr, "the default platform did not boot\n");
      std::exit(1);
    }
    return E;
  }();
  return *Emu;
}

Bytes SavedConfigImage() {
  Bytes Block;
  if (orvik::emu::ReadSavedMemConfig(Platform().Variables(), Block) != EFI_SUCCESS) {
    std::fprintf(stderr, "the default platform has no saved configuration image\n");
    std::exit(1);
  }
  return Block;
}

// Standard output of a shell command (empty when it fails).
Bytes CommandOutput(const std::string &Command) {
  Bytes Out;
  FILE *P = popen((Command + " 2>/dev/null").c_str(), "r");
  if (P == nullptr) return Out;
  uint8_t Buffer[65536];
  for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.insert(Out.end(), Buffer, Buffer + N);
  return pclose(P) == 0 ? Out : Bytes();
}

// A tar with fixed names, owners and times, so that a tree gives the same bytes every run.
std::string Tar(const std::string &Directory, const std::string &Members) {
  return "tar -cf - --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --exclude=corpus -C '" +
         Directory + "' " + Members;
}

// The repository's own sources and docs, as they are at bench time.
Bytes SourcesTar() {
  return CommandOutput(Tar(ORVIK_SOURCE_DIR,
                           "README.md CMakeLists.txt docs driver emulator tools tests fuzz bench cmake platforms"));
}

Bytes ToolExecutable() {
  std::ifstream F(ORVIK_TOOL_PATH, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// The C library's and the kernel's headers, when the system has them.
Bytes SystemHeadersTar() {
  return CommandOutput("cd /usr/include && " +
                       Tar(".", "$(ls *.h) $(ls -d x86_64-linux-gnu linux asm-generic 2>/dev/null)"));
}

Bytes RandomBytes() {
  std::mt19937 Gen(9);
  Bytes Out(1u << 20);
  for (auto &B : Out) B = static_cast<uint8_t>(Gen());
  return Out;
}

// 1.25 MiB in runs of text, structured records, random bytes and zeros, interleaved.
Bytes MixedCorpus() {
  static const char Words[] =
      "memory controller channel rank device error threshold overflow scrub patrol spare "
      "address decode interleave socket node dimm row column bank group ";
  std::mt19937 Gen(5);
  Bytes Out;
  uint32_t Record = 0;
  while (Out.size() < (1u << 20) + (1u << 18)) {
    size_t Kind = Gen() % 4;
    size_t Run = 2048 + Gen() % 14336;
    size_t End = Out.size() + Run;
    while (Out.size() < End) {
      switch (Kind) {
        case 0: {
          size_t Start = Gen() % (sizeof(Words) - 20);
          Out.insert(Out.end(), Words + Start, Words + Start + 3 + Gen() % 16);
          break;
        }
        case 1: {  // a 46-byte record with a counter, a few flags and zero padding
          uint8_t R[46] = {};
          std::memcpy(R, &Record, 4);
          R[6] = static_cast<uint8_t>(Record % 3);
          R[9] = static_cast<uint8_t>(Gen() & 0x0F);
          Record++;
          Out.insert(Out.end(), R, R + sizeof R);
          break;
        }
        case 2:
          Out.push_back(static_cast<uint8_t>(Gen()));
          break;
        default:
          Out.push_back(0);
      }
    }
  }
  return Out;
}

// 384 KiB of log lines whose repeats are always near: every match is found inside the last
// few kilobytes, so the encoder's window slides across the whole input.
Bytes SlidingLog() {
  std::mt19937 Gen(17);
  Bytes Out;
  char Line[160];
  for (uint32_t Index = 0; Out.size() < 384u * 1024; Index++) {
    int N = std::snprintf(Line, sizeof Line, "t=%08u node %u channel %u rank %u corrected %u addr %#010x\n", Index,
                          Gen() % 8, Gen() % 4, Gen() % 8, Gen() % 1000, static_cast<unsigned>(Gen()));
    Out.insert(Out.end(), Line, Line + N);
  }
  return Out;
}

struct Input {
  const char *name;
  const char *what;
  bool real;
  Bytes (*make)();
};
const Input kInputs[] = {
    {"saved-config", "the default platform's saved memory configuration", true, SavedConfigImage},
    {"sources-tar", "tar of this repository's sources and docs, made at bench time", true, SourcesTar},
    {"tool-binary", "the orvik-ras executable of this build", true, ToolExecutable},
    {"c-headers-tar", "tar of /usr/include/*.h, x86_64-linux-gnu/, linux/, asm-generic/", true, SystemHeadersTar},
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
  virtual size_t Compress(const Bytes &In, Bytes &Out) = 0;
  virtual bool Decompress(const Bytes &Stream, Bytes &Out) = 0;
};

class Orvik : public Codec {
 public:
  const char *Name() const override { return "orvik"; }
  size_t Compress(const Bytes &In, Bytes &Out) override {
    UINT64 Room = Out.size();
    return CodecCompress(In.data(), In.size(), Out.data(), &Room) == EFI_SUCCESS ? Room : 0;
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    return CodecDecompress(Stream.data(), Out.data(), scratch_.data(), COMPRESS_VERSION_EFI) == EFI_SUCCESS;
  }

 private:
  Bytes scratch_ = Bytes(DECODER_SCRATCH_SIZE);
};

// Raw deflate streams (no zlib header or checksum), the stream state reused from call to call.
class Zlib : public Codec {
 public:
  explicit Zlib(int Level) : level_(Level), name_("zlib-" + std::to_string(Level)) {
    deflateInit2(&deflate_, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&inflate_, -15);
  }
  ~Zlib() override {
    deflateEnd(&deflate_);
    inflateEnd(&inflate_);
  }
  const char *Name() const override { return name_.c_str(); }
  size_t Compress(const Bytes &In, Bytes &Out) override {
    deflateReset(&deflate_);
    deflate_.next_in = const_cast<Bytef *>(In.data());
    deflate_.avail_in = static_cast<uInt>(In.size());
    deflate_.next_out = Out.data();
    deflate_.avail_out = static_cast<uInt>(Out.size());
    return deflate(&deflate_, Z_FINISH) == Z_STREAM_END ? deflate_.total_out : 0;
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    inflateReset(&inflate_);
    inflate_.next_in = const_cast<Bytef *>(Stream.data());
    inflate_.avail_in = static_cast<uInt>(Stream.size());
    inflate_.next_out = Out.data();
    inflate_.avail_out = static_cast<uInt>(Out.size());
    return inflate(&inflate_, Z_FINISH) == Z_STREAM_END;
  }

 private:
  int level_;
  std::string name_;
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
  size_t Compress(const Bytes &In, Bytes &Out) override {
    return libdeflate_deflate_compress(compressor_, In.data(), In.size(), Out.data(), Out.size());
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    return libdeflate_deflate_decompress(decompressor_, Stream.data(), Stream.size(), Out.data(), Out.size(),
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
  size_t Compress(const Bytes &In, Bytes &Out) override {
    size_t Size = ZSTD_compressCCtx(c_, Out.data(), Out.size(), In.data(), In.size(), 3);
    return ZSTD_isError(Size) ? 0 : Size;
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    return !ZSTD_isError(ZSTD_decompressDCtx(d_, Out.data(), Out.size(), Stream.data(), Stream.size()));
  }

 private:
  ZSTD_CCtx *c_ = ZSTD_createCCtx();
  ZSTD_DCtx *d_ = ZSTD_createDCtx();
};

class Lz4 : public Codec {
 public:
  const char *Name() const override { return "lz4"; }
  size_t Compress(const Bytes &In, Bytes &Out) override {
    int Size = LZ4_compress_default(reinterpret_cast<const char *>(In.data()), reinterpret_cast<char *>(Out.data()),
                                    static_cast<int>(In.size()), static_cast<int>(Out.size()));
    return Size > 0 ? size_t(Size) : 0;
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    return LZ4_decompress_safe(reinterpret_cast<const char *>(Stream.data()), reinterpret_cast<char *>(Out.data()),
                               static_cast<int>(Stream.size()), static_cast<int>(Out.size())) >= 0;
  }
};

class Memcpy : public Codec {
 public:
  const char *Name() const override { return "memcpy"; }
  size_t Compress(const Bytes &In, Bytes &Out) override {
    std::memcpy(Out.data(), In.data(), In.size());
    return In.size();
  }
  bool Decompress(const Bytes &Stream, Bytes &Out) override {
    std::memcpy(Out.data(), Stream.data(), Stream.size());
    return true;
  }
};

std::vector<std::unique_ptr<Codec>> AllCodecs() {
  std::vector<std::unique_ptr<Codec>> C;
  C.push_back(std::make_unique<Orvik>());
  for (int Level : {1, 6, 9}) C.push_back(std::make_unique<Zlib>(Level));
  C.push_back(std::make_unique<Libdeflate>());
  C.push_back(std::make_unique<Zstd>());
  C.push_back(std::make_unique<Lz4>());
  C.push_back(std::make_unique<Memcpy>());
  return C;
}

size_t Room(const Bytes &In) { return In.size() + In.size() / 4 + 65536; }

struct Prepared {
  Codec *codec;
  Bytes stream, out, work;
};

// One input: every codec's compression and decompression, interleaved. Returns false when a
// codec fails or a round trip differs.
bool MeasureInput(const Input &I, const Bytes &In, std::vector<std::unique_ptr<Codec>> &Codecs,
                  const orvik::bench::InterleavedSettings &Settings, orvik::bench::Section &S,
                  std::vector<std::string> &Targets) {
  std::vector<Prepared> P;
  for (auto &C : Codecs) {
    Prepared X{C.get(), Bytes(Room(In)), Bytes(In.size()), Bytes(Room(In))};
    X.stream.resize(C->Compress(In, X.stream));
    if (X.stream.empty() || !C->Decompress(X.stream, X.out) || X.out != In) {
      std::fprintf(stderr, "%s: %s round trip failed\n", I.name, C->Name());
      return false;
    }
    P.push_back(std::move(X));
  }
  // The encoder of revision 3e54401 must write the same bytes; it is timed beside the driver's.
  Bytes Before(Room(In));
  UINT64 BeforeSize = Before.size();
  if (baseline_encoder::CodecCompress(In.data(), In.size(), Before.data(), &BeforeSize) != EFI_SUCCESS ||
      Bytes(Before.begin(), Before.begin() + long(BeforeSize)) != P[0].stream) {
    std::fprintf(stderr, "%s: the encoder's output differs from revision %s's\n", I.name, kBaselineRevision);
    return false;
  }
  std::vector<Contender> Contenders;
  Contenders.push_back({"c:before", [&In, &Before] {
                          UINT64 Size = Before.size();
                          benchmark::DoNotOptimize(baseline_encoder::CodecCompress(In.data(), In.size(), Before.data(), &Size));
                          benchmark::ClobberMemory();
                        }});
  for (auto &X : P) {
    Contenders.push_back({std::string("c:") + X.codec->Name(), [&X, &In] {
                            benchmark::DoNotOptimize(X.codec->Compress(In, X.work));
                            benchmark::ClobberMemory();
                          }});
    Contenders.push_back({std::string("d:") + X.codec->Name(), [&X] {
                            benchmark::DoNotOptimize(X.codec->Decompress(X.stream, X.out));
                            benchmark::ClobberMemory();
                          }});
  }
  Interleaved Run(std::move(Contenders), Settings.repetitions, Settings.minSeconds);
  for (auto &X : P) {
    std::string N = X.codec->Name();
    double Mb = double(In.size()) / 1e6;
    S.Linef("| %s | %zu | %s | %.2f | %.1f | %.1f | %.2f | %.2f |", I.name, In.size(), N.c_str(),
            double(In.size()) / double(X.stream.size()), Mb / Run.MedianSeconds("c:" + N),
            Mb / Run.MedianSeconds("d:" + N), Run.MedianSpeedup("c:orvik", "c:" + N),
            Run.MedianSpeedup("d:orvik", "d:" + N));
  }
  S.Linef("| %s | %zu | orvik-%s | %.2f | %.1f | | %.2f | |", I.name, In.size(), kBaselineRevision,
          double(In.size()) / double(BeforeSize), double(In.size()) / 1e6 / Run.MedianSeconds("c:before"),
          Run.MedianSpeedup("c:orvik", "c:before"));
  double Inflate = Run.MedianSpeedupOverFastest("d:orvik", {"d:zlib-1", "d:zlib-6", "d:zlib-9"});
  double Encoder = Run.MedianSpeedup("c:orvik", "c:before");
  char Line[512];
  std::snprintf(Line, sizeof Line,
                "- %s: decompress %.2fx the fastest zlib inflate%s, %.2fx libdeflate, %.0f MB/s; compress %.2fx "
                "zlib-6, %.2fx the encoder of %s%s, %.1f MB/s",
                I.name, Inflate, I.real ? (Inflate >= 1.5 ? " (>= 1.5: met)" : " (>= 1.5: NOT met)") : "",
                Run.MedianSpeedup("d:orvik", "d:libdeflate-6"), double(In.size()) / 1e6 / Run.MedianSeconds("d:orvik"),
                Run.MedianSpeedup("c:orvik", "c:zlib-6"), Encoder, kBaselineRevision,
                I.real && I.name != std::string("saved-config") ? (Encoder >= 1.3 ? " (>= 1.3: met)" : " (>= 1.3: NOT met)") : "",
                double(In.size()) / 1e6 / Run.MedianSeconds("c:orvik"));
  Targets.push_back(Line);
  return true;
}

// The S3-entry refresh (decode, update, re-encode of the saved configuration, variable writes
// included) against zlib-6 inflating and deflating the same bytes.
std::string MeasureS3(const orvik::bench::InterleavedSettings &Settings) {
  Bytes Block = SavedConfigImage();
  Zlib Z(6);
  Bytes Stream(Room(Block)), Out(Block.size());
  Stream.resize(Z.Compress(Block, Stream));
  Bytes Work(Room(Block));
  bool Ok = true;
  Interleaved Run({{"s3", [&] { Ok = Platform().EnterSleepState(SxS3) == EFI_SUCCESS && Ok; }},
                   {"zlib", [&] {
                      Ok = Z.Decompress(Stream, Out) && Ok;
                      benchmark::DoNotOptimize(Z.Compress(Out, Work));
                    }}},
                  Settings.repetitions, Settings.minSeconds);
  char Line[512];
  double X = 1.0 / Run.MedianSpeedup("s3", "zlib");
  std::snprintf(Line, sizeof Line,
                "- S3 entry refresh: %.0f us, %.2fx the time of zlib-6 inflate plus deflate of the same %zu bytes "
                "(%.0f us)%s%s",
                Run.MedianSeconds("s3") * 1e6, X, Block.size(), Run.MedianSeconds("zlib") * 1e6,
                X <= 1.5 ? " (<= 1.5: met)" : " (<= 1.5: NOT met)", Ok ? "" : "; S3 ENTRY OR ZLIB FAILED");
  return Line;
}

}  // namespace

// --inputs=NAME,NAME measures only those inputs.
bool Selected(int argc, char **argv, const char *Name) {
  for (int I = 1; I < argc; I++) {
    if (std::strncmp(argv[I], "--inputs=", 9) == 0) {
      std::string List = "," + std::string(argv[I] + 9) + ",";
      return List.find("," + std::string(Name) + ",") != std::string::npos;
    }
  }
  return true;
}

int main(int argc, char **argv) {
  auto Settings = orvik::bench::ParseInterleavedSettings(argc, argv);
  Platform();  // the encoder's pool
  auto Codecs = AllCodecs();
  std::vector<std::string> Targets;
  std::vector<std::string> Skipped;
  bool Ok = true;
  {
    orvik::bench::Section S("Codec (ratio, MB/s; orvik against each baseline, interleaved in the same run)");
    S.Linef("Each case runs orvik and every baseline in turn, %d repetitions, the order rotating; MB/s are "
            "medians over the repetitions, \"x\" the median of the per-repetition ratios (above 1: orvik is faster). "
            "Raw deflate streams for zlib and libdeflate, no checksums; each codec's state reused between calls.",
            Settings.repetitions);
    S.Line("");
    S.Line("Inputs:");
    for (const Input &I : kInputs) S.Linef("- %s (%s): %s", I.name, I.real ? "real" : "synthetic", I.what);
    S.Line("");
    S.Line("| input | bytes | codec | ratio | compress MB/s | decompress MB/s | orvik compress x | orvik decompress x |");
    S.Line("|---|---:|---|---:|---:|---:|---:|---:|");
    for (const Input &I : kInputs) {
      if (!Selected(argc, argv, I.name)) continue;
      Bytes In = I.make();
      if (In.empty()) {
        Skipped.push_back(I.name);
        continue;
      }
      std::fprintf(stderr, "measuring %s (%zu bytes)\n", I.name, In.size());
      Ok = MeasureInput(I, In, Codecs, Settings, S, Targets) && Ok;
    }
    S.Line("");
    S.Line("Targets: decompress at least 1.5x the fastest zlib inflate (levels 1, 6, 9) on every real input; "
           "compress at least 1.3x the encoder of revision " + std::string(kBaselineRevision) +
           " (the orvik-" + kBaselineRevision + " rows, the same output bytes, timed in the same run) on the real "
           "files (sources tar, tool executable, C headers tar); S3 entry refresh at most 1.5x zlib-6 inflate plus "
           "deflate.");
    for (const auto &T : Targets) S.Line(T);
    for (const auto &N : Skipped) S.Linef("- %s: not measured, input not available on this machine", N.c_str());
    S.Line(MeasureS3(Settings));
  }
  return Ok ? 0 : 1;
}
