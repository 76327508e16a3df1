// `compress IN OUT` and `decompress [--version 1|2] IN OUT`: the driver's codec on files.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "driver/codec/Codec.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct CodecFiles {
  std::string input;
  std::string output;
  bool stats = false;
  unsigned version = COMPRESS_VERSION_EFI;
};

std::vector<uint8_t> ReadInput(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw UsageError(Path + ": cannot be read");
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteOutput(const std::string &Path, const std::vector<uint8_t> &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out) {
    throw UsageError(Path + ": cannot be written");
  }
}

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
  if (Input.size() > 0xFFFFFFFFull) {
    throw UsageError(Files.input + ": larger than a stream can describe (4 GiB)");
  }
  // The encoder's work arrays come from the SMRAM pool of a booted platform.
  BootedPlatform Booted = BootPlatform(Options);
  auto Start = std::chrono::steady_clock::now();
  UINT64 Room = Input.size() + Input.size() / 8 + 64;
  std::vector<uint8_t> Output(Room);
  EFI_STATUS Status = CodecCompress(Input.data(), Input.size(), Output.data(), &Room);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Output.resize(Room);
    Status = CodecCompress(Input.data(), Input.size(), Output.data(), &Room);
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
  if (Input.size() > 0xFFFFFFFFull) {
    throw ToolFailure(std::string("decompress failed: ") + EfiStatusName(EFI_INVALID_PARAMETER));
  }
  auto Start = std::chrono::steady_clock::now();
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  EFI_STATUS Status = CodecGetInfo(Input.data(), static_cast<uint32_t>(Input.size()),
                                   &DestinationSize, &ScratchSize);
  std::vector<uint8_t> Output;
  if (!EFI_ERROR(Status)) {
    Output.resize(DestinationSize);
    std::vector<uint8_t> Scratch(ScratchSize);
    Status = CodecDecompress(Input.data(), Output.data(), Scratch.data(), Files.version);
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
}

void SetupDecompress(CLI::App &App, const ToolOptions &Options) {
  auto Files = std::make_shared<CodecFiles>();
  CLI::App *Command = App.add_subcommand("decompress", "decode a stream (version 1 or 2)");
  AddFileArguments(Command, Files);
  Command->add_option("--version", Files->version, "stream version: 1 (4-bit) or 2 (5-bit)")
      ->check(CLI::IsMember({1u, 2u}));
  Command->footer("Example:\n  orvik-ras decompress --version 2 section.z section.bin --stats --json\n");
  Command->callback([&Options, Files]() { RunDecompress(Options, *Files); });
}

}  // namespace

ORVIK_TOOL_COMMAND("compress", SetupCompress);
ORVIK_TOOL_COMMAND("decompress", SetupDecompress);

}  // namespace orvik::tool
