// UEFI system table, boot services and runtime services, in their published member order
// up to the last member this driver uses.
#pragma once
#include "../base/Base.h"

// The firmware calls this back with the Context that was given to CreateEvent, so what it points
// to must live as long as the event.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

#define EVT_NOTIFY_SIGNAL 0x00000200
#define TPL_CALLBACK 8

typedef VOID *EFI_PROC;  // a member the driver never calls

// Member order is the contract here: each call goes through a fixed offset in a table the firmware
// fills. Unused members keep their pointer-sized slot, since removing one would send later calls
// through the wrong pointer.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_PROC RaiseTPL;
  EFI_PROC RestoreTPL;
  EFI_PROC AllocatePages;
  EFI_PROC FreePages;
  EFI_PROC GetMemoryMap;
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
   EFI_EVENT *Event);
  EFI_PROC SetTimer;
  EFI_PROC WaitForEvent;
  EFI_PROC SignalEvent;
  EFI_PROC CloseEvent;
  EFI_PROC CheckEvent;
  EFI_PROC InstallProtocolInterface;
  EFI_PROC ReinstallProtocolInterface;
  EFI_PROC UninstallProtocolInterface;
  EFI_PROC HandleProtocol;
  // This slot counts too: without it RegisterProtocolNotify would sit at 160 instead of 168.
  VOID *Reserved;
  // Event must already exist, so CreateEvent comes first. The value returned in Registration can
  // be passed to LocateProtocol to find newly installed instances.
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)
  (CONST EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_PROC LocateHandle;
  EFI_PROC LocateDevicePath;
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(CONST EFI_GUID *Guid, VOID *Table);
  EFI_PROC LoadImage;
  EFI_PROC StartImage;
  EFI_PROC Exit;
  EFI_PROC UnloadImage;
  EFI_PROC ExitBootServices;
  EFI_PROC GetNextMonotonicCount;
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  EFI_PROC SetWatchdogTimer;
  EFI_PROC ConnectController;
  EFI_PROC DisconnectController;
  EFI_PROC OpenProtocol;
  EFI_PROC CloseProtocol;
  EFI_PROC OpenProtocolInformation;
  EFI_PROC ProtocolsPerHandle;
  EFI_PROC LocateHandleBuffer;
  EFI_STATUS(EFIAPI *LocateProtocol)
  (CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
} EFI_BOOT_SERVICES;
// With a 24-byte header and 8-byte pointers, AllocatePool follows five members: 24 + 5 x 8 = 64. A
// build with 4-byte pointers stops here.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "boot services layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80, "boot services layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168,
              "boot services layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192,
              "boot services layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, Stall) == 248, "boot services layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "boot services layout");

// These bits are combined in Attributes; runtime access is valid only together with boot service
// access.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004

// DataSize goes in as the capacity of Data and comes back as the size of the variable, so set it
// again before each call.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// DataSize counts bytes, not characters, and a size of zero deletes the variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, CONST VOID *Data);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_PROC GetTime;
  EFI_PROC SetTime;
  EFI_PROC GetWakeupTime;
  EFI_PROC SetWakeupTime;
  EFI_PROC SetVirtualAddressMap;
  EFI_PROC ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_PROC GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
} EFI_RUNTIME_SERVICES;
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72,
              "runtime services layout");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88,
              "runtime services layout");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow this 32-bit member, so ConsoleInHandle starts at 40, not 36.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Must not be called once ExitBootServices has succeeded, while RuntimeServices stays usable.
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "system table layout");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
              "system table layout");
