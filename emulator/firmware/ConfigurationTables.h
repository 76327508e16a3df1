// A configuration table (the system table's or the SMST's): GUID and pointer entries, kept
// in sync with the count and pointer members of the table that publishes it.
#pragma once
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

class ConfigurationTables {
 public:
  // The table members to keep up to date after every change.
  void Bind(UINTN *count, EFI_CONFIGURATION_TABLE **entries);
  // InstallConfigurationTable: adds or replaces the entry; a null Table removes it
  // (EFI_NOT_FOUND when there is none). EFI_INVALID_PARAMETER for a null Guid.
  EFI_STATUS Install(const EFI_GUID *guid, void *table);
  void *Find(const EFI_GUID &guid) const;  // the entry's table or null
  const std::vector<EFI_CONFIGURATION_TABLE> &Entries() const { return entries_; }

 private:
  void Sync();
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
  UINTN *count_ = nullptr;
  EFI_CONFIGURATION_TABLE **pointer_ = nullptr;
};

}  // namespace orvik::emu
