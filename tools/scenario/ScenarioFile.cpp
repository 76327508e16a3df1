/*
 * Turns the JSON text of a scenario into a checked list of typed steps, before any step is run.
 * ParseScenarioText parses the text and hands the document to ParseDocument, which sends each list
 * entry through ParseStep and ParseAction to the parser of its kind. The parsers pass along the
 * JSON pointer of the value they read and throw PlatformFileError with it; ParseScenarioText turns
 * that into a ScenarioFileError that names the file. Steps are appended in file order to one
 * shared list, and the SMI total is checked once the list is complete.
 */
#include "tools/scenario/ScenarioFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "driver/mailbox/SharedArea.h"
#include "driver/ras/MaintenanceEngine.h"
#include "emulator/host/HostFile.h"
#include "emulator/model/DuplicateKeys.h"
#include "emulator/model/JsonNesting.h"
#include "emulator/model/JsonSyntaxError.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformFile.h"
#include "tools/ServiceCall.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;
using emu::PlatformFileError;

// "expect" must stay last: ParseStep collects a step's kinds in this order and recognizes an
// inline expect by its being the final one found.
const std::vector<std::string> kKinds = {"inject", "smi", "translate", "reverse", "mailbox",
                                         "call",   "s3",  "reboot",    "wait",    "expect"};
// Holds treats whatever it does not recognize as ">=", so this list is what keeps an unknown
// operator from being evaluated.
const std::vector<std::string> kOperators = {"==", "!=", "<", "<=", ">", ">=", "contains"};

const json &Object(const json &v, const std::string &at) {
  if (!v.is_object()) throw PlatformFileError(at, std::string("expected an object, found ") + v.type_name());
  return v;
}

// A number field (decimal, or a 0x hex string) within Min..Max; Fallback when absent.
template <class T>
std::optional<T> Number(const json &obj, const std::string &at, const char *key, uint64_t min, uint64_t max,
                        bool required) {
  // An absent optional field gives nullopt, and the caller picks the default with value_or or
  // keeps the field empty.
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) throw PlatformFileError(at, std::string("\"") + key + "\" is missing");
    return std::nullopt;
  }
  // ReadNumber is given only the upper bound, so the lower one is tested below. Max must also fit
  // in T, or the final cast would cut off high bits.
  const uint64_t value = emu::ReadNumber(*it, at + "/" + key, max);
  if (value < min) {
    throw PlatformFileError(at + "/" + key, std::to_string(value) + " is out of range (" + std::to_string(min) + ".." +
                                                std::to_string(max) + ")");
  }
  return static_cast<T>(value);
}

// The dereference is sound because a required field that is missing throws inside Number. Mind the
// argument order: max comes before min here, the reverse of Number.
template <class T>
T Need(const json &obj, const std::string &at, const char *key, uint64_t max, uint64_t min = 0) {
  return *Number<T>(obj, at, key, min, max, true);
}

bool Flag(const json &obj, const std::string &at, const char *key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean())
    throw PlatformFileError(at + "/" + key, std::string("expected true or false, found ") + it->type_name());
  return it->get<bool>();
}

InjectStep ParseInject(const json &v, const std::string &at) {
  Object(v, at);
  emu::CheckKeys(v, at, {"node", "channel", "rank", "logicalRank", "device", "count", "address"});
  if (v.contains("rank") && v.contains("logicalRank"))
    throw PlatformFileError(at + "/logicalRank", "\"rank\" and \"logicalRank\" are the same; give one");
  InjectStep out;
  // The device is read before the two forms part, so it is required with an address as well as
  // with node, channel and rank.
  out.request.device = Need<uint8_t>(v, at, "device", 63);
  // An absent count stays empty in the request; no default is filled in here.
  out.request.count = Number<unsigned>(v, at, "count", 1, 100000, false);
  if (v.contains("address")) {
    // An address already settles the rank, so naming any part of the location beside it is refused
    // instead of one silently winning.
    for (const char *key : {"node", "channel", "rank", "logicalRank"}) {
      if (v.contains(key))
        throw PlatformFileError(at + "/" + key, "give \"address\" or node, channel and rank, not both");
    }
    out.address = emu::ReadNumber(v["address"], at + "/address", UINT64_MAX);
    return out;
  }
  out.request.node = Need<uint8_t>(v, at, "node", 7);
  out.request.channel = Need<uint8_t>(v, at, "channel", 3);
  // When neither spelling is given, "rank" is looked up, so the error names that key.
  out.request.rank = Need<uint8_t>(v, at, v.contains("logicalRank") ? "logicalRank" : "rank", 7);
  return out;
}

