// Boot services: pool, events, protocol database, configuration table, Stall.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return HostService("AllocatePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Buffer == nullptr || Type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
    return CurrentEmulator().AllocateBootPool(Size, Buffer);
  });
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  return HostService("FreePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().FreeBootPool(Buffer); });
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  return HostService("CreateEvent", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().CreateEvent(Type, Tpl, Notify, Context, Event); });
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  return HostService("SignalEvent", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SignalEvent(Event); });
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  return HostService("CloseEvent", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().CloseEvent(Event); });
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  return HostService("InstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    return CurrentEmulator().BootProtocols().Install(Handle, Protocol, Interface);
  });
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  return HostService("UninstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().BootProtocols().Uninstall(Handle, Protocol, Interface); });
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return HostService("HandleProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().BootProtocols().Handle(Handle, Protocol, Interface); });
}

EFI_STATUS EFIAPI RegisterProtocolNotify(CONST EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return HostService("RegisterProtocolNotify", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().RegisterProtocolNotify(Protocol, Event, Registration); });
}

EFI_STATUS EFIAPI InstallConfigurationTable(CONST EFI_GUID *Guid, VOID *Table) {
  return HostService("InstallConfigurationTable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SystemConfigurationTables().Install(Guid, Table); });
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  return HostService("Stall", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    CurrentEmulator().Clock().Stall(Microseconds);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return HostService("LocateProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().BootProtocols().Locate(Protocol, Registration, Interface); });
}

template <typename F>
EFI_PROC Proc(F Function) {
  return reinterpret_cast<EFI_PROC>(Function);
}

}  // namespace

void FillBootServices(EFI_BOOT_SERVICES &T) {
  T = EFI_BOOT_SERVICES{};
  T.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  T.Hdr.Revision = (2u << 16) | 70u;
  T.Hdr.HeaderSize = sizeof(EFI_TABLE_HEADER);
  T.AllocatePool = AllocatePool;
  T.FreePool = FreePool;
  T.CreateEvent = CreateEvent;
  T.SignalEvent = Proc(SignalEvent);
  T.CloseEvent = Proc(CloseEvent);
  T.InstallProtocolInterface = Proc(InstallProtocolInterface);
  T.UninstallProtocolInterface = Proc(UninstallProtocolInterface);
  T.HandleProtocol = Proc(HandleProtocol);
  T.RegisterProtocolNotify = RegisterProtocolNotify;
  T.InstallConfigurationTable = InstallConfigurationTable;
  T.Stall = Stall;
  T.LocateProtocol = LocateProtocol;
}

}  // namespace orvik::emu
