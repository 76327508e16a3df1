// Forward and reverse translation through the published table, as SMM code calls them.
#include "emulator/session/Session.h"

namespace orvik::session {

TranslationRecord Session::Translate(uint64_t Address) {
  RAS_SERVICE_TABLE *Table = NeedTable("translate");
  TranslationRecord Out;
  Out.address = Address;
  DimmLocation &L = Out.location;
  emu::Emulator::SmmScope Smm(*emu_);
  Out.status = Table->TranslateSystemAddress(Address, &L.socket, &L.mc, &L.channel, &L.dimm, &L.rank, &L.row,
                                             &L.column, &L.bank, &L.bankGroup, &L.chipId);
  return Out;
}

TranslationRecord Session::Reverse(const DimmLocation &Location) {
  RAS_SERVICE_TABLE *Table = NeedTable("reverse");
  TranslationRecord Out;
  Out.location = Location;
  const DimmLocation &L = Location;
  UINT64 Address = ~0ull;
  emu::Emulator::SmmScope Smm(*emu_);
  Out.status = Table->TranslateDimmAddress(L.socket, L.mc, L.channel, L.dimm, L.rank, L.row, L.column, L.bank,
                                           L.bankGroup, L.chipId, &Address);
  Out.address = Address;
  return Out;
}

}  // namespace orvik::session
