// PI SMM services: the SMM system table and the SMM protocols this driver uses, in their
// published member order up to the last member used.
#pragma once
#include "../base/Base.h"

// The procedure returns nothing, so any result has to travel back through Buffer.
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *Buffer);

// The value is the base-2 logarithm of the access size: 0 is 1 byte and 3 is 1 << 3 = 8 bytes.
typedef enum {
  SMM_IO_UINT8 = 0,
  SMM_IO_UINT16 = 1,
  SMM_IO_UINT32 = 2,
  SMM_IO_UINT64 = 3
} EFI_SMM_IO_WIDTH;

struct EFI_SMM_CPU_IO2_PROTOCOL;
// Count is in units of Width, not bytes: SMM_IO_UINT32 with a Count of 2 moves 8 bytes, so Buffer
// must hold that much.
typedef EFI_STATUS(EFIAPI *EFI_SMM_CPU_IO2)(CONST EFI_SMM_CPU_IO2_PROTOCOL *This,
                                            EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                            VOID *Buffer);
typedef struct {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
} EFI_SMM_IO_ACCESS2;
struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};

// Handler signature shared by root, software and sleep SMI handlers.
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle,
                                                         CONST VOID *Context, VOID *CommBuffer,
                                                         UINTN *CommBufferSize);

// Members declared as VOID * are placeholders that keep later members at their published offsets.
// To call one, give it its real signature in place.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  // The compiler adds 4 bytes of padding after this field, so the next pointer starts at byte 40.
  UINT32 SmmFirmwareRevision;
  VOID *SmmInstallConfigurationTable;
  // Embedded by value, not by pointer: its four function pointers take 32 bytes, which moves
  // SmmAllocatePool from 48 to 80.
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_STATUS(EFIAPI *SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *SmmFreePool)(VOID *Buffer);
  VOID *SmmAllocatePages;
  VOID *SmmFreePages;
  EFI_STATUS(EFIAPI *SmmStartupThisAp)
  (EFI_AP_PROCEDURE Procedure, UINTN CpuNumber, VOID *ProcArguments);
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  // Bounds the array in the next member; LocateSmmRuntimeServices scans the entries below this
  // count.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  // Handle is both input and output: when it points to a null handle, a new one is created and
  // stored there.
  EFI_STATUS(EFIAPI *SmmInstallProtocolInterface)
  (EFI_HANDLE *Handle, CONST EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *SmmUninstallProtocolInterface)
  (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface);
  VOID *SmmHandleProtocol;
  VOID *SmmRegisterProtocolNotify;
  VOID *SmmLocateHandle;
  EFI_STATUS(EFIAPI *SmmLocateProtocol)
  (CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  VOID *SmiManage;
  // A null HandlerType registers a root SMI handler, which is not tied to one GUID.
  EFI_STATUS(EFIAPI *SmiHandlerRegister)
  (EFI_SMM_HANDLER_ENTRY_POINT2 Handler, CONST EFI_GUID *HandlerType, EFI_HANDLE *DispatchHandle);
} EFI_SMM_SYSTEM_TABLE2;
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 48, "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80, "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp) == 112, "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfCpus) == 128, "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 152,
              "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168,
              "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208, "SMST layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister) == 224, "SMST layout");

struct EFI_SMM_BASE2_PROTOCOL;
// LocateSmst calls InSmm first and asks for the table just when the answer is true.
struct EFI_SMM_BASE2_PROTOCOL {
  EFI_STATUS(EFIAPI *InSmm)(CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
  EFI_STATUS(EFIAPI *GetSmstLocation)
  (CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst);
};

// IsBufferOutsideSmram compares buffers with CpuStart and PhysicalSize. The 32-byte size also
// turns the byte count from GetCapabilities into a number of ranges: 96 bytes make 3.
typedef struct {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
} EFI_SMRAM_DESCRIPTOR;
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor is 32 bytes");

struct EFI_SMM_ACCESS2_PROTOCOL;
struct EFI_SMM_ACCESS2_PROTOCOL {
  VOID *Open;
  VOID *Close;
  VOID *Lock;
  // SmramMapSize is in bytes and works both ways: the capacity of SmramMap goes in, the size
  // needed or written comes out.
  EFI_STATUS(EFIAPI *GetCapabilities)
  (CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize, EFI_SMRAM_DESCRIPTOR *SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

typedef struct {
  UINTN SwSmiInputValue;
} EFI_SMM_SW_REGISTER_CONTEXT;
static_assert(sizeof(EFI_SMM_SW_REGISTER_CONTEXT) == 8, "software SMI context is 8 bytes");

struct EFI_SMM_SW_DISPATCH2_PROTOCOL;
// Keep the handle that Register returns, since UnRegister identifies the handler by it.
struct EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_STATUS(EFIAPI *Register)
  (CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
   EFI_SMM_SW_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle);
  EFI_STATUS(EFIAPI *UnRegister)
  (CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_HANDLE DispatchHandle);
  UINTN MaximumSwiValue;
};

// Numbering starts at 0, so each sleep state's value equals its number: SxS3 is 3.
typedef enum { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType } EFI_SLEEP_TYPE;
typedef enum { SxEntry, SxExit, EfiMaximumPhase } EFI_SLEEP_PHASE;
// Both fields together select the event: SxS3 with SxEntry means the way into S3, not the wake
// from it.
typedef struct {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
} EFI_SMM_SX_REGISTER_CONTEXT;
static_assert(sizeof(EFI_SMM_SX_REGISTER_CONTEXT) == 8, "sleep context is 8 bytes");

struct EFI_SMM_SX_DISPATCH2_PROTOCOL;
struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_STATUS(EFIAPI *Register)
  (CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
   CONST EFI_SMM_SX_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle);
  VOID *UnRegister;
};

struct EFI_MP_SERVICES_PROTOCOL;
// The declaration stops at the last member used, so work through the pointer the firmware supplies
// and do not create or copy an instance by its size here.
struct EFI_MP_SERVICES_PROTOCOL {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)
  (EFI_MP_SERVICES_PROTOCOL *This, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
  VOID *GetProcessorInfo;
  VOID *StartupAllAPs;
  // With a null WaitEvent the call blocks until the procedure finishes or the timeout expires; a
  // timeout of 0 means no limit.
  EFI_STATUS(EFIAPI *StartupThisAP)
  (EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
   EFI_EVENT WaitEvent, UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument, BOOLEAN *Finished);
};
