// Start-up of the mailbox: the software-SMI handlers and the look-up of the shared area that
// starts the channel sampling.
#pragma once
#include "../base/Base.h"
#include "../platform/RasServiceTable.h"
#include "../platform/SmmServices.h"

#define MAILBOX_SW_SMI_REQUEST 0xF1u
#define MAILBOX_SW_SMI_REQUEST_ALT 0xF2u
#define MAILBOX_SW_SMI_COMMAND_BLOCK 0xF3u

// Registers the handlers of 0xF1, 0xF2 and 0xF3, then finds the shared area (or asks to be
// told when it is installed). The status is that of the registrations: the first that failed,
// else success; a shared area that is not there yet is not a failure. When one fails, the
// others are unregistered again and the area is not looked up (the image is about to go).
// Services is the published table the requests translate through.
[[nodiscard]] EFI_STATUS RegisterMailboxSwSmi(CONST RAS_SERVICE_TABLE *Services);

// Software SMIs 0xF1 and 0xF2: runs the request.
[[nodiscard]] EFI_STATUS EFIAPI MailboxSwSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                                    VOID *CommBuffer, UINTN *CommBufferSize);
