// `compress IN OUT` and `decompress [--stream-version 1|2] IN OUT`: the driver's codec on files.
#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/host/HostFile.h"
#include "tools/CodecBuffers.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// Arguments of one command, filled in by the parser and read by its callback. Only decompress
// reads version and maxSize; compress leaves them at their defaults.
struct CodecFiles {
  std::string input;
  std::string output;
  bool stats = false;
  unsigned version = COMPRESS_VERSION_EFI;
  uint64_t maxSize = uint64_t(1) << 30;  // decompress: the largest decoded size a stream may claim
};

// A stream's size fields are 32 bits wide, so no input can be larger.
constexpr size_t kLargestStreamInput = 0xFFFFFFFFu;

// The codec of the driver this run chose: the image's own functions (in the image's calling
// convention) when it runs an image, the linked ones otherwise.
class DriverCodec {
 public:
  using CompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT64, VOID *, UINT64 *);
  using GetInfoFn = EFI_STATUS(EFIAPI *)(CONST VOID *, UINT32, UINT32 *, UINT32 *);
  using DecompressFn = EFI_STATUS(EFIAPI *)(CONST VOID *, VOID *, VOID *, UINT32);

  // Image: the booted one, or null to map the run's image (if any) for the pure functions.
  explicit DriverCodec(const emu::LoadedImage *image) : image_(image) {
    // With no booted image, the run's default image is mapped here and owned by this object. If
    // there is no default either, image_ stays null, which is what sends the calls below to the
    // linked functions.
    if (image_ == nullptr && !emu::DefaultDriverImage().empty()) {
      own_ = emu::LoadedImage::FromFile(emu::DefaultDriverImage());
      image_ = own_.get();
    }
  }
  EFI_STATUS Compress(CONST VOID *source, UINT64 size, VOID *destination, UINT64 *destinationSize) const {
    if (image_ == nullptr) return CodecCompress(source, size, destination, destinationSize);
    return Find<CompressFn>("CodecCompress")(source, size, destination, destinationSize);
  }
  EFI_STATUS GetInfo(CONST VOID *source, UINT32 size, UINT32 *destinationSize, UINT32 *scratchSize) const {
    if (image_ == nullptr) return CodecGetInfo(source, size, destinationSize, scratchSize);
    return Find<GetInfoFn>("CodecGetInfo")(source, size, destinationSize, scratchSize);
  }
  EFI_STATUS Decompress(CONST VOID *source, VOID *destination, VOID *scratch, UINT32 version) const {
    if (image_ == nullptr) return CodecDecompress(source, destination, scratch, version);
    return Find<DecompressFn>("CodecDecompress")(source, destination, scratch, version);
  }

 private:
  // The cast checks nothing: Fn must match the named function's parameters and its EFIAPI
  // convention. A missing symbol throws here, before a null pointer could be called.
  template <class Fn>
  Fn Find(const char *name) const {
    void *address = image_->Symbol(name);
    if (address == nullptr) throw ToolFailure(image_->Name() + ": no link map of this link names " + name);
    return reinterpret_cast<Fn>(address);
  }
  // Set only when this object mapped the image itself. An image passed in stays with the caller
  // and must outlive the codec.
  std::unique_ptr<emu::LoadedImage> own_;
  const emu::LoadedImage *image_;
};

void WriteOutput(const std::string &path, const uint8_t *data, size_t size) {
  emu::WriteOutputFile(path, std::string_view(reinterpret_cast<const char *>(data), size));
}

// Elapsed is the codec call alone: the input is mapped and the output's room set up before it.
void PrintStats(const ToolOptions &options, const char *operation, size_t inSize, size_t outSize,
                std::chrono::duration<double> elapsed) {
  size_t original = std::string(operation) == "compress" ? inSize : outSize;
  size_t compressed = std::string(operation) == "compress" ? outSize : inSize;
  double ratio = compressed == 0 ? 0.0 : double(original) / double(compressed);
  double seconds = elapsed.count();
  double miBPerSecond = seconds > 0 ? double(original) / (1024.0 * 1024.0) / seconds : 0.0;
  uint64_t peak = PeakMemoryBytes();
  if (options.json) {
    PrintJsonLine({{"operation", operation},
                   {"inputBytes", inSize},
                   {"outputBytes", outSize},
                   {"ratio", ratio},
                   {"seconds", seconds},
                   {"mibPerSecond", miBPerSecond},
                   {"peakMemoryBytes", peak}});
    return;
  }
  std::cout << operation << ": " << inSize << " -> " << outSize << " bytes, ratio " << ratio << ":1, " << miBPerSecond
            << " MiB/s (" << seconds * 1000.0 << " ms), peak memory " << double(peak) / (1024.0 * 1024.0) << " MiB\n";
}

