/*
 * Signals completion by setting one bit in a byte-wide I/O register, whose base is read from a CSR
 * on each call.
 */
#include "MailboxNotification.h"

#include "../platform/FirmwareServices.h"
#include "../topology/CsrRouting.h"

EFI_STATUS RaiseMailboxNotification(VOID) {
  UINT32 Base = NotifyIoBase(RasReadCsr(0, 0, CSR_NOTIFY_IO_BASE));
  if (Base == 0 || gSmst == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Port = Base + NOTIFY_IO_REGISTER;
  UINT8 Value = 0;
  // Reading first preserves the register's other bits.
  gSmst->SmmIo.Io.Read(&gSmst->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
  Value |= NOTIFY_IO_BIT;
  gSmst->SmmIo.Io.Write(&gSmst->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
  return EFI_SUCCESS;
}
