// Codec throughput and ratio on three inputs beside zlib levels 6 and 9, zstd level 3, LZ4
// (default) and memcpy, all measured in the same run; the closing table gives each figure as a
// ratio against those baselines.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace {

using orvik::bench::Ratio;

// The encoder's work arrays come from the SMRAM pool of a booted default platform, whose
// stored saved-configuration image is the first input.
orvik::emu::Emulator &Platform() {
  static orvik::emu::Emulator *Emu = [] {
    // Guard pages cost an mprotect per allocation and release: the pool is timed as firmware's.
    orvik::emu::EmulatorOptions Options;
    Options.guardPages = false;
    auto *E = new orvik::emu::Emulator(orvik::emu::LoadDefaultPlatform(), Options);
    E->Boot();
    return E;
  }();
  return *Emu;
}

std::vector<uint8_t> SavedConfigImage() {
  std::vector<uint8_t> Block;
  if (orvik::emu::ReadSavedMemConfig(Platform().Variables(), Block) != EFI_SUCCESS) {
    std::fprintf(stderr, "the default platform has no saved configuration image\n");
    std::exit(1);
  }
  return Block;
}

// 1.25 MiB in runs of text, structured records, random bytes and zeros, interleaved.
std::vector<uint8_t> MixedCorpus() {
  static const char Words[] =
      "memory controller channel rank device error threshold overflow scrub patrol spare "
      "address decode interleave socket node dimm row column bank group ";
  std::mt19937 Gen(5);
  std::vector<uint8_t> Out;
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
std::vector<uint8_t> SlidingLog() {
  std::mt19937 Gen(17);
  std::vector<uint8_t> Out;
  char Line[160];
  for (uint32_t Index = 0; Out.size() < 384u * 1024; Index++) {
    int N = std::snprintf(Line, sizeof Line, "t=%08u node %u channel %u rank %u corrected %u addr %#010x\n", Index,
                          Gen() % 8, Gen() % 4, Gen() % 8, Gen() % 1000, static_cast<unsigned>(Gen()));
    Out.insert(Out.end(), Line, Line + N);
  }
  return Out;
}

constexpr int kInputs = 3;
const std::vector<uint8_t> &Input(int Index) {
  static const std::vector<uint8_t> Sets[kInputs] = {SavedConfigImage(), MixedCorpus(), SlidingLog()};
  return Sets[Index];
}
const char *InputName(int Index) {
  static const char *Names[kInputs] = {"saved-config", "mixed", "sliding"};
  return Names[Index];
}

enum Codec { kOrvik, kZlib6, kZlib9, kZstd3, kLz4, kMemcpy, kCodecs };
const char *CodecName(int C) {
  static const char *Names[kCodecs] = {"orvik", "zlib-6", "zlib-9", "zstd-3", "lz4", "memcpy"};
  return Names[C];
}

// Out must have room for the worst case; returns the stream size (0 on failure).
size_t Compress(int C, const std::vector<uint8_t> &In, std::vector<uint8_t> &Out) {
  switch (C) {
    case kOrvik: {
      UINT64 Room = Out.size();
      return CodecCompress(In.data(), In.size(), Out.data(), &Room) == EFI_SUCCESS ? Room : 0;
    }
    case kZlib6:
    case kZlib9: {
      uLongf Size = Out.size();
      return compress2(Out.data(), &Size, In.data(), In.size(), C == kZlib6 ? 6 : 9) == Z_OK ? Size : 0;
    }
    case kZstd3: {
      size_t Size = ZSTD_compress(Out.data(), Out.size(), In.data(), In.size(), 3);
      return ZSTD_isError(Size) ? 0 : Size;
    }
    case kLz4:
      return LZ4_compress_default(reinterpret_cast<const char *>(In.data()), reinterpret_cast<char *>(Out.data()),
                                  static_cast<int>(In.size()), static_cast<int>(Out.size()));
    default:
      std::memcpy(Out.data(), In.data(), In.size());
      return In.size();
  }
}

bool Decompress(int C, const std::vector<uint8_t> &Stream, std::vector<uint8_t> &Out, std::vector<uint8_t> &Scratch) {
  switch (C) {
    case kOrvik:
      return CodecDecompress(Stream.data(), Out.data(), Scratch.data(), COMPRESS_VERSION_EFI) == EFI_SUCCESS;
    case kZlib6:
    case kZlib9: {
      uLongf Size = Out.size();
      return uncompress(Out.data(), &Size, Stream.data(), Stream.size()) == Z_OK;
    }
    case kZstd3:
      return !ZSTD_isError(ZSTD_decompress(Out.data(), Out.size(), Stream.data(), Stream.size()));
    case kLz4:
      return LZ4_decompress_safe(reinterpret_cast<const char *>(Stream.data()), reinterpret_cast<char *>(Out.data()),
                                 static_cast<int>(Stream.size()), static_cast<int>(Out.size())) >= 0;
    default:
      std::memcpy(Out.data(), Stream.data(), Stream.size());
      return true;
  }
}

size_t Room(const std::vector<uint8_t> &In) { return In.size() + In.size() / 4 + 4096; }

std::vector<uint8_t> Encoded(int C, const std::vector<uint8_t> &In) {
  std::vector<uint8_t> Out(Room(In));
  Out.resize(Compress(C, In, Out));
  return Out;
}

void BM_Compress(benchmark::State &State) {
  Platform();
  int C = static_cast<int>(State.range(0));
  const auto &In = Input(static_cast<int>(State.range(1)));
  std::vector<uint8_t> Out(Room(In));
  size_t Size = 0;
  for (auto _ : State) {
    Size = Compress(C, In, Out);
    benchmark::DoNotOptimize(Out.data());
  }
  if (Size == 0) State.SkipWithError("compression failed");
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * In.size()));
  State.counters["ratio"] = Size ? double(In.size()) / double(Size) : 0;
}

