// `compress IN OUT` and `decompress [--stream-version 1|2] IN OUT`: the driver's codec on files.
#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/HostFile.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct CodecFiles {
  std::string input;
  std::string output;
  bool stats = false;
  unsigned version = COMPRESS_VERSION_EFI;
  uint64_t maxSize = uint64_t(1) << 30;  // decompress: the largest decoded size a stream may claim
};

// A stream's size fields are 32 bits wide, so no input can be larger.
constexpr size_t kLargestStreamInput = 0xFFFFFFFFu;

std::vector<uint8_t> ReadInput(const std::string &Path) { return emu::ReadInputFile(Path, kLargestStreamInput); }

// A vector of Size bytes, or a ToolFailure saying what could not be had.
std::vector<uint8_t> Allocate(size_t Size, const char *What) {
  try {
    return std::vector<uint8_t>(Size);
  } catch (const std::bad_alloc &) {
    throw ToolFailure(std::string("out of memory: ") + What + " of " + std::to_string(Size) + " bytes cannot be allocated");
  }
}

// The codec of the driver this run chose: the image's own functions (in the image's calling
// convention) when it runs an image, the linked ones otherwise.
class DriverCodec {
 public:
  using CompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT64, VOID *, UINT64 *);
  using GetInfoFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT32, UINT32 *, UINT32 *);
  using DecompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, VOID *, VOID *, UINT32);

  // Image: the booted one, or null to map the run's image (if any) for the pure functions.
  explicit DriverCodec(const emu::LoadedImage *Image) : image_(Image) {
    if (image_ == nullptr && !emu::DefaultDriverImage().empty()) {
      own_ = emu::LoadedImage::FromFile(emu::DefaultDriverImage());
      image_ = own_.get();
    }
  }
  EFI_STATUS Compress(CONST VOID *Source, UINT64 Size, VOID *Destination, UINT64 *DestinationSize) const {
    if (image_ == nullptr) return CodecCompress(Source, Size, Destination, DestinationSize);
    return Find<CompressFn>("CodecCompress")(Source, Size, Destination, DestinationSize);
  }
  EFI_STATUS GetInfo(CONST VOID *Source, UINT32 Size, UINT32 *DestinationSize, UINT32 *ScratchSize) const {
    if (image_ == nullptr) return CodecGetInfo(Source, Size, DestinationSize, ScratchSize);
    return Find<GetInfoFn>("CodecGetInfo")(Source, Size, DestinationSize, ScratchSize);
  }
  EFI_STATUS Decompress(CONST VOID *Source, VOID *Destination, VOID *Scratch, UINT32 Version) const {
    if (image_ == nullptr) return CodecDecompress(Source, Destination, Scratch, Version);
    return Find<DecompressFn>("CodecDecompress")(Source, Destination, Scratch, Version);
  }

 private:
  template <class Fn>
  Fn Find(const char *Name) const {
    void *Address = image_->Symbol(Name);
    if (Address == nullptr) throw ToolFailure(image_->Name() + ": no link map of this link names " + Name);
    return reinterpret_cast<Fn>(Address);
  }
  std::unique_ptr<emu::LoadedImage> own_;
  const emu::LoadedImage *image_;
};

void WriteOutput(const std::string &Path, const std::vector<uint8_t> &Data) { emu::WriteOutputFile(Path, Data); }

void PrintStats(const ToolOptions &Options, const char *Operation, size_t InSize, size_t OutSize,
                std::chrono::duration<double> Elapsed) {
  size_t Original = std::string(Operation) == "compress" ? InSize : OutSize;
  size_t Compressed = std::string(Operation) == "compress" ? OutSize : InSize;
  double Ratio = Compressed == 0 ? 0.0 : double(Original) / double(Compressed);
  double Seconds = Elapsed.count();
  double MiBPerSecond = Seconds > 0 ? double(Original) / (1024.0 * 1024.0) / Seconds : 0.0;
  if (Options.json) {
    PrintJsonLine({{"operation", Operation},
                   {"inputBytes", InSize},
                   {"outputBytes", OutSize},
                   {"ratio", Ratio},
                   {"seconds", Seconds},
                   {"mibPerSecond", MiBPerSecond}});
    return;
  }
  std::cout << Operation << ": " << InSize << " -> " << OutSize << " bytes, ratio "
            << Ratio << ":1, " << MiBPerSecond << " MiB/s (" << Seconds * 1000.0 << " ms)\n";
}

