#include "emulator/firmware/HostService.h"
#include "emulator/hw/ErrorHandlerClient.h"

#include <orvik-ras/RasServices.h>

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/hw/RankErrorHardware.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI ErrorSmiHandler(EFI_HANDLE dispatchHandle, CONST VOID *context, VOID *commBuffer,
                                  UINTN *commBufferSize) {
  return HostService("ErrorSmiHandler", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator *emu = Emulator::Current();
    RankErrorHardware *hardware = emu != nullptr ? RankErrorHardwareOf(*emu) : nullptr;
    if (hardware != nullptr) {
      hardware->Client().OnSmi();
    }
    return EFI_SUCCESS;
  });
}

bool AnySocketSignalled(RegisterFile &regs) {
  for (uint8_t socket = 0; socket < kSockets; socket++) {
    if (regs.Peek({SocketRegisterNode(socket), 0, CSR_SOCKET_ERROR_SIGNAL}) & SOCKET_ERROR_SIGNALLED) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ErrorHandlerClient::Install() {
  EFI_HANDLE handle = nullptr;
  emu_.Smi().RegisterPlatformHandler(ErrorSmiHandler, &handle);
}

NodeHandling ErrorHandlerClient::HandleNode(uint8_t node) {
  RAS_SERVICE_TABLE *table = emu_.Services();
  RegisterFile &regs = emu_.Registers();
  NodeHandling out;
  out.node = node;
  uint32_t tagsBefore[4][8];
  for (uint8_t channel = 0; channel < 4; channel++) {
    uint32_t status = regs.Peek({node, channel, CSR_RANK_OVERFLOW_STATUS});
    for (uint8_t rank = 0; rank < 8; rank++) {
      if (status & (1u << rank)) {
        out.overflows.push_back({channel, rank});
      }
      tagsBefore[channel][rank] = regs.Peek({node, channel, DeviceTagCsr(rank)});
    }
  }
  {
    Emulator::ServiceScope call(emu_, RAS_SERVICE_WORD(RequestDeviceTag));
    out.tagStatus = table->RequestDeviceTag(node, 0, &out.tagged);
  }
  {
    Emulator::ServiceScope call(emu_, RAS_SERVICE_WORD(GetLastFailedDevice));
    table->GetLastFailedDevice(node, &out.failedChannel, &out.failedDimm, &out.failedRank);
  }
  // The driver records a failed device exactly when it takes a rank's overflow bit.
  for (const OverflowSeen &seen : out.overflows) {
    if ((regs.Peek({node, seen.channel, CSR_RANK_OVERFLOW_STATUS}) & (1u << seen.rank)) == 0) {
      out.failedRecorded = true;
    }
  }
  for (uint8_t channel = 0; channel < 4; channel++) {
    for (uint8_t rank = 0; rank < 8; rank++) {
      uint32_t after = regs.Peek({node, channel, DeviceTagCsr(rank)});
      if (after != tagsBefore[channel][rank]) {
        out.tags.push_back({channel, rank, tagsBefore[channel][rank], after});
      }
    }
  }
  return out;
}

void ErrorHandlerClient::OnSmi() {
  RAS_SERVICE_TABLE *table = emu_.Services();
  if (!active_ || table == nullptr || table->ScanErrorOverflow == nullptr || !AnySocketSignalled(emu_.Registers())) {
    return;
  }
  ErrorSmiRecord record;
  record.smi = emu_.Smi().SmiCount();
  {
    Emulator::ServiceScope call(emu_, RAS_SERVICE_WORD(ScanErrorOverflow));
    table->ScanErrorOverflow(&record.nodeMask);
  }
  for (uint8_t node = 0; node < 8; node++) {
    if (record.nodeMask & (1u << node)) {
      record.nodes.push_back(HandleNode(node));
    }
  }
  records_.push_back(std::move(record));
}

}  // namespace orvik::emu