void RunCompress(const ToolOptions &options, const CodecFiles &files) {
  InputBytes input(files.input, kLargestStreamInput);
  // The encoder's work arrays come from the SMRAM pool of a booted platform.
  std::unique_ptr<session::Session> booted = OpenSession(options);
  booted->Boot();
  DriverCodec codec(booted->Emu().Image());
  // The room is reserved, not filled: only the pages the stream reaches are ever taken.
  UINT64 room = input.size() + input.size() / 8 + 64;
  auto output = std::make_unique<OutputRoom>(room, false, "the compressed stream");
  auto start = std::chrono::steady_clock::now();
  EFI_STATUS status = codec.Compress(input.data(), input.size(), output->data(), &room);
  if (status == EFI_BUFFER_TOO_SMALL) {
    output = std::make_unique<OutputRoom>(room, false, "the compressed stream");
    status = codec.Compress(input.data(), input.size(), output->data(), &room);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (EFI_ERROR(status)) {
    throw ToolFailure(std::string("compress failed: ") + EfiStatusName(status));
  }
  WriteOutput(files.output, output->data(), room);
  if (files.stats) {
    PrintStats(options, "compress", input.size(), room, elapsed);
  }
}

void RunDecompress(const ToolOptions &options, const CodecFiles &files) {
  InputBytes input(files.input, kLargestStreamInput);
  DriverCodec codec(nullptr);
  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  EFI_STATUS status = codec.GetInfo(input.data(), static_cast<uint32_t>(input.size()), &destinationSize, &scratchSize);
  if (!EFI_ERROR(status) && destinationSize > files.maxSize) {
    throw ToolFailure(files.input + ": the stream claims " + std::to_string(destinationSize) +
                      " decoded bytes, more than the limit of " + std::to_string(files.maxSize) + " (--max-size)");
  }
  std::chrono::steady_clock::duration elapsed{};
  // Every page of the output is written, so all are mapped before the decoding is timed.
  OutputRoom output(EFI_ERROR(status) ? 0 : destinationSize, true, "the decoded data");
  if (!EFI_ERROR(status)) {
    std::vector<uint8_t> scratch(scratchSize);
    auto start = std::chrono::steady_clock::now();
    status = codec.Decompress(input.data(), output.data(), scratch.data(), files.version);
    elapsed = std::chrono::steady_clock::now() - start;
  }
  if (EFI_ERROR(status)) {
    throw ToolFailure(std::string("decompress failed: ") + EfiStatusName(status));
  }
  WriteOutput(files.output, output.data(), destinationSize);
  if (files.stats) {
    PrintStats(options, "decompress", input.size(), destinationSize, elapsed);
  }
}

// The parser keeps references to these fields and fills them in later. The shared pointer held by
// each command's callback keeps them alive until then.
void AddFileArguments(CLI::App *command, const std::shared_ptr<CodecFiles> &files) {
  command->add_option("IN", files->input, "input file")->required();
  command->add_option("OUT", files->output, "output file")->required();
  command->add_flag("--stats", files->stats, "print sizes, ratio and throughput");
}

void SetupCompress(CLI::App &app, const ToolOptions &options) {
  auto files = std::make_shared<CodecFiles>();
  CLI::App *command = app.add_subcommand("compress", "Encode a file as a version-1 stream");
  AddFileArguments(command, files);
  command->footer("Example:\n  orvik-ras compress --stats memory-config.bin memory-config.z\n");
  command->callback([&options, files]() { RunCompress(options, *files); });
  TakesGlobalOptions(command, {"--json", "--image", "--linked", "--timeout", "--trace"});
}

void SetupDecompress(CLI::App &app, const ToolOptions &options) {
  auto files = std::make_shared<CodecFiles>();
  CLI::App *command = app.add_subcommand("decompress", "Decode a stream (version 1 or 2)");
  AddFileArguments(command, files);
  AddNumberOption(command, "--stream-version,--version", files->version,
                  "stream format: 1 (4-bit position-set size field) or 2 (5-bit); --version after decompress is the "
                  "same option, kept for scripts",
                  1, 2);
  AddNumberOption(command, "--max-size", files->maxSize,
                  "largest decoded size a stream may claim, in bytes (default 1 GiB)", 0, 0xFFFFFFFFu);
  command->footer("Example:\n  orvik-ras decompress --stream-version 2 section.z section.bin --stats --json\n");
  command->callback([&options, files]() { RunDecompress(options, *files); });
  TakesGlobalOptions(command, {"--json", "--image", "--linked", "--timeout", "--trace"});
}

}  // namespace

ORVIK_TOOL_COMMAND("compress", SetupCompress);
ORVIK_TOOL_COMMAND("decompress", SetupDecompress);

}  // namespace orvik::tool