void RunCompress(const ToolOptions &Options, const CodecFiles &Files) {
  std::vector<uint8_t> Input = ReadInput(Files.input);
  // The encoder's work arrays come from the SMRAM pool of a booted platform.
  std::unique_ptr<session::Session> Booted = OpenSession(Options);
  Booted->Boot();
  DriverCodec Codec(Booted->Emu().Image());
  auto Start = std::chrono::steady_clock::now();
  UINT64 Room = Input.size() + Input.size() / 8 + 64;
  std::vector<uint8_t> Output = Allocate(Room, "the compressed stream");
  EFI_STATUS Status = Codec.Compress(Input.data(), Input.size(), Output.data(), &Room);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Output.resize(Room);
    Status = Codec.Compress(Input.data(), Input.size(), Output.data(), &Room);
  }
  auto Elapsed = std::chrono::steady_clock::now() - Start;
  if (EFI_ERROR(Status)) {
    throw ToolFailure(std::string("compress failed: ") + EfiStatusName(Status));
  }
  Output.resize(Room);
  WriteOutput(Files.output, Output);
  if (Files.stats) {
    PrintStats(Options, "compress", Input.size(), Output.size(), Elapsed);
  }
}

void RunDecompress(const ToolOptions &Options, const CodecFiles &Files) {
  std::vector<uint8_t> Input = ReadInput(Files.input);
  DriverCodec Codec(nullptr);
  auto Start = std::chrono::steady_clock::now();
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  EFI_STATUS Status = Codec.GetInfo(Input.data(), static_cast<uint32_t>(Input.size()),
                                   &DestinationSize, &ScratchSize);
  if (!EFI_ERROR(Status) && DestinationSize > Files.maxSize) {
    throw ToolFailure(Files.input + ": the stream claims " + std::to_string(DestinationSize) +
                      " decoded bytes, more than the limit of " + std::to_string(Files.maxSize) + " (--max-size)");
  }
  std::vector<uint8_t> Output;
  if (!EFI_ERROR(Status)) {
    Output = Allocate(DestinationSize, "the decoded data");
    std::vector<uint8_t> Scratch = Allocate(ScratchSize, "the decoder's scratch");
    Status = Codec.Decompress(Input.data(), Output.data(), Scratch.data(), Files.version);
  }
  auto Elapsed = std::chrono::steady_clock::now() - Start;
  if (EFI_ERROR(Status)) {
    throw ToolFailure(std::string("decompress failed: ") + EfiStatusName(Status));
  }
  WriteOutput(Files.output, Output);
  if (Files.stats) {
    PrintStats(Options, "decompress", Input.size(), Output.size(), Elapsed);
  }
}

void AddFileArguments(CLI::App *Command, const std::shared_ptr<CodecFiles> &Files) {
  Command->add_option("IN", Files->input, "input file")->required();
  Command->add_option("OUT", Files->output, "output file")->required();
  Command->add_flag("--stats", Files->stats, "print sizes, ratio and throughput");
}

void SetupCompress(CLI::App &App, const ToolOptions &Options) {
  auto Files = std::make_shared<CodecFiles>();
  CLI::App *Command = App.add_subcommand("compress", "encode a file as a version-1 stream");
  AddFileArguments(Command, Files);
  Command->footer("Example:\n  orvik-ras compress --stats memory-config.bin memory-config.z\n");
  Command->callback([&Options, Files]() { RunCompress(Options, *Files); });
  TakesGlobalOptions(Command, {"--json", "--image", "--linked"});
}

void SetupDecompress(CLI::App &App, const ToolOptions &Options) {
  auto Files = std::make_shared<CodecFiles>();
  CLI::App *Command = App.add_subcommand("decompress", "decode a stream (version 1 or 2)");
  AddFileArguments(Command, Files);
  AddNumberOption(Command, "--stream-version,--version", Files->version,
                  "stream format: 1 (4-bit position-set size field) or 2 (5-bit); --version after decompress is the "
                  "same option, kept for scripts",
                  1, 2);
  AddNumberOption(Command, "--max-size", Files->maxSize, "largest decoded size a stream may claim, in bytes (default 1 GiB)",
                  0, 0xFFFFFFFFu);
  Command->footer("Example:\n  orvik-ras decompress --stream-version 2 section.z section.bin --stats --json\n");
  Command->callback([&Options, Files]() { RunDecompress(Options, *Files); });
  TakesGlobalOptions(Command, {"--json", "--image", "--linked"});
}

}  // namespace

ORVIK_TOOL_COMMAND("compress", SetupCompress);
ORVIK_TOOL_COMMAND("decompress", SetupDecompress);

}  // namespace orvik::tool
