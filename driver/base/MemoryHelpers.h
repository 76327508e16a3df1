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

// Unaligned little-endian accessors for packed records held as byte arrays.
static inline UINT16 ReadUnaligned16(CONST VOID *Address) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Address;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}
static inline UINT32 ReadUnaligned32(CONST VOID *Address) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Address;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}
static inline UINT64 ReadUnaligned64(CONST VOID *Address) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Address;
  return (UINT64)ReadUnaligned32(Bytes) | ((UINT64)ReadUnaligned32(Bytes + 4) << 32);
}
static inline VOID WriteUnaligned16(VOID *Address, UINT16 Value) {
  UINT8 *Bytes = (UINT8 *)Address;
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
}
static inline VOID WriteUnaligned32(VOID *Address, UINT32 Value) {
  UINT8 *Bytes = (UINT8 *)Address;
  for (UINTN Index = 0; Index < 4; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}
static inline VOID WriteUnaligned64(VOID *Address, UINT64 Value) {
  WriteUnaligned32(Address, (UINT32)Value);
  WriteUnaligned32((UINT8 *)Address + 4, (UINT32)(Value >> 32));
}
