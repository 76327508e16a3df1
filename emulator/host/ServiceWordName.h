// Names of the published service table's words, for traces, `call` and the boot record.
#pragma once
#include <stddef.h>

namespace orvik::emu {

// The slot names ("TranslateSystemAddress"); "" for reserved words and words past the table.
const char *ServiceWordName(size_t word);

}  // namespace orvik::emu
