// The code outside SMM that talks to the driver through the shared area: it writes a request
// (software SMI 0xF1) or a command block (0xF3), raises the SMI and reads the answer.
#include <cstring>

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "emulator/EfiStatusName.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

uint64_t AreaWord(const emu::SharedAreaBuffers &Area, size_t Offset) {
  uint64_t Value = 0;
  std::memcpy(&Value, reinterpret_cast<const uint8_t *>(Area.area) + Offset, sizeof(Value));
  return Value;
}

}  // namespace

emu::SharedAreaBuffers *Session::SharedArea() { return emu::FindSharedArea(*emu_); }

MailboxAccess Session::OpenMailbox() {
  NeedTable("mailbox");
  MailboxAccess Out;
  emu::SharedAreaBuffers *Area = SharedArea();
  Out.present = Area != nullptr;
  if (Area != nullptr && !Area->installed) {
    Out.installStatus = emu::InstallSharedAreaProtocol(*emu_);
    Out.installedLate = true;
    lateArea_ = !EFI_ERROR(Out.installStatus);
  }
  Out.commandsRegistered = !emu_->Smi().SoftwareValues().empty();
  return Out;
}

// The area, brought in first when the platform installs it only after boot.
static emu::SharedAreaBuffers &UsableArea(Session &S, bool Raw) {
  if (Raw && S.SharedArea() != nullptr) return *S.SharedArea();
  MailboxAccess Access = S.OpenMailbox();
  if (!Access.present) throw SessionError("the platform has no shared mailbox area (mailbox.install is \"none\")");
  if (EFI_ERROR(Access.installStatus)) {
    throw SessionError("installing the shared area failed: " + emu::EfiStatusName(Access.installStatus));
  }
  if (!Access.commandsRegistered) {
    throw SessionError("the driver registered no software SMI (MemRasFeatureEnable off, or no node needed set-up)");
  }
  return *S.SharedArea();
}

MailboxRequestRecord Session::Mailbox(const MailboxRequest &Request) {
  emu::SharedAreaBuffers &Area = UsableArea(*this, Request.raw);
  MailboxRequestRecord Out;
  Out.request = Request;
  MAILBOX_REQUEST &Mailbox = *Area.request;
  Mailbox.Command = Request.command;
  Mailbox.Status = Request.status;
  Mailbox.Value = Request.value;
  Mailbox.EntryIndex = Request.entry;
  Out.handlerStatus = emu_->RaiseSoftwareSmi(Request.smi);
  Out.status = Mailbox.Status;
  Out.resultCode = MailboxResultCode(Mailbox.Status);
  Out.value = Mailbox.Value;
  Out.rateResult = AreaWord(Area, offsetof(RAS_SHARED_AREA, RateResult));
  Out.counterResult = AreaWord(Area, offsetof(RAS_SHARED_AREA, CounterResult));
  Out.lastLocation = Area.area->LastLocation;
  Out.lastEntry = Area.area->LastEntry;
  if (Request.entry < MAILBOX_MAX_ENTRIES) Out.entryState = Area.area->EntryState[Request.entry];
  Out.lateSharedArea = lateArea_;
  // The engine-channel code is a notice beside a valid answer, not a failure.
  Out.ok = !EFI_ERROR(Out.handlerStatus) &&
           (Out.resultCode == MAILBOX_RESULT_NONE || Out.resultCode == MAILBOX_RESULT_ENGINE_CHANNEL);
  return Out;
}

MailboxBlockRecord Session::MailboxBlock(const MailboxBlockRequest &Request) {
  emu::SharedAreaBuffers &Area = UsableArea(*this, Request.raw);
  MailboxBlockRecord Out;
  Out.request = Request;
  MAILBOX_COMMAND_BLOCK &Block = *Area.commandBlock;
  Block.Signature = Request.signature.value_or(
      static_cast<uint16_t>(MAILBOX_BLOCK_SIGNATURE | (Request.notify ? MAILBOX_BLOCK_NOTIFY : 0)));
  Block.Flags = Request.flags;
  Block.Function = Request.function;
  Block.Result = Request.result;
  Block.Value = Request.value;
  Block.EntryIndex = Request.entry;
  emu_->Io().ClearLog();
  Out.handlerStatus = emu_->RaiseSoftwareSmi(MAILBOX_SW_SMI_COMMAND_BLOCK);
  for (const auto &Access : emu_->Io().Log()) {
    if (Access.write) Out.portsWritten.push_back(Access);
  }
  Out.flags = Block.Flags;
  Out.result = Block.Result;
  Out.value = Block.Value;
  Out.counterValue = Block.CounterValue;
  Out.rateValue = Block.RateValue;
  Out.requestResultCode = MailboxResultCode(Area.request->Status);
  Out.lateSharedArea = lateArea_;
  Out.error = EFI_ERROR(Out.handlerStatus) || (Block.Flags & MAILBOX_FLAG_ERROR) != 0;
  return Out;
}

}  // namespace orvik::session
