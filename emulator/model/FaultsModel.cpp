#include "emulator/model/FaultsModel.h"

#include <algorithm>
#include <cctype>

#include "emulator/host/EfiStatusName.h"
#include "emulator/host/HexFormat.h"
#include "emulator/host/ProtocolName.h"
#include "emulator/model/ClosestMatch.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

using json = nlohmann::json;

bool TakesVariable(FaultService s) { return s == FaultService::GetVariable || s == FaultService::SetVariable; }
bool TakesProtocol(FaultService s) {
  return s == FaultService::SmmLocateProtocol || s == FaultService::LocateProtocol ||
         s == FaultService::SmmInstallProtocolInterface;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

std::string NameRefusal(const std::string &given, const std::vector<std::string> &known, const std::string &what) {
  std::string hint = ClosestMatch(given, known);
  return Quoted(given) + " is not " + what + (hint.empty() ? "" : "; did you mean " + Quoted(hint) + "?");
}

const std::string &Text(const json &v, const std::string &pointer) {
  if (!v.is_string()) throw PlatformFileError(pointer, std::string("expected a string, found ") + v.type_name());
  return v.get_ref<const std::string &>();
}

FaultService ReadService(const json &entry, const std::string &pointer) {
  auto it = entry.find("service");
  if (it == entry.end()) throw PlatformFileError(pointer, "missing key \"service\"");
  const std::string &name = Text(*it, pointer + "/service");
  std::optional<FaultService> service = FaultServiceByName(name);
  if (!service) throw PlatformFileError(pointer + "/service", NameRefusal(name, FaultServiceNames(), "a service"));
  return *service;
}

// A protocol by name, or a GUID in text form; its canonical name.
std::string ReadProtocol(const json &v, const std::string &pointer) {
  const std::string &name = Text(v, pointer);
  std::optional<EFI_GUID> guid = ProtocolByName(name);
  if (!guid) throw PlatformFileError(pointer, NameRefusal(name, ProtocolNames(), "a protocol name or a GUID"));
  return ProtocolName(*guid);
}

std::vector<std::string> StatusNames() {
  std::vector<std::string> names{"EFI_SUCCESS"};
  for (EFI_STATUS code = 1; code < 64; code++) {
    const std::string known = EfiStatusName(code | EFI_ERROR_BIT);
    if (known.rfind("EFI_STATUS(", 0) != 0) names.push_back(known);
  }
  return names;
}

// A status name, or the 64-bit value as a number or a decimal or 0x string.
EFI_STATUS ReadStatus(const json &v, const std::string &pointer) {
  if (v.is_string()) {
    const std::string &name = v.get_ref<const std::string &>();
    if (std::optional<EFI_STATUS> status = EfiStatusByName(name)) return *status;
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
      throw PlatformFileError(pointer, NameRefusal(name, StatusNames(), "a status name"));
  }
  return ReadNumber(v, pointer, UINT64_MAX);
}

// "call": N (1-based) or "every"; "every" refuses every matching call from the first.
void ReadCall(const json &entry, const std::string &pointer, FaultRule &rule) {
  auto it = entry.find("call");
  if (it == entry.end())
    throw PlatformFileError(pointer, "missing key \"call\" (a number, 1 for the first, or \"every\")");
  if (it->is_string() && it->get_ref<const std::string &>() == "every") {
    if (entry.contains("count"))
      throw PlatformFileError(pointer + "/count", "\"every\" call fails already; give a \"call\" number with a count");
    rule.call = 1;
    rule.count = 0;
    return;
  }
  rule.call = ReadNumberIn(*it, pointer + "/call", 1, kMaxFaultCall);
  if (auto count = entry.find("count"); count != entry.end())
    rule.count = ReadNumberIn(*count, pointer + "/count", 1, kMaxFaultCall);
}

}  // namespace

