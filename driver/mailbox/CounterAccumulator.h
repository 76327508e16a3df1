// The per-entry accumulators that turn a wrapping 32-bit channel counter into a monotonic,
// scaled 64-bit count for the mailbox counter command.
#pragma once
#include "../base/Base.h"
#include "../base/ModuleState.h"
#include "SharedArea.h"

typedef struct {
  UINT64 Last;
  UINT64 Wraps;
  UINT64 Base;
  UINT64 Carry;
  UINT64 Previous;
} COUNTER_ACCUMULATOR;

// One full turn of the 32-bit counter, scaled: (Factor << 32) x 25 / 1634.
UINT64 CounterFullStep(UINT8 Factor);
// A reading scaled the same way: Reading x Factor x 25 / 1634.
UINT64 ScaleCounterReading(UINT32 Reading, UINT8 Factor);
// Folds the scaled reading Current into Accumulator and gives the new total; a total that
// would go backwards is rebased so that it keeps rising from the previous one.
UINT64 AdvanceCounterAccumulator(COUNTER_ACCUMULATOR *Accumulator, UINT64 Current, UINT64 Full);
// The same on the module accumulators of Entry (below 36).
UINT64 AccumulateEntryCounter(UINT16 Entry, UINT32 Reading, UINT8 Factor);
// The last total given for each entry (MAILBOX_MAX_ENTRIES of them), in the module's state.
RAS_STATE_ACCESSOR CONST UINT64 *EFIAPI MailboxCounterTotals(VOID);
