// The code outside SMM that talks to the driver through the shared area: it writes a request
// (software SMI 0xF1) or a command block (0xF3), raises the SMI and reads the answer.
#include <cstring>

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// Plays the caller outside SMM: fills the shared memory, raises a software SMI and copies the
// answer from the same memory into a record. Mailbox does this for the request and MailboxBlock
// for the command block, both getting the area from UsableArea. That goes through OpenMailbox,
// which installs the area's protocol if the platform has not yet done so; lateArea_ remembers this
// for the records.
uint64_t AreaWord(const emu::SharedAreaBuffers &area, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const uint8_t *>(area.area) + offset, sizeof(value));
  return value;
}

}  // namespace

emu::SharedAreaBuffers *Session::SharedArea() { return emu::FindSharedArea(*emu_); }

MailboxAccess Session::OpenMailbox() {
  NeedTable("mailbox");
  MailboxAccess out;
  emu::SharedAreaBuffers *area = SharedArea();
  out.present = area != nullptr;
  // With no area, or one already installed, installStatus keeps its EFI_SUCCESS default, so
  // callers must test present as well.
  if (area != nullptr && !area->installed) {
    out.installStatus = emu::InstallSharedAreaProtocol(*emu_);
    out.installedLate = true;
    lateArea_ = !EFI_ERROR(out.installStatus);
  }
  out.commandsRegistered = !emu_->Smi().SoftwareValues().empty();
  return out;
}

// The area, brought in first when the platform installs it only after boot.
static emu::SharedAreaBuffers &UsableArea(Session &s, bool raw) {
  // A raw request skips the boot, install and registration checks, but only if an area exists;
  // without one it takes the normal path and throws.
  if (raw && s.SharedArea() != nullptr) return *s.SharedArea();
  MailboxAccess access = s.OpenMailbox();
  if (!access.present) throw SessionError("the platform has no shared mailbox area (mailbox.install is \"none\")");
  if (EFI_ERROR(access.installStatus)) {
    throw SessionError("installing the shared area failed: " + emu::EfiStatusName(access.installStatus));
  }
  if (!access.commandsRegistered) {
    throw SessionError("the driver registered no software SMI (MemRasFeatureEnable off, or no node needed set-up)");
  }
  return *s.SharedArea();
}

MailboxRequestRecord Session::Mailbox(const MailboxRequest &request) {
  emu::SharedAreaBuffers &area = UsableArea(*this, request.raw);
  MailboxRequestRecord out;
  out.request = request;
  // A reference into the shared area, not a copy: the fields must be written before the SMI, and
  // the same fields hold the answer after it.
  MAILBOX_REQUEST &mailbox = *area.request;
  mailbox.Command = request.command;
  mailbox.Status = request.status;
  mailbox.Value = request.value;
  mailbox.EntryIndex = request.entry;
  out.handlerStatus = emu_->RaiseSoftwareSmi(request.smi);
  out.status = mailbox.Status;
  // The code sits above the low three bits: status 0x08 gives result 1.
  out.resultCode = MailboxResultCode(mailbox.Status);
  out.value = mailbox.Value;
  out.rateResult = AreaWord(area, offsetof(RAS_SHARED_AREA, RateResult));
  out.counterResult = AreaWord(area, offsetof(RAS_SHARED_AREA, CounterResult));
  out.lastLocation = area.area->LastLocation;
  out.lastEntry = area.area->LastEntry;
  // An entry out of range is still sent to the driver, but entryState stays unset instead of being
  // read past the array.
  if (request.entry < MAILBOX_MAX_ENTRIES) out.entryState = area.area->EntryState[request.entry];
  out.lateSharedArea = lateArea_;
  // The engine-channel code is a notice beside a valid answer, not a failure.
  out.ok = !EFI_ERROR(out.handlerStatus) &&
           (out.resultCode == MAILBOX_RESULT_NONE || out.resultCode == MAILBOX_RESULT_ENGINE_CHANNEL);
  return out;
}

MailboxBlockRecord Session::MailboxBlock(const MailboxBlockRequest &request) {
  emu::SharedAreaBuffers &area = UsableArea(*this, request.raw);
  MailboxBlockRecord out;
  out.request = request;
  MAILBOX_COMMAND_BLOCK &block = *area.commandBlock;
  // An explicit signature replaces the whole word, so notify then has no effect.
  block.Signature = request.signature.value_or(
      static_cast<uint16_t>(MAILBOX_BLOCK_SIGNATURE | (request.notify ? MAILBOX_BLOCK_NOTIFY : 0)));
  block.Flags = request.flags;
  block.Function = request.function;
  block.Result = request.result;
  block.Value = request.value;
  block.EntryIndex = request.entry;
  // Emptied just before the SMI so that portsWritten holds only writes made from here on; earlier
  // log entries are lost.
  emu_->Io().ClearLog();
  out.handlerStatus = emu_->RaiseSoftwareSmi(MAILBOX_SW_SMI_COMMAND_BLOCK);
  for (const auto &access : emu_->Io().Log()) {
    if (access.write) out.portsWritten.push_back(access);
  }
  out.flags = block.Flags;
  out.result = block.Result;
  out.value = block.Value;
  out.counterValue = block.CounterValue;
  out.rateValue = block.RateValue;
  out.requestResultCode = MailboxResultCode(area.request->Status);
  out.lateSharedArea = lateArea_;
  // Flags started with the caller's value, so an error flag passed in counts as an error unless
  // the handler clears it.
  out.error = EFI_ERROR(out.handlerStatus) || (block.Flags & MAILBOX_FLAG_ERROR) != 0;
  return out;
}

}  // namespace orvik::session
