/*
 * Takes a sample factor from the seconds register of the CMOS clock, keeps it in module state for
 * ChannelSampleFactor, and only then calls SampleChannelCounters.
 */
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"
#include "ChannelSampling.h"

RAS_MODULE_STATE UINT8 mSampleFactor;

RAS_STATE_ACCESSOR UINT8 EFIAPI ChannelSampleFactor(VOID) { return mSampleFactor; }

// Tens digit times ten plus units digit: 0x59 gives 9 + 5 * 10 = 59. A reading of 0x00 gives 1, so
// the factor is never zero.
UINT8 SampleFactorFromBcd(UINT8 Bcd) {
  UINT8 Binary = (UINT8)((Bcd & 0x0F) + (Bcd >> 4) * 10);
  return Binary == 0 ? (UINT8)1 : Binary;
}

static UINT8 ReadPort8(UINT16 Port) {
  UINT8 Value = 0;
  gSmst->SmmIo.Io.Read(&gSmst->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
  return Value;
}

static VOID WritePort8(UINT16 Port, UINT8 Value) {
  gSmst->SmmIo.Io.Write(&gSmst->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
}

VOID StartChannelSampling(VOID) {
  if (gSmst == nullptr) {
    return;
  }
  // Select the seconds register with the clock's NMI-disable bit kept as it was.
  UINT8 Index = (UINT8)(ReadPort8(CMOS_NMI_INDEX_PORT) & CMOS_NMI_DISABLE);
  WritePort8(CMOS_INDEX_PORT, Index);
  mSampleFactor = SampleFactorFromBcd(ReadPort8(CMOS_DATA_PORT));
  SampleChannelCounters();
}
