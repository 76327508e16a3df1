#include "emulator/host/RegisterName.h"

#include <string_view>

#include "driver/platform/ChannelCounterRegisters.h"
#include "driver/platform/DecoderRegisters.h"
#include "driver/platform/NotifyRegisters.h"
#include "driver/platform/RasRegisters.h"

namespace orvik::emu {

namespace {

// A register or a row (or grid) of them at a fixed stride; the name is the map's own, without "CSR_".
struct RegisterRange {
  uint32_t base;
  uint32_t stride;
  uint32_t count;
  uint32_t innerStride;  // second index (0: none)
  uint32_t innerCount;
  const char *name;
};

#define ORVIK_ONE(csr) \
  { csr, 0, 1, 0, 1, #csr }
#define ORVIK_ROW(csr, n) \
  { csr(0), csr(1) - csr(0), n, 0, 1, #csr }
#define ORVIK_WORDS(csr, n, name) \
  { csr, 4, n, 0, 1, name }

constexpr RegisterRange kRegisters[] = {
    ORVIK_ONE(CSR_CHANNEL_SAMPLE_GATE),
    ORVIK_ROW(CSR_SAD_RULE, SAD_RULE_COUNT),
    ORVIK_ROW(CSR_SAD_INTERLEAVE_LIST, SAD_RULE_COUNT),
    ORVIK_ONE(CSR_LOW_MEMORY_TOP),
    ORVIK_ONE(CSR_SOCKET_PAIR_LOW),
    ORVIK_ONE(CSR_SOCKET_PAIR_HIGH),
    ORVIK_ONE(CSR_CH_REMAP_XOR),
    ORVIK_ONE(CSR_CH_DECODE_MODE),
    ORVIK_ONE(CSR_CH_REMAP_ENABLE),
    ORVIK_ONE(CSR_MC_MODE),
    ORVIK_ROW(CSR_TAD_RULE, TAD_RULE_COUNT),
    ORVIK_ROW(CSR_TAD_CHANNEL_OFFSET, TAD_RULE_COUNT),
    ORVIK_ROW(CSR_RIR_RULE, RIR_RULE_COUNT),
    {CSR_RIR_ENTRY(0, 0), CSR_RIR_ENTRY(1, 0) - CSR_RIR_ENTRY(0, 0), RIR_RULE_COUNT,
     CSR_RIR_ENTRY(0, 1) - CSR_RIR_ENTRY(0, 0), RIR_WAY_COUNT, "CSR_RIR_ENTRY"},
    ORVIK_ROW(CSR_DIMM_MTR, DIMM_MTR_COUNT),
    ORVIK_ONE(CSR_CHANNEL_MAP_SELECT),
    ORVIK_ONE(CSR_NOTIFY_IO_BASE),
    ORVIK_ONE(CSR_RANK_OVERFLOW_STATUS),
    ORVIK_WORDS(CSR_RANK_ERROR_COUNTER_BASE, RANK_ERROR_COUNTER_WORDS, "CSR_RANK_ERROR_COUNTER"),
    {CSR_DEVICE_TAG_BASE, 1, 8, 0, 1, "CSR_DEVICE_TAG"},
    ORVIK_WORDS(CSR_CH_WORD_0C01411C, 4, "CSR_CH_WORD_0C01411C"),
    ORVIK_ONE(CSR_CH_WORD_0C014138),
    ORVIK_ONE(CSR_SOCKET_ERROR_SIGNAL),
    ORVIK_ONE(CSR_ERROR_SIGNAL_ROUTING),
    ORVIK_ONE(CSR_SOCKET_WORD_080240D8),
    ORVIK_ONE(CSR_CTL_WORD_030040AC),
    ORVIK_ONE(CSR_NODE_ERROR_ENABLE),
    ORVIK_ONE(CSR_ENGINE_CONTROL),
    ORVIK_ONE(CSR_ENGINE_POSITION_LOW),
    ORVIK_ONE(CSR_ENGINE_POSITION_HIGH),
    ORVIK_ONE(CSR_ENGINE_CHANNEL_SKIP),
    ORVIK_ONE(CSR_ENGINE_EVENT_ENABLE),
    ORVIK_ONE(CSR_CTL_BYTE_0B0110EC),
    ORVIK_ONE(CSR_CTL_WORD_0B0140B4),
    ORVIK_ONE(CSR_CTL_WORD_0B0140B8),
    ORVIK_ONE(CSR_CTL_WORD_0B0140C0),
    ORVIK_ONE(CSR_CTL_WORD_0B0140C4),
};

#undef ORVIK_ONE
#undef ORVIK_ROW
#undef ORVIK_WORDS

std::string Bare(const char *name) {
  std::string_view text(name);
  if (text.substr(0, 4) == "CSR_") text.remove_prefix(4);
  return std::string(text);
}

// The counter registers are a table of their own: one per controller and socket channel.
std::string ChannelCounterName(uint32_t csr) {
  for (unsigned mc = 0; mc < 2; mc++) {
    for (unsigned channel = 0; channel < 4; channel++) {
      if (CHANNEL_COUNTER_CSR[mc][channel] == csr)
        return "CHANNEL_COUNTER[" + std::to_string(mc) + "][" + std::to_string(channel) + "]";
    }
  }
  return "";
}

}  // namespace

std::string RegisterName(uint32_t csr) {
  for (const RegisterRange &r : kRegisters) {
    if (csr < r.base) continue;
    const uint32_t offset = csr - r.base;
    const uint32_t outer = r.stride == 0 ? 0 : offset / r.stride;
    const uint32_t rest = r.stride == 0 ? offset : offset % r.stride;
    if (outer >= r.count) continue;
    const uint32_t inner = r.innerStride == 0 ? 0 : rest / r.innerStride;
    if ((r.innerStride == 0 ? rest : rest % r.innerStride) != 0 || inner >= r.innerCount) continue;
    std::string name = Bare(r.name);
    if (r.count > 1) name += "[" + std::to_string(outer) + "]";
    if (r.innerCount > 1) name += "[" + std::to_string(inner) + "]";
    return name;
  }
  return ChannelCounterName(csr);
}

}  // namespace orvik::emu
