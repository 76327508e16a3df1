// The SMM system table: SMRAM pool, processor I/O, processors, SMM protocol database,
// SMM configuration table and root SMI handlers.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/host/ProtocolName.h"

namespace orvik::emu {

namespace {

void NoteIo(Emulator &e, TraceKind kind, UINT64 address, UINT8 value) {
  TraceEvent event;
  event.kind = kind;
  event.port = static_cast<uint16_t>(address);
  event.value = value;
  e.NoteAccess(std::move(event));
}

// Pool blocks are named by their allocation number, never by address: the same in every run.
uint64_t AllocationNumber(Emulator &e, const void *buffer) {
  for (const SmramPool::Block &b : e.Pool().LiveBlocks()) {
    if (b.address == reinterpret_cast<uint64_t>(buffer)) return b.serial;
  }
  return 0;
}

// Just the GUID and the data pointer reach the table store; size is not passed on.
EFI_STATUS EFIAPI SmmInstallConfigurationTable(CONST EFI_SMM_SYSTEM_TABLE2 *table, CONST EFI_GUID *guid, VOID *data,
                                               UINTN size) {
  return HostService("SmmInstallConfigurationTable", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().SmmConfigurationTables().Install(guid, data); });
}

EFI_STATUS EFIAPI IoRead(CONST EFI_SMM_CPU_IO2_PROTOCOL *self, EFI_SMM_IO_WIDTH width, UINT64 address, UINTN count,
                         VOID *buffer) {
  return HostService("IoRead", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (buffer == nullptr || address > 0xFFFF) return EFI_INVALID_PARAMETER;
    if (width != SMM_IO_UINT8) return EFI_UNSUPPORTED;
    auto *bytes = static_cast<UINT8 *>(buffer);
    Emulator &e = CurrentEmulator();
    for (UINTN i = 0; i < count; i++) {
      bytes[i] = e.Io().Read8(UINT16(address));
      if (e.Trace() != nullptr) NoteIo(e, TraceKind::IoRead, address, bytes[i]);
    }
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI IoWrite(CONST EFI_SMM_CPU_IO2_PROTOCOL *self, EFI_SMM_IO_WIDTH width, UINT64 address, UINTN count,
                          VOID *buffer) {
  return HostService("IoWrite", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (buffer == nullptr || address > 0xFFFF) return EFI_INVALID_PARAMETER;
    if (width != SMM_IO_UINT8) return EFI_UNSUPPORTED;
    auto *bytes = static_cast<UINT8 *>(buffer);
    Emulator &e = CurrentEmulator();
    for (UINTN i = 0; i < count; i++) {
      if (e.Trace() != nullptr) NoteIo(e, TraceKind::IoWrite, address, bytes[i]);
      e.Io().Write8(UINT16(address), bytes[i]);
    }
    return EFI_SUCCESS;
  });
}

// Memory access through the table is refused whatever the arguments, which is why they are
// unnamed.
EFI_STATUS EFIAPI MemAccess(CONST EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH, UINT64, UINTN, VOID *) {
  return HostService("MemAccess", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return HostService("SmmAllocatePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    EFI_STATUS status = EFI_SUCCESS;
    const std::optional<EFI_STATUS> refused = e.Faults().Take(FaultService::SmmAllocatePool, {}, size);
    if (refused) {
      e.Pool().CountRefused();
      if (buffer != nullptr) *buffer = nullptr;
      status = *refused;
    } else {
      status = e.Pool().Allocate(type, size, buffer);
    }
    if (e.Trace() != nullptr) {
      TraceEvent event;
      event.kind = TraceKind::PoolAllocate;
      event.smm = true;
      event.value = size;
      event.handle = e.Pool().AllocationCalls();
      event.status = status;
      event.fault = refused.has_value();
      e.NoteAccess(std::move(event));
    }
    return status;
  });
}

EFI_STATUS EFIAPI SmmFreePool(VOID *buffer) {
  return HostService("SmmFreePool", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    TraceEvent event;
    event.kind = TraceKind::PoolFree;
    event.smm = true;
    if (e.Trace() != nullptr) event.handle = AllocationNumber(e, buffer);
    const EFI_STATUS status = e.Pool().Free(buffer);
    if (e.Trace() != nullptr) {
      event.status = status;
      e.NoteAccess(std::move(event));
    }
    return status;
  });
}

EFI_STATUS EFIAPI SmmStartupThisAp(EFI_AP_PROCEDURE procedure, UINTN cpu, VOID *arguments) {
  return HostService("SmmStartupThisAp", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    // The path is fixed to Smm here; the procedure, processor number and arguments pass through as
    // given.
    return CurrentEmulator().Cpus().StartupThisAp(Processors::Path::Smm, procedure, cpu, arguments);
  });
}

EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE *handle, CONST EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                              VOID *interface) {
  return HostService("SmmInstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    Emulator &e = CurrentEmulator();
    if (protocol != nullptr && !e.Faults().Empty()) {
      if (auto refused = e.Faults().Take(FaultService::SmmInstallProtocolInterface, ProtocolName(*protocol))) {
        return *refused;
      }
    }
    return e.SmmProtocols().Install(handle, protocol, interface);
  });
}

EFI_STATUS EFIAPI SmmUninstallProtocolInterface(EFI_HANDLE handle, CONST EFI_GUID *protocol, VOID *interface) {
  return HostService("SmmUninstallProtocolInterface", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().SmmProtocols().Uninstall(handle, protocol, interface);
  });
}

EFI_STATUS EFIAPI SmmHandleProtocol(EFI_HANDLE handle, CONST EFI_GUID *protocol, VOID **interface) {
  return HostService("SmmHandleProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const EFI_STATUS status = CurrentEmulator().SmmProtocols().Handle(handle, protocol, interface);
    NoteProtocolLookup(protocol, status, true);
    return status;
  });
}

EFI_STATUS EFIAPI SmmLocateProtocol(CONST EFI_GUID *protocol, VOID *registration, VOID **interface) {
  return HostService("SmmLocateProtocol", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return LocateProtocolIn(true, protocol, registration, interface);
  });
}

EFI_STATUS EFIAPI SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 handler, CONST EFI_GUID *type, EFI_HANDLE *handle) {
  return HostService("SmiHandlerRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const EFI_STATUS status = CurrentEmulator().Smi().RegisterHandler(handler, type, handle);
    NoteSmiRegistration(type == nullptr ? "root" : "guided " + GuidToString(*type), handle, status);
    return status;
  });
}

// Converts a function of any signature for the table members declared as VOID pointers. The
// compiler cannot check such an assignment, so the signature must be kept equal to the one the
// driver calls through.
template <typename F>
VOID *Member(F function) {
  return reinterpret_cast<VOID *>(function);
}

}  // namespace

void FillSmmSystemTable(EFI_SMM_SYSTEM_TABLE2 &t) {
  // Whatever is not assigned below stays zero, so the driver would find a null pointer there.
  t = EFI_SMM_SYSTEM_TABLE2{};
  // The bytes read as text in little-endian order: 0x53 'S' is the lowest and comes first in
  // memory.
  t.Hdr.Signature = 0x54534d53ULL;  // "SMST"
  // Major version in the high half, minor in the low: 0x00010046, or 1.70.
  t.Hdr.Revision = (1u << 16) | 70u;
  // Covers the whole table, not just the common header.
  t.Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE2);
  t.SmmInstallConfigurationTable = Member(SmmInstallConfigurationTable);
  // One function serves both directions because it ignores its arguments.
  t.SmmIo.Mem.Read = MemAccess;
  t.SmmIo.Mem.Write = MemAccess;
  t.SmmIo.Io.Read = IoRead;
  t.SmmIo.Io.Write = IoWrite;
  // Assigned without Member, so a signature that no longer fits the table fails to compile.
  t.SmmAllocatePool = SmmAllocatePool;
  t.SmmFreePool = SmmFreePool;
  t.SmmStartupThisAp = SmmStartupThisAp;
  t.SmmInstallProtocolInterface = SmmInstallProtocolInterface;
  t.SmmUninstallProtocolInterface = SmmUninstallProtocolInterface;
  t.SmmHandleProtocol = Member(SmmHandleProtocol);
  t.SmmLocateProtocol = SmmLocateProtocol;
  t.SmiHandlerRegister = SmiHandlerRegister;
}

}  // namespace orvik::emu
