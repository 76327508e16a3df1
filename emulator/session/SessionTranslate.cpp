// Forward and reverse translation through the published table, as SMM code calls them.
#include "emulator/session/Session.h"

namespace orvik::session {

// Translates addresses both ways through the published table's services and adds what the platform
// model knows about the slot or address. Facts builds that knowledge on first use and keeps it for
// later calls.
const AddressFacts &Session::Facts() {
  if (!facts_) facts_ = std::make_unique<AddressFacts>(model_);
  return *facts_;
}

TranslationRecord Session::Translate(uint64_t address) {
  NeedTable("translate");
  const AddressFacts &facts = Facts();
  TranslationRecord out;
  out.address = address;
  DimmLocation &l = out.location;
  out.status = Serve(RAS_SERVICE_WORD(TranslateSystemAddress), [&](const RAS_SERVICE_TABLE &t) {
    return t.TranslateSystemAddress(address, &l.socket, &l.mc, &l.channel, &l.dimm, &l.rank, &l.row, &l.column, &l.bank,
                                    &l.bankGroup, &l.chipId);
  });
  // A failed translation may leave the location unset, so it gets no label; the warning depends on
  // the address alone.
  if (!EFI_ERROR(out.status)) out.label = facts.Label(l);
  out.warning = facts.NotMemory(address);
  return out;
}

TranslationRecord Session::Reverse(const DimmLocation &location) {
  NeedTable("reverse");
  const AddressFacts &facts = Facts();
  TranslationRecord out;
  out.location = location;
  const DimmLocation &l = location;
  // Stays all ones if the service writes no address. The label below comes from the caller's
  // location, so it is looked up even on failure.
  UINT64 address = ~0ull;
  out.status = Serve(RAS_SERVICE_WORD(TranslateDimmAddress), [&](const RAS_SERVICE_TABLE &t) {
    return t.TranslateDimmAddress(l.socket, l.mc, l.channel, l.dimm, l.rank, l.row, l.column, l.bank, l.bankGroup,
                                  l.chipId, &address);
  });
  out.address = address;
  out.label = facts.Label(l);
  return out;
}

}  // namespace orvik::session
