/*
 * Sets just a summary for each section, so Ok() stays true.
 */
#include "tools/run/RunReport.h"

namespace orvik::tool::run {
void MailboxSection(RunContext &, Section &Out) { Out.Summary("not yet"); }
void S3Section(RunContext &, Section &Out) { Out.Summary("not yet"); }
}  // namespace orvik::tool::run