// A value given by name (Names) or as a number up to Max; What names the kind in errors.
uint64_t NamedNumber(const json &v, const std::string &at, const std::vector<std::pair<std::string, uint64_t>> &names,
                     uint64_t max, const std::string &what) {
  // Known names are tried first and must match exactly, including case. Text that starts with 0x
  // or is all digits goes on to ReadNumber; anything else is refused with the names gathered on
  // the way. For a command, "get" gives its constant, "17" is read as a number, and "Get" is an
  // error.
  if (v.is_string()) {
    const std::string &name = v.get_ref<const std::string &>();
    std::string list;
    for (const auto &[known, value] : names) {
      if (name == known) return value;
      list += known + ", ";
    }
    if (name.rfind("0x", 0) != 0 && !std::all_of(name.begin(), name.end(), ::isdigit)) {
      throw PlatformFileError(at, "\"" + name + "\" is not " + what + " (" + list + "or a number)");
    }
  }
  return emu::ReadNumber(v, at, max);
}

uint16_t PassStateValue(const json &v, const std::string &at) {
  return static_cast<uint16_t>(NamedNumber(
      v, at, {{"A", PASS_STATE_A}, {"B", PASS_STATE_B}, {"C", PASS_STATE_C}, {"unarmed", PASS_STATE_UNARMED}}, 0xFFFF,
      "a pass state"));
}

SmiStep ParseSmi(const json &v, const std::string &at) {
  Object(v, at);
  emu::CheckKeys(v, at, {"count", "until", "start"});
  SmiStep out;
  out.request.startEngines = Flag(v, at, "start", true);
  // The until form and the plain form share the count key but not its default: 1000 with a
  // condition, 1 without.
  if (auto it = v.find("until"); it != v.end()) {
    const std::string untilAt = at + "/until";
    Object(*it, untilAt);
    emu::CheckKeys(*it, untilAt, {"node", "passState", "channel", "rank"});
    session::SmiUntil until;
    // Engine nodes run from 0 to ENGINE_NODES - 1, a tighter limit than the 0..7 accepted for
    // injection.
    until.node = Need<uint8_t>(*it, untilAt, "node", ENGINE_NODES - 1);
    if (it->contains("passState")) until.passState = PassStateValue((*it)["passState"], untilAt + "/passState");
    until.channel = Number<uint8_t>(*it, untilAt, "channel", 0, 3, false);
    until.rank = Number<uint8_t>(*it, untilAt, "rank", 0, 15, false);
    // The node alone says where to look, not when to stop, so at least one of the three conditions
    // has to be present.
    if (!until.passState && !until.channel && !until.rank) {
      throw PlatformFileError(untilAt, "name a \"passState\", a \"channel\" or a \"rank\" to stop at");
    }
    out.request.until = until;
    // With a condition the count is the most SMIs to run before giving up.
    out.request.count = Number<unsigned>(v, at, "count", 1, 100000, false).value_or(1000);
    return out;
  }
  out.request.count = Number<unsigned>(v, at, "count", 1, 100000, false).value_or(1);
  return out;
}

TranslateStep ParseTranslate(const json &v, const std::string &at) {
  Object(v, at);
  emu::CheckKeys(v, at, {"address"});
  TranslateStep out;
  out.address = Need<uint64_t>(v, at, "address", UINT64_MAX);
  // The original spelling is kept beside the parsed value: "0x1000" gives address 4096 and input
  // "0x1000", while a plain 4096 gives the input "4096".
  const json &written = v["address"];
  out.input = written.is_string() ? written.get<std::string>() : written.dump();
  return out;
}