FaultRule ParseFaultRule(const json &entry, const std::string &pointer) {
  if (!entry.is_object())
    throw PlatformFileError(pointer, std::string("expected an object, found ") + entry.type_name());
  CheckKeys(entry, pointer, {"service", "variable", "protocol", "size", "call", "count", "status"});
  FaultRule rule;
  rule.service = ReadService(entry, pointer);
  const std::string service = Quoted(FaultServiceName(rule.service));
  if (auto it = entry.find("variable"); it != entry.end()) {
    if (!TakesVariable(rule.service))
      throw PlatformFileError(pointer + "/variable", service + " takes no variable name");
    rule.target = Text(*it, pointer + "/variable");
    if (rule.target.empty()) throw PlatformFileError(pointer + "/variable", "expected the variable's name");
  }
  if (auto it = entry.find("protocol"); it != entry.end()) {
    if (!TakesProtocol(rule.service)) throw PlatformFileError(pointer + "/protocol", service + " takes no protocol");
    rule.target = ReadProtocol(*it, pointer + "/protocol");
  }
  if (auto it = entry.find("size"); it != entry.end()) {
    if (rule.service != FaultService::SmmAllocatePool)
      throw PlatformFileError(pointer + "/size", service + " takes no size");
    rule.size = ReadNumber(*it, pointer + "/size", UINT64_MAX);
  }
  ReadCall(entry, pointer, rule);
  auto status = entry.find("status");
  if (rule.service == FaultService::RuntimeServicesTable) {
    // The driver walks the table itself: nothing answers it with a status.
    if (status != entry.end())
      throw PlatformFileError(pointer + "/status",
                              "the runtime-services look-up walks the SMM configuration table; a fault hides the "
                              "entry and has no status");
    rule.status = EFI_NOT_FOUND;
    return rule;
  }
  if (status == entry.end())
    throw PlatformFileError(pointer, "missing key \"status\" (a name such as \"EFI_OUT_OF_RESOURCES\", or a number)");
  rule.status = ReadStatus(*status, pointer + "/status");
  return rule;
}

void ParseFaults(const json *section, const std::string &pointer, FaultsModel &out) {
  out = FaultsModel{};
  if (section == nullptr) return;
  if (!section->is_object())
    throw PlatformFileError(pointer, std::string("expected an object, found ") + section->type_name());
  CheckKeys(*section, pointer, {"calls", "missing", "variableStoreFreeBytes"});
  if (auto it = section->find("calls"); it != section->end()) {
    if (!it->is_array()) throw PlatformFileError(pointer + "/calls", "expected a list of calls that fail");
    for (size_t i = 0; i < it->size(); i++)
      out.calls.push_back(ParseFaultRule((*it)[i], pointer + "/calls/" + std::to_string(i)));
  }
  if (auto it = section->find("missing"); it != section->end()) {
    if (!it->is_array()) throw PlatformFileError(pointer + "/missing", "expected a list of protocol names");
    for (size_t i = 0; i < it->size(); i++) {
      const std::string at = pointer + "/missing/" + std::to_string(i);
      std::string name = ReadProtocol((*it)[i], at);
      if (std::find(out.missing.begin(), out.missing.end(), name) != out.missing.end())
        throw PlatformFileError(at, Quoted(name) + " is listed twice");
      out.missing.push_back(std::move(name));
    }
  }
  if (auto it = section->find("variableStoreFreeBytes"); it != section->end())
    out.variableStoreFreeBytes = ReadNumber(*it, pointer + "/variableStoreFreeBytes", UINT32_MAX);
}

json FaultRuleJson(const FaultRule &rule) {
  json j;
  j["service"] = FaultServiceName(rule.service);
  if (!rule.target.empty()) {
    j[rule.service == FaultService::GetVariable || rule.service == FaultService::SetVariable ? "variable"
                                                                                             : "protocol"] =
        rule.target;
  }
  if (rule.size) j["size"] = *rule.size;
  if (rule.count == 0 && rule.call == 1) {
    j["call"] = "every";
  } else {
    j["call"] = rule.call;
    if (rule.count != 1) j["count"] = rule.count;
  }
  if (rule.service != FaultService::RuntimeServicesTable) {
    const std::string name = EfiStatusName(rule.status);
    j["status"] = name.rfind("EFI_STATUS(", 0) == 0 ? HexString(rule.status) : name;
  }
  return j;
}

json DumpFaults(const FaultsModel &model) {
  json out = json::object();
  out["calls"] = json::array();
  for (const FaultRule &rule : model.calls) out["calls"].push_back(FaultRuleJson(rule));
  out["missing"] = model.missing;
  if (model.variableStoreFreeBytes) out["variableStoreFreeBytes"] = *model.variableStoreFreeBytes;
  return out;
}

void MergeFaults(FaultsModel &into, const FaultsModel &more) {
  into.calls.insert(into.calls.end(), more.calls.begin(), more.calls.end());
  for (const std::string &name : more.missing) {
    if (std::find(into.missing.begin(), into.missing.end(), name) == into.missing.end()) into.missing.push_back(name);
  }
  if (more.variableStoreFreeBytes) into.variableStoreFreeBytes = more.variableStoreFreeBytes;
}

}  // namespace orvik::emu
