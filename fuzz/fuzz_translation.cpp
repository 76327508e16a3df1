// Translation under arbitrary decoder contents: the input overwrites decoder registers of the
// booted default platform, then an address is translated forward and the result back, and an
// arbitrary location is translated back. No stage may read outside its tables, and a reverse
// success always names an address the forward translation maps to the same location. The
// booted platform is reused: its registers go back to the boot's after every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/platform/DecoderRegisters.h"
#include "emulator/BootSnapshot.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/model/PlatformFile.h"

namespace {

struct Platform {
  orvik::emu::Emulator *emu;
  orvik::emu::BootSnapshot *snapshot;
  RAS_SERVICE_TABLE *table;
  std::vector<uint32_t> csrs;
};

Platform &Booted() {
  static Platform p = [] {
    Platform b;
    // Held for the process's life, so the leak checker at exit sees it still reachable.
    static auto *booted = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    booted->BootOrFail();
    b.emu = &booted->Emu();
    b.emu->Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
    b.snapshot = new orvik::emu::BootSnapshot(*b.emu);
    b.table = booted->Table();
    b.csrs = {CSR_LOW_MEMORY_TOP,  CSR_CH_REMAP_XOR, CSR_CH_DECODE_MODE,
              CSR_CH_REMAP_ENABLE, CSR_MC_MODE,      CSR_CHANNEL_MAP_SELECT};
    for (uint32_t i = 0; i < SAD_RULE_COUNT; i++)
      b.csrs.insert(b.csrs.end(), {CSR_SAD_RULE(i), CSR_SAD_INTERLEAVE_LIST(i)});
    for (uint32_t i = 0; i < TAD_RULE_COUNT; i++)
      b.csrs.insert(b.csrs.end(), {CSR_TAD_RULE(i), CSR_TAD_CHANNEL_OFFSET(i)});
    for (uint32_t i = 0; i < RIR_RULE_COUNT; i++) {
      b.csrs.push_back(CSR_RIR_RULE(i));
      for (uint32_t j = 0; j < RIR_WAY_COUNT; j++) b.csrs.push_back(CSR_RIR_ENTRY(i, j));
    }
    for (uint32_t d = 0; d < 3; d++) b.csrs.push_back(CSR_DIMM_MTR(d));
    return b;
  }();
  return p;
}

template <typename T>
T Take(const uint8_t *&data, size_t &size) {
  T value{};
  size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Platform &p = Booted();
  orvik::emu::RegisterFile &regs = p.emu->Registers();
  uint64_t address = Take<uint64_t>(data, size);
  for (unsigned written = 0; size >= 6 && written < 32; written++) {
    uint8_t pick = Take<uint8_t>(data, size);
    uint8_t where = Take<uint8_t>(data, size);
    uint32_t value = Take<uint32_t>(data, size);
    // Nodes 0 and 2 hold the memory; channel 0xFF reaches node registers.
    orvik::emu::CsrKey key{uint8_t((where & 1) * 2), uint8_t((where >> 1) & 3), p.csrs[pick % p.csrs.size()]};
    if (where & 0x80) key.channel = 0xFF;
    regs.Poke(key, value);
  }
  UINT8 s, mc, ch, d, r, b, g, c;
  UINT32 row, col;
  p.table->TranslateSystemAddress(address, &s, &mc, &ch, &d, &r, &row, &col, &b, &g, &c);
  UINT64 back = 0;
  EFI_STATUS status = p.table->TranslateDimmAddress(s, mc, ch, d, r, row, col, b, g, c, &back);
  if (status == EFI_SUCCESS) {
    UINT8 s2, mc2, ch2, d2, r2, b2, g2, c2;
    UINT32 row2, col2;
    if (p.table->TranslateSystemAddress(back, &s2, &mc2, &ch2, &d2, &r2, &row2, &col2, &b2, &g2, &c2) != EFI_SUCCESS ||
        s2 != s || mc2 != mc || ch2 != ch || d2 != d || r2 != r || row2 != row || col2 != col || b2 != b || g2 != g ||
        c2 != c) {
      std::abort();
    }
  }
  // An arbitrary location, from whatever input is left.
  UINT8 loc[8];
  for (UINT8 &v : loc) v = Take<uint8_t>(data, size);
  p.table->TranslateDimmAddress(loc[0] & 3, loc[1] & 1, loc[2] & 3, loc[3] % 3, loc[4] & 3, Take<uint32_t>(data, size),
                                Take<uint32_t>(data, size), loc[5], loc[6], loc[7], &back);
  p.snapshot->RestoreRegisters();
  return 0;
}
