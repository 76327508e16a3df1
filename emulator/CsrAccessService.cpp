// The platform CSR-access service over the register file.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

UINT64 CsrInfoValue(UINT8 Node, UINT8 Channel, UINT32 CsrAddress) {
  return 0x8000000000000000ULL | (UINT64(Node) << 48) | (UINT64(Channel) << 40) | CsrAddress;
}

namespace {

UINT64 EFIAPI GetCsrInfo(UINT8 Node, UINT8 Channel, UINT32 CsrAddress, UINT32 *Size) {
  return HostService("GetCsrInfo", ~UINT64{0}, [&]() -> UINT64 { return CsrInfoValue(Node, Channel, CsrAddress); });
}

UINT64 EFIAPI ReadSampleCsr(UINT8 Socket, UINT8 Zero, UINT32 CsrAddress) {
  return HostService("ReadSampleCsr", ~UINT64{0}, [&]() -> UINT64 { return CurrentEmulator().Registers().Read(CsrKey{UINT8(Socket * 2), 0, CsrAddress}); });
}

UINT64 EFIAPI ReadCsr(UINT8 Node, UINT8 Channel, UINT32 CsrAddress) {
  return HostService("ReadCsr", ~UINT64{0}, [&]() -> UINT64 { return CurrentEmulator().Registers().Read(CsrKey{Node, Channel, CsrAddress}); });
}

EFI_STATUS EFIAPI WriteCsr(UINT8 Node, UINT8 Channel, UINT32 CsrAddress, UINT32 Value) {
  return HostService("WriteCsr", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    CurrentEmulator().Registers().Write(CsrKey{Node, Channel, CsrAddress}, Value);
    return EFI_SUCCESS;
  });
}

}  // namespace

void FillCsrAccess(CSR_ACCESS_PROTOCOL &P) {
  P = CSR_ACCESS_PROTOCOL{};
  P.GetCsrInfo = GetCsrInfo;
  P.ReadSampleCsr = ReadSampleCsr;
  P.ReadCsr = ReadCsr;
  P.WriteCsr = WriteCsr;
}

}  // namespace orvik::emu
