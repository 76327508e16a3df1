// Forward and reverse translation through the published table, as SMM code calls them.
#include "emulator/session/Session.h"

namespace orvik::session {

// Wraps the table's two translations, keeping the input and the result in one record. Both fetch
// the table first, then hold an SMM scope until they return. The driver's status is passed on as
// it is, so a caller checks it before using the output.
TranslationRecord Session::Translate(uint64_t address) {
  RAS_SERVICE_TABLE *table = NeedTable("translate");
  TranslationRecord out;
  out.address = address;
  DimmLocation &l = out.location;
  emu::Emulator::SmmScope smm(*emu_);
  out.status = table->TranslateSystemAddress(address, &l.socket, &l.mc, &l.channel, &l.dimm, &l.rank, &l.row, &l.column,
                                             &l.bank, &l.bankGroup, &l.chipId);
  return out;
}

TranslationRecord Session::Reverse(const DimmLocation &location) {
  RAS_SERVICE_TABLE *table = NeedTable("reverse");
  TranslationRecord out;
  out.location = location;
  const DimmLocation &l = location;
  // All ones, so an address the driver left unwritten is not mistaken for 0.
  UINT64 address = ~0ull;
  emu::Emulator::SmmScope smm(*emu_);
  out.status = table->TranslateDimmAddress(l.socket, l.mc, l.channel, l.dimm, l.rank, l.row, l.column, l.bank,
                                           l.bankGroup, l.chipId, &address);
  out.address = address;
  return out;
}

}  // namespace orvik::session
