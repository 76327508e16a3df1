// The platform CSR-access service over the register file.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

UINT64 CsrInfoValue(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return 0x8000000000000000ULL | (UINT64(node) << 48) | (UINT64(channel) << 40) | csrAddress;
}

namespace {

void NoteCsr(Emulator &e, TraceKind kind, const CsrKey &key, uint64_t value, uint64_t old, bool sample) {
  TraceEvent event;
  event.kind = kind;
  event.node = key.node;
  event.channel = key.channel;
  event.csr = key.csr;
  event.value = value;
  event.old = old;
  event.sample = sample;
  e.NoteAccess(std::move(event));
}

UINT64 EFIAPI GetCsrInfo(UINT8 node, UINT8 channel, UINT32 csrAddress, UINT32 *size) {
  return HostService("GetCsrInfo", ~UINT64{0}, [&]() -> UINT64 { return CsrInfoValue(node, channel, csrAddress); });
}

UINT64 EFIAPI ReadSampleCsr(UINT8 socket, UINT8 zero, UINT32 csrAddress) {
  return HostService("ReadSampleCsr", ~UINT64{0}, [&]() -> UINT64 {
    Emulator &e = CurrentEmulator();
    const CsrKey key{SocketRegisterNode(socket), 0, csrAddress};
    const uint32_t value = e.Registers().Read(key);
#if ORVIK_TRACE_HOOKS
    if (e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrRead, key, value, 0, true);
#endif
    return value;
  });
}

UINT64 EFIAPI ReadCsr(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return HostService("ReadCsr", ~UINT64{0}, [&]() -> UINT64 {
    Emulator &e = CurrentEmulator();
    const CsrKey key{node, channel, csrAddress};
    const uint32_t value = e.Registers().Read(key);
#if ORVIK_TRACE_HOOKS
    if (e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrRead, key, value, 0, false);
#endif
    return value;
  });
}

EFI_STATUS EFIAPI WriteCsr(UINT8 node, UINT8 channel, UINT32 csrAddress, UINT32 value) {
  return HostService("WriteCsr", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    const CsrKey key{node, channel, csrAddress};
#if ORVIK_TRACE_HOOKS
    // Noted before the write: the hardware may raise an SMI from it, whose accesses come after.
    if (e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrWrite, key, value, e.Registers().Peek(key), false);
#endif
    e.Registers().Write(key, value);
    return EFI_SUCCESS;
  });
}

}  // namespace

#if ORVIK_TRACE_HOOKS
void FillCsrAccess(CSR_ACCESS_PROTOCOL &p) {
#else
void FillCsrAccessUntraced(CSR_ACCESS_PROTOCOL &p) {
#endif
  p = CSR_ACCESS_PROTOCOL{};
  p.GetCsrInfo = GetCsrInfo;
  p.ReadSampleCsr = ReadSampleCsr;
  p.ReadCsr = ReadCsr;
  p.WriteCsr = WriteCsr;
}

}  // namespace orvik::emu
