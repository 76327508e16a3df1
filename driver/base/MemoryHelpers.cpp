#include "MemoryHelpers.h"

// Under the address sanitizer the compiler turns a copy or fill of unknown length into its
// runtime's checked one: one range check instead of a check per byte, and no C library symbol.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_HELPERS_CHECKED_RUNTIME 1
#endif
#endif

extern "C" {

VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
#if defined(MEMORY_HELPERS_CHECKED_RUNTIME)
  return __builtin_memmove(Destination, Source, Length);
#else
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  // Overlapping copies are allowed, as callers move windows within one buffer.
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
    return Destination;
  }
  for (UINTN Index = Length; Index > 0; Index--) {
    To[Index - 1] = From[Index - 1];
  }
  return Destination;
#endif
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
#if defined(MEMORY_HELPERS_CHECKED_RUNTIME)
  return __builtin_memset(Buffer, Value, Length);
#else
  // Volatile stores, so the compiler cannot turn the loops back into a call to memset; the
  // aligned middle is written a word at a time.
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  UINTN Index = 0;
  while (Index < Length && (((UINTN)Buffer + Index) & 7) != 0) {
    Bytes[Index++] = Value;
  }
  UINT64 Word = 0x0101010101010101ull * Value;
  for (; Index + 8 <= Length; Index += 8) {
    *(volatile UINT64 *)(Bytes + Index) = Word;
  }
  for (; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
#endif
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(CONST VOID *First, CONST VOID *Second, UINTN Length) {
  CONST UINT8 *A = (CONST UINT8 *)First;
  CONST UINT8 *B = (CONST UINT8 *)Second;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (INTN)A[Index] - (INTN)B[Index];
    }
  }
  return 0;
}

BOOLEAN CompareGuid(CONST EFI_GUID *First, CONST EFI_GUID *Second) {
  return CompareMem(First, Second, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

#if defined(ORVIK_FIRMWARE_IMAGE)
// The compiler may emit calls to these for aggregate copies and clears.
void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}
void *memmove(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}
void *memset(void *Buffer, int Value, size_t Length) {
  return SetMem(Buffer, Length, (UINT8)Value);
}
int memcmp(const void *First, const void *Second, size_t Length) {
  return (int)CompareMem(First, Second, Length);
}
#endif
}
