/*
 * Holds protocol interfaces in install order and answers look-ups by scanning that list. Install
 * gives each instance a rising number and then calls the listeners registered for its GUID. A
 * registration remembers the last number handed out through it, and Locate continues from there,
 * so an instance comes back at most once per registration. Handles and registration keys are
 * addresses of heap objects the database owns, so they stay valid while its vectors grow.
 */
#include "emulator/firmware/ProtocolDatabase.h"

#include <algorithm>

#include "emulator/host/GuidCompare.h"

namespace orvik::emu {

EFI_HANDLE ProtocolDatabase::NewHandle() {
  handles_.push_back(std::make_unique<uint64_t>(handles_.size() + 1));
  return handles_.back().get();
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *handle, const EFI_GUID *protocol, void *interface) {
  if (handle == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr) {
    // The caller's handle is only compared with the known addresses and not dereferenced, so a
    // stray pointer ends in an error.
    bool known = std::any_of(handles_.begin(), handles_.end(), [&](const auto &h) { return h.get() == *handle; });
    if (!known) return EFI_INVALID_PARAMETER;
    for (auto &inst : instances_) {
      if (inst.handle == *handle && GuidEqual(inst.protocol, *protocol)) return EFI_INVALID_PARAMETER;
    }
  } else {
    *handle = NewHandle();
  }
  // Listeners get this local copy; a reference into instances_ could dangle once a listener
  // installs something and the vector reallocates.
  Instance inst{*handle, *protocol, interface, ++order_};
  instances_.push_back(inst);
  // Listeners may install further protocols; iterate over indices of a stable list.
  for (size_t i = 0; i < registrations_.size(); i++) {
    // The registration itself does not move when a listener adds others. The loop reads the size
    // afresh, so one added during the pass is visited too.
    Registration *reg = registrations_[i].get();
    if (GuidEqual(reg->protocol, inst.protocol) && reg->listener) reg->listener(inst);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->handle == handle && GuidEqual(it->protocol, *protocol) && it->interface == interface) {
      instances_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID *protocol, void *registration, void **interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    auto found = std::find_if(registrations_.begin(), registrations_.end(),
                              [&](const auto &r) { return r.get() == registration; });
    if (found == registrations_.end()) return EFI_INVALID_PARAMETER;
    struct Registration *reg = found->get();
    for (auto &inst : instances_) {
      // The registration's own GUID decides the match, not the protocol argument. If it was made
      // at order 3 and matching instances follow as 4 and 6, successive calls return 4, then 6,
      // then EFI_NOT_FOUND.
      if (inst.order > reg->returnedUpTo && GuidEqual(inst.protocol, reg->protocol)) {
        reg->returnedUpTo = inst.order;
        *interface = inst.interface;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  for (auto &inst : instances_) {
    if (GuidEqual(inst.protocol, *protocol)) {
      *interface = inst.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Handle(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) const {
  if (handle == nullptr || protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &inst : instances_) {
    if (inst.handle == handle && GuidEqual(inst.protocol, *protocol)) {
      *interface = inst.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_UNSUPPORTED;
}

void *ProtocolDatabase::RegisterNotify(const EFI_GUID &protocol, InstallListener listener) {
  // Starting from the current order_ leaves out whatever was installed before the registration.
  registrations_.push_back(std::make_unique<Registration>(Registration{protocol, std::move(listener), order_}));
  return registrations_.back().get();
}

void *ProtocolDatabase::Find(const EFI_GUID &protocol) const {
  for (auto &inst : instances_) {
    if (GuidEqual(inst.protocol, protocol)) return inst.interface;
  }
  return nullptr;
}

size_t ProtocolDatabase::Count(const EFI_GUID &protocol) const {
  return std::count_if(instances_.begin(), instances_.end(),
                       [&](const Instance &i) { return GuidEqual(i.protocol, protocol); });
}

}  // namespace orvik::emu
