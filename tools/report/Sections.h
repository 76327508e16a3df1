// The sections of the HTML report, each writing one <section> from the collected records.
#pragma once
#include <ostream>

#include "tools/report/ReportData.h"

namespace orvik::tool::report {

void WritePlatformSection(const ReportData &Data, std::ostream &Out);
void WriteScenarioSection(const ReportData &Data, std::ostream &Out);
void WriteAddressMapSection(const ReportData &Data, std::ostream &Out);
void WriteInterleaveSection(const ReportData &Data, std::ostream &Out);
void WriteDimmGridSection(const ReportData &Data, std::ostream &Out);
void WritePatrolSection(const ReportData &Data, std::ostream &Out);
void WriteErrorsSection(const ReportData &Data, std::ostream &Out);
void WriteSavedConfigSection(const ReportData &Data, std::ostream &Out);

// The whole page: head, style, the pattern definitions and every section.
std::string RenderReport(const ReportData &Data);

}  // namespace orvik::tool::report
