// A step's trace lines as the rows of its table on the page.
#include "tools/report/Collect.h"

#include "emulator/TraceJson.h"

namespace orvik::tool::report {

namespace {

using json = nlohmann::json;

// A missing key and a null both give an empty string, so callers can ask for a field without
// testing for it. Strings come back without quotes; other values are dumped as JSON, so the number
// 7 gives "7".
std::string Text(const json &line, const char *key) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string ContextText(const json &c) {
  const std::string kind = Text(c, "kind");
  std::string text;
  if (kind == "service") text = Text(c, "name") + " (slot " + Text(c, "slot") + ")";
  else if (kind == "root") text = "root handler " + Text(c, "handler");
  else if (kind == "child") text = "software SMI " + Text(c, "softwareSmi") + " handler " + Text(c, "handler");
  else if (kind == "sleep") text = Text(c, "sleepType") + " sleep handler " + Text(c, "handler");
  else if (kind == "entry") text = "entry point";
  else text = kind;
  // Contexts nest, and the innermost is written first: a service "X" in slot 3 within root handler
  // 2 reads "X (slot 3) in root handler 2".
  if (c.contains("within")) text += " in " + ContextText(c["within"]);
  return text;
}

TraceRow RowOf(const json &line) {
  TraceRow row;
  // The default covers only a missing key; a value of the wrong type, null included, makes the
  // JSON library throw.
  row.sequence = line.value("seq", uint64_t{0});
  row.timeUs = line.value("timeUs", uint64_t{0});
  row.kind = Text(line, "kind");
  row.context = line.contains("context") ? ContextText(line["context"]) : "";
  // The first field that matches decides the row's layout, so the order of the tests matters. An
  // event that matches none keeps just its sequence, time, kind and context.
  if (line.contains("csr")) {
    row.place = "node " + Text(line, "node") + (line.contains("channel") ? " channel " + Text(line, "channel") : "");
    // The register's name is preferred, with the raw csr value when there is none.
    row.target = Text(line, "register").empty() ? Text(line, "csr") : Text(line, "register");
    row.value = Text(line, "value");
    row.old = Text(line, "old");
  } else if (line.contains("port")) {
    row.place = "port " + Text(line, "port");
    row.value = Text(line, "value");
  } else if (line.contains("variable")) {
    row.place = "variable " + Text(line, "variable");
    row.target = Text(line, "guid");
    row.value = "size " + Text(line, "size") + ", " + Text(line, "status");
  } else if (line.contains("protocol")) {
    row.place = Text(line, "database") + " protocols";
    row.target = Text(line, "protocol");
    row.value = Text(line, "status");
  } else if (line.contains("allocation")) {
    row.place = Text(line, "pool") == "smram" ? "SMRAM pool" : "boot-services pool";
    row.target = "allocation " + Text(line, "allocation");
    row.value = (line.contains("size") ? "size " + Text(line, "size") + ", " : "") + Text(line, "status");
  } else if (row.kind == "smiUnregister") {
    row.place = "SMI dispatch";
    row.value = "handle " + Text(line, "handle") + ", " + Text(line, "status");
  } else if (line.contains("handler")) {
    row.place = "SMI dispatch";
    row.target = Text(line, "handler");
    row.value = "handle " + Text(line, "handle") + ", " + Text(line, "status");
  }
  return row;
}

}  // namespace

void CollectStepTrace(const std::vector<emu::TraceEvent> &events, uint64_t dropped, ScenarioStep &step) {
  // Counts the events the table leaves out too: 300 kept and 50 dropped add 350, however few rows
  // fit. Both the count and the rows add up over repeated calls for one step.
  step.accesses += events.size() + dropped;
  for (const emu::TraceEvent &event : events) {
    if (step.trace.size() >= kReportTraceRows) break;
    step.trace.push_back(RowOf(json(emu::TraceEventJson(event))));
  }
}

}  // namespace orvik::tool::report
