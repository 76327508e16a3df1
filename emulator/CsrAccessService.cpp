// The platform CSR-access service over the register file.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

#if ORVIK_TRACE_HOOKS
UINT64 CsrInfoValue(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return 0x8000000000000000ULL | (UINT64(node) << 48) | (UINT64(channel) << 40) | csrAddress;
}
#endif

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

// Traced: the service a machine with a trace gets; without one it gets the other, so an
// untraced run pays nothing for the hooks.
template <bool Traced>
UINT64 EFIAPI ReadSampleCsr(UINT8 socket, UINT8 zero, UINT32 csrAddress) {
  return HostService("ReadSampleCsr", ~UINT64{0}, [&]() -> UINT64 {
    Emulator &e = CurrentEmulator();
    const CsrKey key{SocketRegisterNode(socket), 0, csrAddress};
    const uint32_t value = e.Registers().Read(key);
#if ORVIK_TRACE_HOOKS
    if (Traced && e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrRead, key, value, 0, true);
#endif
    return value;
  });
}

template <bool Traced>
UINT64 EFIAPI ReadCsr(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return HostService("ReadCsr", ~UINT64{0}, [&]() -> UINT64 {
    Emulator &e = CurrentEmulator();
    const CsrKey key{node, channel, csrAddress};
    const uint32_t value = e.Registers().Read(key);
#if ORVIK_TRACE_HOOKS
    if (Traced && e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrRead, key, value, 0, false);
#endif
    return value;
  });
}

template <bool Traced>
EFI_STATUS EFIAPI WriteCsr(UINT8 node, UINT8 channel, UINT32 csrAddress, UINT32 value) {
  return HostService("WriteCsr", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    const CsrKey key{node, channel, csrAddress};
#if ORVIK_TRACE_HOOKS
    // Noted before the write: the hardware may raise an SMI from it, whose accesses come after.
    if (Traced && e.Trace() != nullptr) NoteCsr(e, TraceKind::CsrWrite, key, value, e.Registers().Peek(key), false);
#endif
    e.Registers().Write(key, value);
    return EFI_SUCCESS;
  });
}

}  // namespace

#if ORVIK_TRACE_HOOKS
void FillCsrAccess(CSR_ACCESS_PROTOCOL &p, bool traced) {
#else
void FillCsrAccessUntraced(CSR_ACCESS_PROTOCOL &p, bool traced) {
#endif
  p = CSR_ACCESS_PROTOCOL{};
  p.GetCsrInfo = GetCsrInfo;
  p.ReadSampleCsr = traced ? ReadSampleCsr<true> : ReadSampleCsr<false>;
  p.ReadCsr = traced ? ReadCsr<true> : ReadCsr<false>;
  p.WriteCsr = traced ? WriteCsr<true> : WriteCsr<false>;
}

}  // namespace orvik::emu