ReverseStep ParseReverse(const json &v, const std::string &at) {
  Object(v, at);
  emu::CheckKeys(v, at, {"socket", "mc", "channel", "dimm", "rank", "row", "column", "bank", "bankGroup", "chipId"});
  ReverseStep out;
  session::DimmLocation &l = out.location;
  l.socket = Need<uint8_t>(v, at, "socket", 255);
  l.mc = Need<uint8_t>(v, at, "mc", 255);
  l.channel = Need<uint8_t>(v, at, "channel", 255);
  l.dimm = Need<uint8_t>(v, at, "dimm", 255);
  l.rank = Need<uint8_t>(v, at, "rank", 255);
  l.row = Need<uint32_t>(v, at, "row", UINT32_MAX);
  l.column = Need<uint32_t>(v, at, "column", UINT32_MAX);
  l.bank = Need<uint8_t>(v, at, "bank", 255);
  // Bank group and chip ID are the only optional parts of the location. 0xFF stands for absent, so
  // writing 255 in the file has the same effect as leaving the key out.
  l.bankGroup = Number<uint8_t>(v, at, "bankGroup", 0, 255, false).value_or(0xFF);
  l.chipId = Number<uint8_t>(v, at, "chipId", 0, 255, false).value_or(0xFF);
  return out;
}

uint8_t MailboxCommand(const json &v, const std::string &at) {
  return static_cast<uint8_t>(NamedNumber(v, at,
                                          {{"get", MAILBOX_COMMAND_GET_STATE},
                                           {"set", MAILBOX_COMMAND_SET_STATE},
                                           {"rate", MAILBOX_COMMAND_RATE},
                                           {"counter", MAILBOX_COMMAND_COUNTER}},
                                          255, "a command"));
}

MailboxStep ParseMailbox(const json &v, const std::string &at) {
  Object(v, at);
  MailboxStep out;
  const bool request = v.contains("command"), block = v.contains("function");
  // The two flags are equal when both keys are given and when neither is, so this one test refuses
  // both cases.
  if (request == block) throw PlatformFileError(at, "give \"command\" (a request) or \"function\" (a command block)");
  if (request) {
    // Keys are checked only after the form is known, because each form has its own set: "status"
    // and "smi" belong to a request, "notify" and "signature" to a command block.
    emu::CheckKeys(v, at, {"command", "entry", "value", "status", "smi", "raw"});
    session::MailboxRequest r;
    r.command = MailboxCommand(v["command"], at + "/command");
    r.entry = Need<uint16_t>(v, at, "entry", 0xFFFF);
    // The value is one byte in a request but 32 bits in a command block; in both it is 0 when
    // absent.
    r.value = Number<uint8_t>(v, at, "value", 0, 255, false).value_or(0);
    r.status = Number<uint8_t>(v, at, "status", 0, 255, false).value_or(MAILBOX_STATUS_IN_PROGRESS);
    r.smi = Number<uint8_t>(v, at, "smi", 0, 255, false).value_or(0xF1);
    r.raw = Flag(v, at, "raw", false);
    out.request = r;
    return out;
  }
  emu::CheckKeys(v, at, {"function", "entry", "value", "notify", "signature", "raw"});
  session::MailboxBlockRequest b;
  b.function = Need<uint32_t>(v, at, "function", UINT32_MAX);
  b.entry = Need<uint16_t>(v, at, "entry", 0xFFFF);
  b.value = Number<uint32_t>(v, at, "value", 0, UINT32_MAX, false).value_or(0);
  b.notify = Flag(v, at, "notify", false);
  // An absent signature stays empty rather than becoming 0, so the two can still be told apart
  // later.
  b.signature = Number<uint16_t>(v, at, "signature", 0, 0xFFFF, false);
  b.raw = Flag(v, at, "raw", false);
  out.block = b;
  return out;
}

// {"slot": 41, "node": 0, "mode": 2, "tagged": null, "records": "outside"}: the slot, where the
// records of its pointer arguments lie (default "smram"), and its arguments by name.
CallStep ParseCall(const json &v, const std::string &at) {
  Object(v, at);
  auto slot = v.find("slot");
  if (slot == v.end()) throw PlatformFileError(at, "\"slot\" is missing (a slot's word or name)");
  session::RecordPlace records = session::RecordPlace::Smram;
  if (auto it = v.find("records"); it != v.end()) {
    // Comparing the JSON value itself with the text also covers values that are not strings: they
    // equal neither word and get the same error.
    if (*it != "smram" && *it != "outside")
      throw PlatformFileError(at + "/records", "expected \"smram\" or \"outside\", found " + it->dump());
    records = *it == "smram" ? session::RecordPlace::Smram : session::RecordPlace::Outside;
  }
  // What is left after removing the step's own two keys is taken as the call's arguments, so no
  // fixed key list can be checked here. The work is done on a copy because v is const.
  json arguments = v;
  arguments.erase("slot");
  arguments.erase("records");
  return {ReadCallRequest(*slot, arguments, records, at)};
}

