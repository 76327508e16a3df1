// The platform CSR-access service over the register file.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

UINT64 CsrInfoValue(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return 0x8000000000000000ULL | (UINT64(node) << 48) | (UINT64(channel) << 40) | csrAddress;
}

namespace {

UINT64 EFIAPI GetCsrInfo(UINT8 node, UINT8 channel, UINT32 csrAddress, UINT32 *size) {
  return HostService("GetCsrInfo", ~UINT64{0}, [&]() -> UINT64 { return CsrInfoValue(node, channel, csrAddress); });
}

UINT64 EFIAPI ReadSampleCsr(UINT8 socket, UINT8 zero, UINT32 csrAddress) {
  return HostService("ReadSampleCsr", ~UINT64{0}, [&]() -> UINT64 {
    return CurrentEmulator().Registers().Read(CsrKey{SocketRegisterNode(socket), 0, csrAddress});
  });
}

UINT64 EFIAPI ReadCsr(UINT8 node, UINT8 channel, UINT32 csrAddress) {
  return HostService("ReadCsr", ~UINT64{0}, [&]() -> UINT64 {
    return CurrentEmulator().Registers().Read(CsrKey{node, channel, csrAddress});
  });
}

EFI_STATUS EFIAPI WriteCsr(UINT8 node, UINT8 channel, UINT32 csrAddress, UINT32 value) {
  return HostService("WriteCsr", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    CurrentEmulator().Registers().Write(CsrKey{node, channel, csrAddress}, value);
    return EFI_SUCCESS;
  });
}

}  // namespace

void FillCsrAccess(CSR_ACCESS_PROTOCOL &p) {
  p = CSR_ACCESS_PROTOCOL{};
  p.GetCsrInfo = GetCsrInfo;
  p.ReadSampleCsr = ReadSampleCsr;
  p.ReadCsr = ReadCsr;
  p.WriteCsr = WriteCsr;
}

}  // namespace orvik::emu
