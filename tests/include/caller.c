/* An SMM caller written in C against the installed header alone: it must build freestanding,
 * as C11, with every warning an error. */
#include <orvik-ras/RasServices.h>

static const RAS_GUID ServiceGuid = RAS_SERVICE_PROTOCOL_GUID;
static const RAS_GUID FileGuid = ORVIK_RAS_FILE_GUID;

const RAS_GUID *ServiceProtocolGuid(void) { return &ServiceGuid; }
const RAS_GUID *DriverFileGuid(void) { return &FileGuid; }

/* The DIMM of an error address and back again; the table is the one SmmLocateProtocol gave. */
RAS_STATUS RoundTrip(const RAS_SERVICE_TABLE *Table, uint64_t Address, uint64_t *Back) {
  uint8_t Socket, Mc, Channel, Dimm, Rank, Bank, BankGroup, ChipId;
  uint32_t Row, Column;
  if (Table == NULL || Table->TranslateSystemAddress == NULL || Back == NULL) {
    return RAS_STATUS_NOT_FOUND;
  }
  RAS_STATUS Status = Table->TranslateSystemAddress(Address, &Socket, &Mc, &Channel, &Dimm, &Rank,
                                                    &Row, &Column, &Bank, &BankGroup, &ChipId);
  if (RAS_STATUS_IS_ERROR(Status)) {
    return Status;
  }
  return Table->TranslateDimmAddress(Socket, Mc, Channel, Dimm, Rank, Row, Column, Bank, BankGroup,
                                     ChipId, Back);
}

uint32_t NodeMaskOfOverflows(const RAS_SERVICE_TABLE *Table) {
  uint32_t Mask = 0;
  Table->ScanErrorOverflow(&Mask);
  return Mask;
}

size_t TranslateWord(void) { return RAS_SERVICE_WORD(TranslateSystemAddress); }
