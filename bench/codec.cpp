// Codec throughput and ratio beside zlib levels 6 and 9, measured in the same run; the
// closing table gives each figure as a ratio against the zlib baseline.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"

namespace {

// A saved-memory-configuration-like image: 136826 bytes of node, channel and DIMM records
// with a few live fields each, the rest zero.
std::vector<uint8_t> SavedConfigImage() {
  std::vector<uint8_t> Image(136826, 0);
  std::mt19937 Gen(11);
  for (size_t Node = 0; Node < 8; Node++) {
    size_t NodeBase = 64 + Node * 16000;
    Image[NodeBase] = 1;
    Image[NodeBase + 2] = static_cast<uint8_t>(Node);
    for (size_t Channel = 0; Channel < 4; Channel++) {
      size_t ChannelBase = NodeBase + 128 + Channel * 3800;
      Image[ChannelBase] = 1;
      Image[ChannelBase + 5] = 0x0F;
      for (size_t Word = 0; Word < 24; Word++) {  // a block of live timing registers
        uint32_t Value = 0x00010000u | static_cast<uint32_t>(Gen() & 0x3FF);
        std::memcpy(&Image[ChannelBase + 16 + Word * 4], &Value, 4);
      }
      for (size_t Dimm = 0; Dimm < 3; Dimm++) {
        size_t DimmBase = ChannelBase + 400 + Dimm * 46;
        Image[DimmBase] = Dimm < 2;
        Image[DimmBase + 1] = 0x03;
        Image[DimmBase + 7] = static_cast<uint8_t>(Gen());
      }
    }
  }
  uint16_t Crc = 0x5A3C;
  std::memcpy(&Image[136824], &Crc, 2);
  return Image;
}

// Mixed data: text, structured records and noise in equal parts.
std::vector<uint8_t> MixedData() {
  static const char Words[] =
      "memory controller channel rank device error threshold overflow scrub patrol spare "
      "address decode interleave socket node dimm row column bank group ";
  std::mt19937 Gen(5);
  std::vector<uint8_t> Out;
  while (Out.size() < 45000) {
    size_t Start = Gen() % (sizeof(Words) - 20);
    Out.insert(Out.end(), Words + Start, Words + Start + 3 + Gen() % 16);
  }
  for (size_t I = 0; I < 45000; I++) {
    Out.push_back(I % 46 < 6 ? static_cast<uint8_t>(I / 46) : 0);
  }
  for (size_t I = 0; I < 46826; I++) {
    Out.push_back(static_cast<uint8_t>(Gen()));
  }
  return Out;
}

const std::vector<uint8_t> &DataSet(int Index) {
  static const std::vector<uint8_t> Sets[2] = {SavedConfigImage(), MixedData()};
  return Sets[Index];
}
const char *DataSetName(int Index) { return Index == 0 ? "saved-config" : "mixed"; }

// The encoder's work arrays come from the SMRAM pool of a booted platform.
void EnsurePlatform() {
  static orvik::emu::Emulator *Emu = [] {
    auto *E = new orvik::emu::Emulator(orvik::emu::LoadDefaultPlatform());
    E->Boot();
    return E;
  }();
  (void)Emu;
}

std::vector<uint8_t> OrvikCompress(const std::vector<uint8_t> &In) {
  UINT64 Room = In.size() + In.size() / 8 + 64;
  std::vector<uint8_t> Out(Room);
  if (CodecCompress(In.data(), In.size(), Out.data(), &Room) != EFI_SUCCESS) {
    return {};
  }
  Out.resize(Room);
  return Out;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &In, int Level) {
  uLongf Size = compressBound(In.size());
  std::vector<uint8_t> Out(Size);
  compress2(Out.data(), &Size, In.data(), In.size(), Level);
  Out.resize(Size);
  return Out;
}

void SetCommon(benchmark::State &State, size_t Original, size_t Compressed) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Original));
  State.counters["ratio"] = double(Original) / double(Compressed);
}

void BM_OrvikCompress(benchmark::State &State) {
  EnsurePlatform();
  const auto &In = DataSet(static_cast<int>(State.range(0)));
  std::vector<uint8_t> Out;
  for (auto _ : State) {
    Out = OrvikCompress(In);
    benchmark::DoNotOptimize(Out.data());
  }
  SetCommon(State, In.size(), Out.size());
}

