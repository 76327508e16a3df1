// Forward and reverse translation through the published table, as SMM code calls them.
#include <orvik-ras/RasServices.h>

#include "emulator/session/Session.h"

namespace orvik::session {

const AddressFacts &Session::Facts() {
  if (!facts_) facts_ = std::make_unique<AddressFacts>(model_);
  return *facts_;
}

TranslationRecord Session::Translate(uint64_t address) {
  RAS_SERVICE_TABLE *table = NeedTable("translate");
  const AddressFacts &facts = Facts();
  TranslationRecord out;
  out.address = address;
  DimmLocation &l = out.location;
  {
    emu::Emulator::ServiceScope call(*emu_,
                                     RAS_SERVICE_WORD(TranslateSystemAddress));  // the pool is checked when it ends
    out.status = table->TranslateSystemAddress(address, &l.socket, &l.mc, &l.channel, &l.dimm, &l.rank, &l.row,
                                               &l.column, &l.bank, &l.bankGroup, &l.chipId);
  }
  if (!EFI_ERROR(out.status)) out.label = facts.Label(l);
  out.warning = facts.NotMemory(address);
  return out;
}

TranslationRecord Session::Reverse(const DimmLocation &location) {
  RAS_SERVICE_TABLE *table = NeedTable("reverse");
  const AddressFacts &facts = Facts();
  TranslationRecord out;
  out.location = location;
  const DimmLocation &l = location;
  UINT64 address = ~0ull;
  {
    emu::Emulator::ServiceScope call(*emu_, RAS_SERVICE_WORD(TranslateDimmAddress));
    out.status = table->TranslateDimmAddress(l.socket, l.mc, l.channel, l.dimm, l.rank, l.row, l.column, l.bank,
                                             l.bankGroup, l.chipId, &address);
  }
  out.address = address;
  out.label = facts.Label(l);
  return out;
}

}  // namespace orvik::session
