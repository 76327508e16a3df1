// A protocol database (the boot-time one or the SMM one): handles carrying protocol
// interfaces, look-up by GUID, and (boot time) notification of later installs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

class ProtocolDatabase {
 public:
  struct Instance {
    EFI_HANDLE handle;
    EFI_GUID protocol;
    void *interface;
    uint64_t order;  // install order, 1-based
  };
  // Called after an install of the GUID it was registered for (event signalling, see Emulator).
  using InstallListener = std::function<void(const Instance &)>;

  // InstallProtocolInterface: a null *Handle makes a new handle; a given handle must exist.
  // EFI_INVALID_PARAMETER for null arguments, an unknown handle, or the protocol already on it.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID *protocol, void *interface);
  // UninstallProtocolInterface: EFI_NOT_FOUND unless that interface is on that handle.
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  // LocateProtocol without registration: the first instance installed. With a registration
  // (from RegisterNotify): the next instance installed after it that was not returned yet.
  EFI_STATUS Locate(const EFI_GUID *protocol, void *registration, void **interface);
  // HandleProtocol.
  EFI_STATUS Handle(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) const;

  // Registers Listener for later installs of Protocol; the returned key is the registration
  // handed back to the caller of RegisterProtocolNotify.
  void *RegisterNotify(const EFI_GUID &protocol, InstallListener listener);

  // Host-side queries.
  void *Find(const EFI_GUID &protocol) const;  // first interface or null
  std::vector<Instance> Instances() const { return instances_; }
  size_t Count(const EFI_GUID &protocol) const;
  // Makes a fresh handle with nothing on it.
  EFI_HANDLE NewHandle();

 private:
  struct Registration {
    EFI_GUID protocol;
    InstallListener listener;
    uint64_t returnedUpTo;  // install order of the last instance handed out through it
  };
  std::vector<Instance> instances_;
  std::vector<std::unique_ptr<uint64_t>> handles_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  uint64_t order_ = 0;
};

}  // namespace orvik::emu
