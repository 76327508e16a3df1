/*
 * Keeps a list of GUID and pointer pairs and mirrors its size and address into the count and
 * pointer fields given to Bind. Those fields must outlive this object's use, and each change ends
 * in Sync because the vector may move its storage.
 */
#include "emulator/ConfigurationTables.h"

#include "emulator/GuidCompare.h"

namespace orvik::emu {

void ConfigurationTables::Bind(UINTN *Count, EFI_CONFIGURATION_TABLE **Entries) {
  count_ = Count;
  pointer_ = Entries;
  Sync();
}

void ConfigurationTables::Sync() {
  if (count_ != nullptr) *count_ = entries_.size();
  if (pointer_ != nullptr) *pointer_ = entries_.empty() ? nullptr : entries_.data();
}

EFI_STATUS ConfigurationTables::Install(const EFI_GUID *Guid, void *Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!GuidEqual(it->VendorGuid, *Guid)) continue;
    if (Table == nullptr) {
      // Erasing invalidates the iterator, so the loop must not continue after it.
      entries_.erase(it);
    } else {
      it->VendorTable = Table;
    }
    Sync();
    return EFI_SUCCESS;
  }
  if (Table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  Sync();
  return EFI_SUCCESS;
}

void *ConfigurationTables::Find(const EFI_GUID &Guid) const {
  for (auto &e : entries_) {
    if (GuidEqual(e.VendorGuid, Guid)) return e.VendorTable;
  }
  return nullptr;
}

}  // namespace orvik::emu
