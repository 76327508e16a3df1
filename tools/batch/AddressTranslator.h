// One booted platform serving a whole stream of translations: the session's own translate
// (slot 35) and reverse (slot 36) per record, with the DIMM's label and the not-memory warning
// the session puts on its record. Nothing the service reads is cached: it reads its registers
// on every call, as it does in firmware.
#pragma once
#include <memory>
#include <string>

#include "emulator/session/Session.h"
#include "tools/batch/BatchRecords.h"

namespace orvik::tool::batch {

class AddressTranslator {
 public:
  // Serves from Booted, a session whose driver came up and published its table.
  explicit AddressTranslator(std::unique_ptr<session::Session> booted);

  // Fills R.result for R.result.address.
  void Forward(TranslateRecord &r) const;
  // Fills R.result (address, status, label) for R.result.location.
  void Reverse(ReverseRecord &r) const;

  const session::AddressFacts &Facts() const { return facts_; }
  RAS_SERVICE_TABLE *Table() const { return session_->Table(); }

 private:
  std::unique_ptr<session::Session> session_;
  const session::AddressFacts &facts_;
};

}  // namespace orvik::tool::batch
