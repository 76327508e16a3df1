#include "tools/batch/AddressTranslator.h"

namespace orvik::tool::batch {

AddressTranslator::AddressTranslator(std::unique_ptr<session::Session> booted)
    : session_(std::move(booted)), facts_(session_->Facts()) {
  // A stream of a million addresses would log sixteen million reads; the counters still count.
  session_->Emu().Registers().SetLogEnabled(false);
}

void AddressTranslator::Forward(TranslateRecord &r) const { r.result = session_->Translate(r.result.address); }

void AddressTranslator::Reverse(ReverseRecord &r) const { r.result = session_->Reverse(r.result.location); }

}  // namespace orvik::tool::batch