// Accepts true or an empty object, as in "s3": true or "s3": {}. False is refused, since it is not
// an object.
void NoArguments(const json &v, const std::string &at) {
  if (v.is_boolean() && v.get<bool>()) return;
  Object(v, at);
  emu::CheckKeys(v, at, {});
}

WaitStep ParseWait(const json &v, const std::string &at) {
  Object(v, at);
  emu::CheckKeys(v, at, {"us", "ms", "s"});
  // With unknown keys already refused, a size of one means exactly one unit was given; an empty
  // object fails here too.
  if (v.size() != 1) throw PlatformFileError(at, "give the time once: \"us\", \"ms\" or \"s\"");
  // The limit is set so that the largest factor, 1000000 for seconds, cannot wrap 64 bits. The
  // same limit applies to all three units. The result is in microseconds: 5 ms becomes 5000 and 2
  // s becomes 2000000.
  if (v.contains("us")) return {Need<uint64_t>(v, at, "us", UINT64_MAX / 1000000)};
  if (v.contains("ms")) return {Need<uint64_t>(v, at, "ms", UINT64_MAX / 1000000) * 1000};
  return {Need<uint64_t>(v, at, "s", UINT64_MAX / 1000000) * 1000000};
}

// Node: 0..7 for a rank's registers; the maintenance engines are those of nodes 0..3, as
// `smi until` takes them.
void Place(Expectation &out, const json &v, const std::string &at, bool withRank, bool withChannel) {
  Object(v, at);
  std::vector<std::string> keys = {"node"};
  if (withChannel) keys.push_back("channel");
  if (withRank) keys.insert(keys.end(), {"rank", "logicalRank"});
  emu::CheckKeys(v, at, keys);
  out.node = Need<uint8_t>(v, at, "node", withChannel ? 7 : ENGINE_NODES - 1);
  if (withChannel) out.channel = Need<uint8_t>(v, at, "channel", 3);
  if (withRank) out.rank = Need<uint8_t>(v, at, v.contains("logicalRank") ? "logicalRank" : "rank", 7);
}

Expectation ParseExpectation(const json &v, const std::string &at, bool haveRecord) {
  Object(v, at);
  emu::CheckKeys(v, at, {"register", "tag", "counter", "passState", "engine", "variable", "pointer", "op", "value"});
  Expectation out;
  out.at = at;
  out.what = v;
  // Counting the sources first matters because the chain below stops at the first one it finds and
  // would quietly ignore a second.
  int sources = 0;
  for (const char *key : {"register", "tag", "counter", "passState", "engine", "variable"}) sources += v.contains(key);
  if (sources > 1)
    throw PlatformFileError(at, "one source at a time: register, tag, counter, passState, engine or variable");
  // Used when the file gives no pointer. It stays empty, meaning the whole value, except for a tag
  // and a variable.
  std::string defaultPointer;
  if (auto it = v.find("register"); it != v.end()) {
    const std::string r = at + "/register";
    Object(*it, r);
    emu::CheckKeys(*it, r, {"node", "channel", "csr"});
    out.source = Source::Register;
    out.node = Need<uint8_t>(*it, r, "node", 7);
    // 0xFF stands for a register given without a channel.
    out.channel = Number<uint8_t>(*it, r, "channel", 0, 255, false).value_or(0xFF);
    out.csr = Need<uint32_t>(*it, r, "csr", UINT32_MAX);
  } else if (auto tag = v.find("tag"); tag != v.end()) {
    out.source = Source::Tag;
    Place(out, *tag, at + "/tag", true, true);
    defaultPointer = "/value";
  } else if (auto counter = v.find("counter"); counter != v.end()) {
    out.source = Source::Counter;
    Place(out, *counter, at + "/counter", true, true);
  } else if (auto pass = v.find("passState"); pass != v.end()) {
    out.source = Source::PassState;
    Place(out, *pass, at + "/passState", false, false);
  } else if (auto engine = v.find("engine"); engine != v.end()) {
    out.source = Source::Engine;
    Place(out, *engine, at + "/engine", false, false);
  } else if (auto variable = v.find("variable"); variable != v.end()) {
    // The type is tested first because get_ref throws a JSON exception on anything but a string,
    // and that would lose the pointer to the faulty place.
    if (!variable->is_string() || variable->get_ref<const std::string &>().empty()) {
      throw PlatformFileError(at + "/variable", "expected the variable's name");
    }
    out.source = Source::Variable;
    out.variable = variable->get<std::string>();
    defaultPointer = "/present";
  } else {
    // No source key means the expectation reads a step's record. That needs an earlier step, and
    // an explicit pointer, since a record has no default one.
    if (!haveRecord) throw PlatformFileError(at, "no step before this expectation has a record to check");
    if (!v.contains("pointer")) throw PlatformFileError(at, "\"pointer\" is missing (\"\" for the whole record)");
  }
  out.pointer = defaultPointer;
  if (auto it = v.find("pointer"); it != v.end()) {
    if (!it->is_string())
      throw PlatformFileError(at + "/pointer", std::string("expected a JSON pointer string, found ") + it->type_name());
    out.pointer = it->get<std::string>();
    try {
      // Built only to test the syntax: a pointer without a leading slash, such as "value", throws
      // here. Whether the path exists in the value is not checked at this point.
      json::json_pointer check(out.pointer);
    } catch (const json::exception &) {
      throw PlatformFileError(at + "/pointer",
                              "\"" + out.pointer + "\" is not a JSON pointer (\"\" or \"/key/0/...\")");
    }
  }
  auto op = v.find("op");
  if (op == v.end()) throw PlatformFileError(at, "\"op\" is missing");
  // The type test has to come first, as get would throw on a value that is not a string.
  if (!op->is_string() || std::find(kOperators.begin(), kOperators.end(), op->get<std::string>()) == kOperators.end()) {
    throw PlatformFileError(at + "/op", "expected one of == != < <= > >= contains, found " + op->dump());
  }
  out.op = op->get<std::string>();
  auto value = v.find("value");
  if (value == v.end()) throw PlatformFileError(at, "\"value\" is missing");
  // Any JSON type is accepted, null included; whether it suits the operator is decided by Holds.
  out.value = *value;
  return out;
}