void BM_OrvikDecompress(benchmark::State &State) {
  EnsurePlatform();
  const auto &In = DataSet(static_cast<int>(State.range(0)));
  std::vector<uint8_t> Stream = OrvikCompress(In);
  std::vector<uint8_t> Out(In.size());
  std::vector<uint8_t> Scratch(DECODER_SCRATCH_SIZE);
  for (auto _ : State) {
    CodecDecompress(Stream.data(), Out.data(), Scratch.data(), COMPRESS_VERSION_EFI);
    benchmark::DoNotOptimize(Out.data());
  }
  SetCommon(State, In.size(), Stream.size());
  if (Out != In) State.SkipWithError("round trip differs");
}

void BM_ZlibCompress(benchmark::State &State) {
  const auto &In = DataSet(static_cast<int>(State.range(0)));
  int Level = static_cast<int>(State.range(1));
  std::vector<uint8_t> Out;
  for (auto _ : State) {
    Out = ZlibCompress(In, Level);
    benchmark::DoNotOptimize(Out.data());
  }
  SetCommon(State, In.size(), Out.size());
}

void BM_ZlibDecompress(benchmark::State &State) {
  const auto &In = DataSet(static_cast<int>(State.range(0)));
  int Level = static_cast<int>(State.range(1));
  std::vector<uint8_t> Stream = ZlibCompress(In, Level);
  std::vector<uint8_t> Out(In.size());
  for (auto _ : State) {
    uLongf Size = Out.size();
    uncompress(Out.data(), &Size, Stream.data(), Stream.size());
    benchmark::DoNotOptimize(Out.data());
  }
  SetCommon(State, In.size(), Stream.size());
}

BENCHMARK(BM_OrvikCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrvikDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCompress)->Args({0, 6})->Args({0, 9})->Args({1, 6})->Args({1, 9})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibDecompress)->Args({0, 6})->Args({0, 9})->Args({1, 6})->Args({1, 9})
    ->Unit(benchmark::kMicrosecond);

// Keeps every run's throughput and ratio for the closing comparison.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double bytesPerSecond = 0;
    double ratio = 0;
  };
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      Figures F;
      auto Bytes = R.counters.find("bytes_per_second");
      auto Ratio = R.counters.find("ratio");
      if (Bytes != R.counters.end()) F.bytesPerSecond = Bytes->second;
      if (Ratio != R.counters.end()) F.ratio = Ratio->second;
      figures[R.benchmark_name()] = F;
    }
  }
  std::map<std::string, Figures> figures;
};

void PrintComparison(const CollectingReporter &Reporter) {
  auto Get = [&](const std::string &Name) {
    auto It = Reporter.figures.find(Name);
    return It == Reporter.figures.end() ? CollectingReporter::Figures{} : It->second;
  };
  auto Ratio = [](double A, double B) { return B == 0 ? 0.0 : A / B; };
  std::printf("\nAgainst zlib in this run (orvik / zlib; above 1 means orvik is faster or "
              "compresses more):\n");
  std::printf("%-14s %-6s %16s %18s %14s\n", "data", "zlib", "compress speed",
              "decompress speed", "ratio");
  for (int Set = 0; Set < 2; Set++) {
    std::string Arg = "/" + std::to_string(Set);
    auto OC = Get("BM_OrvikCompress" + Arg);
    auto OD = Get("BM_OrvikDecompress" + Arg);
    for (int Level : {6, 9}) {
      std::string ZArg = Arg + "/" + std::to_string(Level);
      auto ZC = Get("BM_ZlibCompress" + ZArg);
      auto ZD = Get("BM_ZlibDecompress" + ZArg);
      std::printf("%-14s %-6s %15.2fx %17.2fx %13.2fx\n", DataSetName(Set),
                  ("-" + std::to_string(Level)).c_str(), Ratio(OC.bytesPerSecond, ZC.bytesPerSecond),
                  Ratio(OD.bytesPerSecond, ZD.bytesPerSecond), Ratio(OC.ratio, ZC.ratio));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  PrintComparison(Reporter);
  benchmark::Shutdown();
  return 0;
}
