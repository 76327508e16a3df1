#include "emulator/HostService.h"
#include "emulator/hw/ErrorHandlerClient.h"

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/hw/RankErrorHardware.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI ErrorSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                  UINTN *CommBufferSize) {
  return HostService("ErrorSmiHandler", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator *Emu = Emulator::Current();
    RankErrorHardware *Hardware = Emu != nullptr ? RankErrorHardwareOf(*Emu) : nullptr;
    if (Hardware != nullptr) {
      Hardware->Client().OnSmi();
    }
    return EFI_SUCCESS;
  });
}

bool AnySocketSignalled(RegisterFile &Regs) {
  for (uint8_t Socket = 0; Socket < 4; Socket++) {
    if (Regs.Peek({(uint8_t)(Socket * 2), 0, CSR_SOCKET_ERROR_SIGNAL}) & SOCKET_ERROR_SIGNALLED) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ErrorHandlerClient::Install() {
  EFI_HANDLE Handle = nullptr;
  emu_.Smi().RegisterPlatformHandler(ErrorSmiHandler, &Handle);
}

NodeHandling ErrorHandlerClient::HandleNode(uint8_t Node) {
  RAS_SERVICE_TABLE *Table = emu_.Services();
  RegisterFile &Regs = emu_.Registers();
  NodeHandling Out;
  Out.node = Node;
  uint32_t TagsBefore[4][8];
  for (uint8_t Channel = 0; Channel < 4; Channel++) {
    uint32_t Status = Regs.Peek({Node, Channel, CSR_RANK_OVERFLOW_STATUS});
    for (uint8_t Rank = 0; Rank < 8; Rank++) {
      if (Status & (1u << Rank)) {
        Out.overflows.push_back({Channel, Rank});
      }
      TagsBefore[Channel][Rank] = Regs.Peek({Node, Channel, DeviceTagCsr(Rank)});
    }
  }
  Out.tagStatus = Table->RequestDeviceTag(Node, 0, &Out.tagged);
  Table->GetLastFailedDevice(Node, &Out.failedChannel, &Out.failedDimm, &Out.failedRank);
  // The driver records a failed device exactly when it takes a rank's overflow bit.
  for (const OverflowSeen &Seen : Out.overflows) {
    if ((Regs.Peek({Node, Seen.channel, CSR_RANK_OVERFLOW_STATUS}) & (1u << Seen.rank)) == 0) {
      Out.failedRecorded = true;
    }
  }
  for (uint8_t Channel = 0; Channel < 4; Channel++) {
    for (uint8_t Rank = 0; Rank < 8; Rank++) {
      uint32_t After = Regs.Peek({Node, Channel, DeviceTagCsr(Rank)});
      if (After != TagsBefore[Channel][Rank]) {
        Out.tags.push_back({Channel, Rank, TagsBefore[Channel][Rank], After});
      }
    }
  }
  return Out;
}

void ErrorHandlerClient::OnSmi() {
  RAS_SERVICE_TABLE *Table = emu_.Services();
  if (!active_ || Table == nullptr || Table->ScanErrorOverflow == nullptr ||
      !AnySocketSignalled(emu_.Registers())) {
    return;
  }
  ErrorSmiRecord Record;
  Record.smi = emu_.Smi().SmiCount();
  Table->ScanErrorOverflow(&Record.nodeMask);
  for (uint8_t Node = 0; Node < 8; Node++) {
    if (Record.nodeMask & (1u << Node)) {
      Record.nodes.push_back(HandleNode(Node));
    }
  }
  records_.push_back(std::move(Record));
}

}  // namespace orvik::emu
