// Platform files are user input to the tool: any text is either refused with a
// PlatformLoadError or loaded into a model whose dump loads back to the same dump.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  PlatformModel model;
  try {
    model = LoadPlatformText(text, "fuzz.json");
  } catch (const PlatformLoadError &) {
    return 0;
  }
  std::string dump = DumpPlatform(model, nullptr).dump(2);
  std::string again;
  try {
    again = DumpPlatform(LoadPlatformText(dump, "dump.json"), nullptr).dump(2);
  } catch (const PlatformLoadError &) {
    std::abort();  // a dump must always load
  }
  if (again != dump) std::abort();
  return 0;
}
