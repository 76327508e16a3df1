// The sections of the HTML report, each writing one <section> from the collected records.
#pragma once
#include <ostream>

#include "tools/report/ReportData.h"

namespace orvik::tool::report {

void WritePlatformSection(const ReportData &data, std::ostream &out);
void WriteScenarioSection(const ReportData &data, std::ostream &out);
void WriteAddressMapSection(const ReportData &data, std::ostream &out);
void WriteInterleaveSection(const ReportData &data, std::ostream &out);
void WriteDimmGridSection(const ReportData &data, std::ostream &out);
void WritePatrolSection(const ReportData &data, std::ostream &out);
void WriteErrorsSection(const ReportData &data, std::ostream &out);
void WriteSavedConfigSection(const ReportData &data, std::ostream &out);

// The whole page: head, style, the pattern definitions and every section.
std::string RenderReport(const ReportData &data);

}  // namespace orvik::tool::report
