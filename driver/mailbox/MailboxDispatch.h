// The mailbox commands: set and get an entry's state, its rate, and its channel counter.
#pragma once
#include "../base/Base.h"
#include "../platform/RasServiceTable.h"
#include "SharedAreaAccess.h"

// Runs the request the shared area points to. A request (or area) that is not wholly outside
// SMRAM is not served and nothing is written: EFI_ACCESS_DENIED.
[[nodiscard]] EFI_STATUS MailboxDispatch(VOID);
// The table whose translation service the requests use (null: none, the requests that need it
// are unsupported).
VOID MailboxUseServiceTable(CONST RAS_SERVICE_TABLE *Services);
// Runs the captured request on the copies in Context, marking what it changed.
[[nodiscard]] EFI_STATUS DispatchMailboxRequest(MAILBOX_SMI_CONTEXT *Context);
