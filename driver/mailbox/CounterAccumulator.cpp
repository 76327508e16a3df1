/*
 * Keeps a running scaled count per mailbox entry although the hardware reading behind it is only
 * 32 bits wide. AccumulateEntryCounter scales the reading, gathers the entry's five values into
 * one struct, lets AdvanceCounterAccumulator update it and stores them back, so the arithmetic
 * itself touches no module state.
 */
#include "CounterAccumulator.h"

#include "../base/ModuleState.h"

// Parallel arrays: index i in all five belongs to entry i, so they are loaded and stored together.
RAS_MODULE_STATE static UINT64 mCounterLast[MAILBOX_MAX_ENTRIES];
RAS_MODULE_STATE static UINT64 mCounterWraps[MAILBOX_MAX_ENTRIES];
RAS_MODULE_STATE static UINT64 mCounterBase[MAILBOX_MAX_ENTRIES];
RAS_MODULE_STATE static UINT64 mCounterCarry[MAILBOX_MAX_ENTRIES];
RAS_MODULE_STATE static UINT64 mCounterPrevious[MAILBOX_MAX_ENTRIES];

UINT64 CounterFullStep(UINT8 Factor) { return ((UINT64)Factor << 32) * 25 / 1634; }

// Widening before the product keeps it exact: 1634 with factor 2 gives 50.
UINT64 ScaleCounterReading(UINT32 Reading, UINT8 Factor) {
  return (UINT64)Reading * Factor * 25 / 1634;
}

UINT64 AdvanceCounterAccumulator(COUNTER_ACCUMULATOR *Accumulator, UINT64 Current, UINT64 Full) {
  // A lower reading counts as one turn: Last 900, Current 100, Full 1000 gives 1100.
  if (Accumulator->Last > Current) {
    Accumulator->Wraps++;
  }
  UINT64 Total = Accumulator->Wraps * Full + Current + Accumulator->Carry - Accumulator->Base;
  // With Last 500, Wraps 1, Full 1000 and Previous 2000, Current 600 would give 1600. Target
  // becomes 2100 and Carry 1500, so a following 700 gives 2200.
  if (Accumulator->Previous > Total) {
    UINT64 Delta = Current >= Accumulator->Last ? Current - Accumulator->Last
                                                : 0xFFFFFFFFull - Accumulator->Last + Current;
    UINT64 Target = Accumulator->Previous + Delta;
    // The values are unsigned, so the offset goes into Carry or Base according to its sign and the
    // other is cleared.
    if (Current > Target) {
      Accumulator->Carry = 0;
      Accumulator->Base = Current - Target;
    } else {
      Accumulator->Carry = Target - Current;
      Accumulator->Base = 0;
    }
    Total = Target;
    // Carry or Base now covers the earlier turns; keeping Wraps would count them twice.
    Accumulator->Wraps = 0;
  }
  Accumulator->Previous = Total;
  Accumulator->Last = Current;
  return Total;
}

UINT64 AccumulateEntryCounter(UINT16 Entry, UINT32 Reading, UINT8 Factor) {
  COUNTER_ACCUMULATOR Accumulator = {mCounterLast[Entry], mCounterWraps[Entry], mCounterBase[Entry],
                                     mCounterCarry[Entry], mCounterPrevious[Entry]};
  UINT64 Total = AdvanceCounterAccumulator(&Accumulator, ScaleCounterReading(Reading, Factor),
                                           CounterFullStep(Factor));
  mCounterLast[Entry] = Accumulator.Last;
  mCounterWraps[Entry] = Accumulator.Wraps;
  mCounterBase[Entry] = Accumulator.Base;
  mCounterCarry[Entry] = Accumulator.Carry;
  mCounterPrevious[Entry] = Accumulator.Previous;
  return Total;
}

RAS_STATE_ACCESSOR CONST UINT64 *EFIAPI MailboxCounterTotals(VOID) { return mCounterPrevious; }
