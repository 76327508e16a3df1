#include "emulator/ProtocolDatabase.h"

#include <algorithm>

#include "emulator/GuidCompare.h"

namespace orvik::emu {

EFI_HANDLE ProtocolDatabase::NewHandle() {
  handles_.push_back(std::make_unique<uint64_t>(handles_.size() + 1));
  return handles_.back().get();
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, void *Interface) {
  if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr) {
    bool known = std::any_of(handles_.begin(), handles_.end(),
                             [&](const auto &h) { return h.get() == *Handle; });
    if (!known) return EFI_INVALID_PARAMETER;
    for (auto &inst : instances_) {
      if (inst.handle == *Handle && GuidEqual(inst.protocol, *Protocol)) return EFI_INVALID_PARAMETER;
    }
  } else {
    *Handle = NewHandle();
  }
  Instance inst{*Handle, *Protocol, Interface, ++order_};
  instances_.push_back(inst);
  // Listeners may install further protocols; iterate over indices of a stable list.
  for (size_t i = 0; i < registrations_.size(); i++) {
    Registration *reg = registrations_[i].get();
    if (GuidEqual(reg->protocol, inst.protocol) && reg->listener) reg->listener(inst);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->handle == Handle && GuidEqual(it->protocol, *Protocol) && it->interface == Interface) {
      instances_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    auto found = std::find_if(registrations_.begin(), registrations_.end(),
                              [&](const auto &r) { return r.get() == Registration; });
    if (found == registrations_.end()) return EFI_INVALID_PARAMETER;
    struct Registration *reg = found->get();
    for (auto &inst : instances_) {
      if (inst.order > reg->returnedUpTo && GuidEqual(inst.protocol, reg->protocol)) {
        reg->returnedUpTo = inst.order;
        *Interface = inst.interface;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  for (auto &inst : instances_) {
    if (GuidEqual(inst.protocol, *Protocol)) {
      *Interface = inst.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Handle(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) const {
  if (Handle == nullptr || Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &inst : instances_) {
    if (inst.handle == Handle && GuidEqual(inst.protocol, *Protocol)) {
      *Interface = inst.interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

void *ProtocolDatabase::RegisterNotify(const EFI_GUID &Protocol, InstallListener Listener) {
  registrations_.push_back(std::make_unique<Registration>(Registration{Protocol, std::move(Listener), order_}));
  return registrations_.back().get();
}

void *ProtocolDatabase::Find(const EFI_GUID &Protocol) const {
  for (auto &inst : instances_) {
    if (GuidEqual(inst.protocol, Protocol)) return inst.interface;
  }
  return nullptr;
}

size_t ProtocolDatabase::Count(const EFI_GUID &Protocol) const {
  return std::count_if(instances_.begin(), instances_.end(),
                       [&](const Instance &i) { return GuidEqual(i.protocol, Protocol); });
}

}  // namespace orvik::emu