// Accepts one expectation or a list of them. In a list each check gets its index in its pointer,
// such as /steps/3/expect/0, while a single one ends at /expect. An empty list is refused because
// it would check nothing.
ExpectStep ParseExpect(const json &v, const std::string &at, bool haveRecord) {
  ExpectStep out;
  if (v.is_array()) {
    if (v.empty()) throw PlatformFileError(at, "an empty list of expectations");
    for (size_t i = 0; i < v.size(); i++)
      out.checks.push_back(ParseExpectation(v[i], at + "/" + std::to_string(i), haveRecord));
    return out;
  }
  out.checks.push_back(ParseExpectation(v, at, haveRecord));
  return out;
}

// The caller has already matched the kind against kKinds. After the named tests only s3 and reboot
// are left, and reboot is simply the remainder, so a kind added to kKinds without a branch here
// would come out as a RebootStep.
StepAction ParseAction(const std::string &kind, const json &v, const std::string &at, bool haveRecord) {
  if (kind == "inject") return ParseInject(v, at);
  if (kind == "smi") return ParseSmi(v, at);
  if (kind == "translate") return ParseTranslate(v, at);
  if (kind == "reverse") return ParseReverse(v, at);
  if (kind == "mailbox") return ParseMailbox(v, at);
  if (kind == "call") return ParseCall(v, at);
  if (kind == "wait") return ParseWait(v, at);
  if (kind == "expect") return ParseExpect(v, at, haveRecord);
  NoArguments(v, at);
  if (kind == "s3") return S3Step{};
  return RebootStep{};
}

