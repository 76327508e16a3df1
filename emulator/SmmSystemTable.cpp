// The SMM system table: SMRAM pool, processor I/O, processors, SMM protocol database,
// SMM configuration table and root SMI handlers.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI SmmInstallConfigurationTable(CONST EFI_SMM_SYSTEM_TABLE2 *Table, CONST EFI_GUID *Guid, VOID *Data,
                                               UINTN Size) {
  return HostService("SmmInstallConfigurationTable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SmmConfigurationTables().Install(Guid, Data); });
}

EFI_STATUS EFIAPI IoRead(CONST EFI_SMM_CPU_IO2_PROTOCOL *This, EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                         VOID *Buffer) {
  return HostService("IoRead", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Buffer == nullptr || Address > 0xFFFF) return EFI_INVALID_PARAMETER;
    if (Width != SMM_IO_UINT8) return EFI_UNSUPPORTED;
    auto *bytes = static_cast<UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; i++) bytes[i] = CurrentEmulator().Io().Read8(UINT16(Address));
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI IoWrite(CONST EFI_SMM_CPU_IO2_PROTOCOL *This, EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                          VOID *Buffer) {
  return HostService("IoWrite", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Buffer == nullptr || Address > 0xFFFF) return EFI_INVALID_PARAMETER;
    if (Width != SMM_IO_UINT8) return EFI_UNSUPPORTED;
    auto *bytes = static_cast<UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; i++) CurrentEmulator().Io().Write8(UINT16(Address), bytes[i]);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI MemAccess(CONST EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH, UINT64, UINTN, VOID *) {
  return HostService("MemAccess", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return HostService("SmmAllocatePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Pool().Allocate(Type, Size, Buffer); });
}

EFI_STATUS EFIAPI SmmFreePool(VOID *Buffer) {
  return HostService("SmmFreePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Pool().Free(Buffer); });
}

EFI_STATUS EFIAPI SmmStartupThisAp(EFI_AP_PROCEDURE Procedure, UINTN Cpu, VOID *Arguments) {
  return HostService("SmmStartupThisAp", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Cpus().StartupThisAp(Processors::Path::Smm, Procedure, Cpu, Arguments); });
}

EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                              VOID *Interface) {
  return HostService("SmmInstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    return CurrentEmulator().SmmProtocols().Install(Handle, Protocol, Interface);
  });
}

EFI_STATUS EFIAPI SmmUninstallProtocolInterface(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface) {
  return HostService("SmmUninstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SmmProtocols().Uninstall(Handle, Protocol, Interface); });
}

EFI_STATUS EFIAPI SmmHandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface) {
  return HostService("SmmHandleProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SmmProtocols().Handle(Handle, Protocol, Interface); });
}

EFI_STATUS EFIAPI SmmLocateProtocol(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return HostService("SmmLocateProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().SmmProtocols().Locate(Protocol, Registration, Interface); });
}

EFI_STATUS EFIAPI SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, CONST EFI_GUID *Type, EFI_HANDLE *Handle) {
  return HostService("SmiHandlerRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Smi().RegisterHandler(Handler, Type, Handle); });
}

template <typename F>
VOID *Member(F Function) {
  return reinterpret_cast<VOID *>(Function);
}

}  // namespace

void FillSmmSystemTable(EFI_SMM_SYSTEM_TABLE2 &T) {
  T = EFI_SMM_SYSTEM_TABLE2{};
  T.Hdr.Signature = 0x54534d53ULL;  // "SMST"
  T.Hdr.Revision = (1u << 16) | 70u;
  T.Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE2);
  T.SmmInstallConfigurationTable = Member(SmmInstallConfigurationTable);
  T.SmmIo.Mem.Read = MemAccess;
  T.SmmIo.Mem.Write = MemAccess;
  T.SmmIo.Io.Read = IoRead;
  T.SmmIo.Io.Write = IoWrite;
  T.SmmAllocatePool = SmmAllocatePool;
  T.SmmFreePool = SmmFreePool;
  T.SmmStartupThisAp = SmmStartupThisAp;
  T.SmmInstallProtocolInterface = SmmInstallProtocolInterface;
  T.SmmUninstallProtocolInterface = SmmUninstallProtocolInterface;
  T.SmmHandleProtocol = Member(SmmHandleProtocol);
  T.SmmLocateProtocol = SmmLocateProtocol;
  T.SmiHandlerRegister = SmiHandlerRegister;
}

}  // namespace orvik::emu
