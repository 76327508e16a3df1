/*
 * Holds the entries in a vector and republishes its size and address through the bound members
 * after each change.
 */
#include "emulator/firmware/ConfigurationTables.h"

#include "emulator/host/GuidCompare.h"

namespace orvik::emu {

void ConfigurationTables::Bind(UINTN *count, EFI_CONFIGURATION_TABLE **entries) {
  count_ = count;
  pointer_ = entries;
  Sync();
}

// Needed even when only the size changed: push_back may move the vector's storage, leaving the
// published pointer dangling. An empty table is published as null.
void ConfigurationTables::Sync() {
  if (count_ != nullptr) *count_ = entries_.size();
  if (pointer_ != nullptr) *pointer_ = entries_.empty() ? nullptr : entries_.data();
}

EFI_STATUS ConfigurationTables::Install(const EFI_GUID *guid, void *table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!GuidEqual(it->VendorGuid, *guid)) continue;
    if (table == nullptr) {
      entries_.erase(it);
    } else {
      // Replaced in place, so a GUID has one entry and Find's first match is the only one.
      it->VendorTable = table;
    }
    Sync();
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  Sync();
  return EFI_SUCCESS;
}

void *ConfigurationTables::Find(const EFI_GUID &guid) const {
  for (auto &e : entries_) {
    if (GuidEqual(e.VendorGuid, guid)) return e.VendorTable;
  }
  return nullptr;
}

}  // namespace orvik::emu
