/*
 * Translates EFI status codes to their names and back through one table, so both directions agree
 * on the names. Codes outside the table get a hexadecimal form that EfiStatusByName does not read
 * back.
 */
#include "emulator/host/EfiStatusName.h"

#include <cstdio>

namespace orvik::emu {

namespace {
// The index is the status code without its error bit, so the order must not change: EFI_NOT_FOUND
// is entry 14. Entry 0 is null because code 0 is no error.
const char *const kErrors[] = {nullptr,
                               "EFI_LOAD_ERROR",
                               "EFI_INVALID_PARAMETER",
                               "EFI_UNSUPPORTED",
                               "EFI_BAD_BUFFER_SIZE",
                               "EFI_BUFFER_TOO_SMALL",
                               "EFI_NOT_READY",
                               "EFI_DEVICE_ERROR",
                               "EFI_WRITE_PROTECTED",
                               "EFI_OUT_OF_RESOURCES",
                               "EFI_VOLUME_CORRUPTED",
                               "EFI_VOLUME_FULL",
                               "EFI_NO_MEDIA",
                               "EFI_MEDIA_CHANGED",
                               "EFI_NOT_FOUND",
                               "EFI_ACCESS_DENIED",
                               "EFI_NO_RESPONSE",
                               "EFI_NO_MAPPING",
                               "EFI_TIMEOUT",
                               "EFI_NOT_STARTED",
                               "EFI_ALREADY_STARTED",
                               "EFI_ABORTED",
                               "EFI_ICMP_ERROR",
                               "EFI_TFTP_ERROR",
                               "EFI_PROTOCOL_ERROR",
                               "EFI_INCOMPATIBLE_VERSION",
                               "EFI_SECURITY_VIOLATION",
                               "EFI_CRC_ERROR"};
}  // namespace

std::string EfiStatusName(EFI_STATUS status) {
  if (status == EFI_SUCCESS) return "EFI_SUCCESS";
  // Warnings lack the error bit and so get the hexadecimal form below.
  if (EFI_ERROR(status)) {
    EFI_STATUS code = status & ~EFI_ERROR_BIT;
    if (code < sizeof kErrors / sizeof kErrors[0] && kErrors[code] != nullptr) return kErrors[code];
  }
  // The longest text is 13 + 16 + 1 characters and a terminator, 31 in all.
  char text[40];
  std::snprintf(text, sizeof text, "EFI_STATUS(0x%llX)", static_cast<unsigned long long>(status));
  return text;
}

std::optional<EFI_STATUS> EfiStatusByName(const std::string &name) {
  if (name == "EFI_SUCCESS") return EFI_SUCCESS;
  // Starts at 1 because a string must not be compared with the null entry 0; a new entry must not
  // be null either.
  for (EFI_STATUS code = 1; code < sizeof kErrors / sizeof kErrors[0]; code++) {
    if (name == kErrors[code]) return code | EFI_ERROR_BIT;
  }
  return std::nullopt;
}

}  // namespace orvik::emu
