// Boot services: pool, events, protocol database, configuration table, Stall.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

// The memory type is only checked for range; requests of every accepted type go to the same boot
// pool.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return HostService("AllocatePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    // A refused request never reaches AllocateBootPool, so it does not use up an allocation
    // number.
    const EFI_STATUS status = buffer == nullptr || type >= EfiMaxMemoryType ? EFI_INVALID_PARAMETER
                                                                            : e.AllocateBootPool(size, buffer);
    // NoteAccess dereferences the trace, so it may be called only when there is one.
    if (e.Trace() != nullptr) {
      TraceEvent event;
      event.kind = TraceKind::PoolAllocate;
      event.value = size;
      // The status is tested first because buffer may be null after a failure; such an event
      // carries handle 0.
      event.handle = EFI_ERROR(status) ? 0 : e.BootPoolNumber(*buffer);
      event.status = status;
      e.NoteAccess(std::move(event));
    }
    return status;
  });
}

EFI_STATUS EFIAPI FreePool(VOID *buffer) {
  return HostService("FreePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    // The number must be read before the free, which erases it. A buffer the pool does not know
    // gives 0.
    const uint64_t number = e.BootPoolNumber(buffer);
    const EFI_STATUS status = e.FreeBootPool(buffer);
    if (e.Trace() != nullptr) {
      TraceEvent event;
      event.kind = TraceKind::PoolFree;
      event.handle = number;
      event.status = status;
      e.NoteAccess(std::move(event));
    }
    return status;
  });
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID *context, EFI_EVENT *event) {
  return HostService("CreateEvent", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().CreateEvent(type, tpl, notify, context, event); });
}

// An event with a notify function has it run inside this call, before SignalEvent returns.
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  return HostService("SignalEvent", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().SignalEvent(event); });
}

// The event leaves the emulator's list, so a later signal of the same handle is refused with
// EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  return HostService("CloseEvent", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().CloseEvent(event); });
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                           VOID *interface) {
  return HostService("InstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    // Native is the only interface type accepted; the protocol database is not told the type.
    if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    return CurrentEmulator().BootProtocols().Install(handle, protocol, interface);
  });
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID *protocol, VOID *interface) {
  return HostService("UninstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().BootProtocols().Uninstall(handle, protocol, interface);
  });
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID *protocol, VOID **interface) {
  return HostService("HandleProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const EFI_STATUS status = CurrentEmulator().BootProtocols().Handle(handle, protocol, interface);
    // Noted after the lookup so that the status goes with it, which records failed lookups too.
    NoteProtocolLookup(protocol, status, false);
    return status;
  });
}

// The event must already exist. The registration belongs to the boot protocol database, not to the
// SMM one.
EFI_STATUS EFIAPI RegisterProtocolNotify(CONST EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  return HostService("RegisterProtocolNotify", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().RegisterProtocolNotify(protocol, event, registration);
  });
}

// A null table removes the entry with this GUID. The system table's count and pointer are updated
// within the call.
EFI_STATUS EFIAPI InstallConfigurationTable(CONST EFI_GUID *guid, VOID *table) {
  return HostService("InstallConfigurationTable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().SystemConfigurationTables().Install(guid, table);
  });
}

// The wait is passed to the emulator's clock, and the service reports success for any length.
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  return HostService("Stall", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    CurrentEmulator().Clock().Stall(microseconds);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *protocol, VOID *registration, VOID **interface) {
  return HostService("LocateProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return LocateProtocolIn(false, protocol, registration, interface);
  });
}

// Some slots of the table have the generic type EFI_PROC. The cast drops the signature, so the
// compiler no longer checks these functions against their slots, and a caller must cast back to
// the right type before calling.
template <typename F>
EFI_PROC Proc(F function) {
  return reinterpret_cast<EFI_PROC>(function);
}

}  // namespace

void FillBootServices(EFI_BOOT_SERVICES &t) {
  // Clears the whole table first, so a service not assigned below stays a null pointer and a
  // driver that calls it will crash.
  t = EFI_BOOT_SERVICES{};
  // The text reads forwards in memory because the low byte, 0x42 or B, is stored first on a
  // little-endian machine.
  t.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  // The major version is in the upper 16 bits and the minor in the lower, so this is 0x00020046,
  // UEFI 2.7.
  t.Hdr.Revision = (2u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_TABLE_HEADER);
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SignalEvent = Proc(SignalEvent);
  t.CloseEvent = Proc(CloseEvent);
  t.InstallProtocolInterface = Proc(InstallProtocolInterface);
  t.UninstallProtocolInterface = Proc(UninstallProtocolInterface);
  t.HandleProtocol = Proc(HandleProtocol);
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.Stall = Stall;
  t.LocateProtocol = LocateProtocol;
}

}  // namespace orvik::emu
