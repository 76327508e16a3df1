/*
 * Collects the results of one scenario run and renders them as a JUnit XML document. AddCase only
 * stores a case; Xml does the counting, escaping and formatting, so a case added after that call
 * is not in its result. Xml leaves the report unchanged, but it stamps the time of the call, so
 * two calls may give different text.
 */
#include "tools/scenario/JunitReport.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace orvik::tool::scenario {

namespace {

// Text and attribute values: the five XML specials, and control characters XML 1.0 cannot carry.
std::string Escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative, pass
  // the test below 0x20 and turn into question marks.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // A literal line break or tab in an attribute is read back as a space, so both are written
      // as character references.
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default:
        if (c < 0x20) {
          out += '?';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string Seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", s);
  return buffer;
}

// ISO 8601 date and time in UTC, written without a zone suffix.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return buffer;
}

}  // namespace

JunitReport::JunitReport(std::string suite, std::string file, std::string platform)
    : suite_(std::move(suite)), file_(std::move(file)), platform_(std::move(platform)) {}

void JunitReport::AddCase(const std::string &name, const std::string &at, const std::string &failure,
                          const std::string &failureText, bool error, double seconds) {
  cases_.push_back({name, at, failure, failureText, error, seconds});
}

std::string JunitReport::Xml(double seconds) const {
  size_t failures = 0, errors = 0;
  for (const Case &c : cases_) {
    // The error flag is tested first, so an errored case that also carries a failure message is
    // counted once, as an error.
    if (c.error) {
      errors++;
    } else if (!c.failure.empty()) {
      failures++;
    }
  }
  // The report holds a single suite, so the outer and the inner element share the same counts.
  const std::string counts = " tests=\"" + std::to_string(cases_.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"orvik-ras scenario\"" + counts + " time=\"" + Seconds(seconds) + "\">\n";
  xml += "  <testsuite name=\"" + Escape(suite_) + "\"" + counts + " skipped=\"0\" time=\"" + Seconds(seconds) +
         "\" timestamp=\"" + UtcNow() + "\" hostname=\"localhost\">\n";
  xml += "    <properties>\n      <property name=\"file\" value=\"" + Escape(file_) +
         "\"/>\n      <property name=\"platform\" value=\"" + Escape(platform_) + "\"/>\n    </properties>\n";
  for (const Case &c : cases_) {
    xml += "    <testcase classname=\"" + Escape(suite_) + "\" name=\"" + Escape(c.name) + "\" file=\"" +
           Escape(file_) + "\" time=\"" + Seconds(c.seconds) + "\"";
    if (c.failure.empty()) {
      xml += "/>\n";
      continue;
    }
    const char *tag = c.error ? "error" : "failure";
    xml += ">\n      <" + std::string(tag) + " message=\"" + Escape(c.failure) + "\" type=\"" +
           (c.error ? "StepError" : "ExpectationFailed") + "\">" + Escape(c.text) + "</" + tag + ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace orvik::tool::scenario
