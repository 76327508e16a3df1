// Byte-level helpers; the firmware image has no C library behind them.
#pragma once
#include "Base.h"

extern "C" {
VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
INTN CompareMem(CONST VOID *First, CONST VOID *Second, UINTN Length);
BOOLEAN CompareGuid(CONST EFI_GUID *First, CONST EFI_GUID *Second);
}

// Unaligned little-endian accessors for packed records held as byte arrays. The target is
// little-endian: each is one unaligned access, so the sanitizers check it once.
static inline UINT16 ReadUnaligned16(CONST VOID *Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
static inline UINT32 ReadUnaligned32(CONST VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
static inline UINT64 ReadUnaligned64(CONST VOID *Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
static inline VOID WriteUnaligned16(VOID *Address, UINT16 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}
static inline VOID WriteUnaligned32(VOID *Address, UINT32 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}
static inline VOID WriteUnaligned64(VOID *Address, UINT64 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}
