// The service table the driver publishes under gRasServiceProtocolGuid. Its record, slot types
// and each slot's contract are the public header's: callers and the driver build from one
// definition. This header ties the driver's own base types and statuses to it.
#pragma once
#include <orvik-ras/RasServices.h>

#include "../base/Base.h"

static_assert(sizeof(RAS_STATUS) == sizeof(EFI_STATUS), "one status type");
static_assert(RAS_STATUS_SUCCESS == EFI_SUCCESS, "status values");
static_assert(RAS_STATUS_INVALID_PARAMETER == EFI_INVALID_PARAMETER, "status values");
static_assert(RAS_STATUS_UNSUPPORTED == EFI_UNSUPPORTED, "status values");
static_assert(RAS_STATUS_BAD_BUFFER_SIZE == EFI_BAD_BUFFER_SIZE, "status values");
static_assert(RAS_STATUS_BUFFER_TOO_SMALL == EFI_BUFFER_TOO_SMALL, "status values");
static_assert(RAS_STATUS_OUT_OF_RESOURCES == EFI_OUT_OF_RESOURCES, "status values");
static_assert(RAS_STATUS_NOT_FOUND == EFI_NOT_FOUND, "status values");
static_assert(RAS_STATUS_PROTOCOL_ERROR == EFI_PROTOCOL_ERROR, "status values");
static_assert(RAS_CSR_LEVEL_ALL == CSR_LEVEL_ALL, "node- or socket-level channel");
static_assert(sizeof(RAS_GUID) == sizeof(EFI_GUID), "GUID layout");