void BM_Decompress(benchmark::State &State) {
  Platform();
  int C = static_cast<int>(State.range(0));
  const auto &In = Input(static_cast<int>(State.range(1)));
  std::vector<uint8_t> Stream = Encoded(C, In);
  std::vector<uint8_t> Out(In.size());
  std::vector<uint8_t> Scratch(DECODER_SCRATCH_SIZE);
  bool Ok = true;
  for (auto _ : State) {
    Ok = Decompress(C, Stream, Out, Scratch) && Ok;
    benchmark::DoNotOptimize(Out.data());
  }
  if (!Ok || Out != In) State.SkipWithError("round trip differs");
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * In.size()));
  State.counters["ratio"] = double(In.size()) / double(Stream.size());
}

void AllCases(benchmark::internal::Benchmark *B) {
  for (int C = 0; C < kCodecs; C++) {
    for (int I = 0; I < kInputs; I++) B->Args({C, I});
  }
}
BENCHMARK(BM_Compress)->Apply(AllCases)->ArgNames({"codec", "input"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress)->Apply(AllCases)->ArgNames({"codec", "input"})->Unit(benchmark::kMicrosecond);

std::string RunName(const char *Kind, int C, int I) {
  return std::string(Kind) + "/codec:" + std::to_string(C) + "/input:" + std::to_string(I);
}

void Summarise(const orvik::bench::CollectingReporter &R) {
  orvik::bench::Section S("Codec (MB/s, ratio; orvik against each baseline in the same run)");
  S.Line("| input | bytes | codec | compress MB/s | decompress MB/s | ratio | orvik compress x | orvik decompress x |");
  S.Line("|---|---:|---|---:|---:|---:|---:|---:|");
  for (int I = 0; I < kInputs; I++) {
    const auto &OC = R.Get(RunName("BM_Compress", kOrvik, I));
    const auto &OD = R.Get(RunName("BM_Decompress", kOrvik, I));
    for (int C = 0; C < kCodecs; C++) {
      const auto &BC = R.Get(RunName("BM_Compress", C, I));
      const auto &BD = R.Get(RunName("BM_Decompress", C, I));
      double CMB = BC.Counter("bytes_per_second") / 1e6, DMB = BD.Counter("bytes_per_second") / 1e6;
      S.Linef("| %s | %zu | %s | %.1f | %.1f | %.2f | %.2f | %.2f |", InputName(I), Input(I).size(), CodecName(C), CMB,
              DMB, BC.Counter("ratio"), Ratio(OC.Counter("bytes_per_second"), BC.Counter("bytes_per_second")),
              Ratio(OD.Counter("bytes_per_second"), BD.Counter("bytes_per_second")));
    }
  }
  S.Line("");
  S.Line("Targets: orvik decompress x zlib-6 and zlib-9 >= 1 on every input; orvik compress x zlib-6 >= 1 on "
         "saved-config and mixed.");
  for (int I = 0; I < kInputs; I++) {
    double OD = R.Get(RunName("BM_Decompress", kOrvik, I)).Counter("bytes_per_second");
    double OC = R.Get(RunName("BM_Compress", kOrvik, I)).Counter("bytes_per_second");
    double Inflate = std::max(R.Get(RunName("BM_Decompress", kZlib6, I)).Counter("bytes_per_second"),
                              R.Get(RunName("BM_Decompress", kZlib9, I)).Counter("bytes_per_second"));
    double Deflate = R.Get(RunName("BM_Compress", kZlib6, I)).Counter("bytes_per_second");
    S.Linef("- %s: decompress %.2fx the faster zlib inflate (%s); compress %.2fx zlib-6 (%s)", InputName(I),
            Ratio(OD, Inflate), OD >= Inflate ? "met" : "NOT met", Ratio(OC, Deflate),
            I == 2 ? "no target" : (OC >= Deflate ? "met" : "NOT met"));
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvik::bench::CollectingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Summarise(Reporter);
  benchmark::Shutdown();
  return 0;
}