// One step of the file; an inline "expect" adds a second.
void ParseStep(const json &v, size_t index, std::vector<Step> &steps) {
  const std::string at = "/steps/" + std::to_string(index);
  Object(v, at);
  std::vector<std::string> known = kKinds;
  known.push_back("label");
  emu::CheckKeys(v, at, known);
  std::vector<std::string> kinds;
  for (const std::string &kind : kKinds) {
    if (v.contains(kind)) kinds.push_back(kind);
  }
  // The kind stays empty unless the step has one kind key, or two with "expect" as the second. A
  // step with smi and expect becomes smi; one with inject and smi is refused.
  std::string kind;
  if (kinds.size() == 1) kind = kinds.front();
  if (kinds.size() == 2 && kinds.back() == "expect") kind = kinds.front();
  if (kind.empty()) {
    throw PlatformFileError(at, kinds.empty()
                                    ? "a step names what it does: inject, smi, translate, reverse, mailbox, call, "
                                      "s3, reboot, wait or expect"
                                    : "one kind of step at a time (an \"expect\" may follow any other)");
  }
  Step out;
  out.number = index + 1;
  out.kind = kind;
  out.at = at;
  if (auto it = v.find("label"); it != v.end()) {
    if (!it->is_string())
      throw PlatformFileError(at + "/label", std::string("expected a string, found ") + it->type_name());
    out.label = it->get<std::string>();
  }
  // False only for an expect that opens the scenario, which has no step before it to read from.
  const bool haveRecord = !steps.empty() || kind != "expect";
  out.action = ParseAction(kind, v[kind], at + "/" + kind, haveRecord);
  steps.push_back(std::move(out));
  // The inline expect becomes a step of its own right after its host, sharing its number and
  // label. Both are read from steps.back() because out has been moved from, and they are copied
  // before the next push_back, which may move the list's elements.
  if (kind != "expect" && v.contains("expect")) {
    Step check;
    check.number = steps.back().number;
    check.kind = "expect";
    check.inlined = true;
    check.at = at;
    check.label = steps.back().label;
    // The host step has just been added, so a record is taken to exist.
    check.action = ParseExpect(v["expect"], at + "/expect", true);
    steps.push_back(std::move(check));
  }
}

// The step records of a whole campaign stay bounded: each SMI's record is a few kilobytes of JSON.
void CheckSmiTotal(const std::vector<Step> &steps) {
  uint64_t total = 0;
  for (const Step &step : steps) {
    const auto *smi = std::get_if<SmiStep>(&step.action);
    if (smi == nullptr) continue;
    total += smi->request.count;
    if (total > kMaxScenarioSmis) {
      throw PlatformFileError(step.at + "/smi", "the smi steps ask for " + std::to_string(total) +
                                                    " SMIs by here; a scenario runs at most " +
                                                    std::to_string(kMaxScenarioSmis) + " in all");
    }
  }
}

// The empty string is the JSON pointer of the document itself, so errors at the top level carry no
// place. Name, description and platform are optional and stay empty when absent, but steps must be
// a list with at least one entry.
Scenario ParseDocument(const json &doc, const std::string &file) {
  Object(doc, "");
  emu::CheckKeys(doc, "", {"name", "description", "platform", "steps"});
  Scenario out;
  out.file = file;
  for (auto [key, slot] :
       {std::pair{"name", &out.name}, {"description", &out.description}, {"platform", &out.platform}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_string())
      throw PlatformFileError(std::string("/") + key, std::string("expected a string, found ") + it->type_name());
    *slot = it->get<std::string>();
  }
  auto steps = doc.find("steps");
  if (steps == doc.end()) throw PlatformFileError("", "\"steps\" is missing");
  if (!steps->is_array() || steps->empty()) throw PlatformFileError("/steps", "expected a list of steps");
  for (size_t i = 0; i < steps->size(); i++) ParseStep((*steps)[i], i, out.steps);
  // Runs after the loop because the limit covers the whole scenario, not a single step.
  CheckSmiTotal(out.steps);
  return out;
}

}  // namespace

Scenario ParseScenarioText(const std::string &text, const std::string &file) {
  json doc;
  try {
    // The nesting limit is a parser callback that may throw PlatformFileError while the text is
    // still being read, hence the first handler below.
    doc = json::parse(text, emu::JsonNestingLimit(), true, /*ignore_comments=*/true);
  } catch (const PlatformFileError &error) {
    throw ScenarioFileError(file, error.pointer, error.what());
  } catch (const json::parse_error &error) {
    throw ScenarioFileError(file, emu::ParseErrorLine(text, error), emu::SyntaxProblem(error));
  } catch (const json::exception &error) {
    throw ScenarioFileError(file, "", error.what());
  }
  try {
    // Works on the text because the parsed document has already kept just one value for a repeated
    // key, so the repetition can no longer be seen there.
    emu::RefuseDuplicateKeys(text);
    return ParseDocument(doc, file);
  } catch (const PlatformFileError &error) {
    throw ScenarioFileError(file, error.pointer, error.what());
  }
}

// The path is both what is read and the name shown in errors. Reading happens before
// ParseScenarioText is entered, so a read error reaches the caller as it is, not as a
// ScenarioFileError.
Scenario LoadScenarioFile(const std::string &path) {
  // The same type and size checks as every input; its errors name the file.
  return ParseScenarioText(emu::ReadInputText(path), path);
}

}  // namespace orvik::tool::scenario
