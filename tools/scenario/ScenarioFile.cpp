#include "tools/scenario/ScenarioFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "driver/mailbox/SharedArea.h"
#include "driver/ras/MaintenanceEngine.h"
#include "emulator/HostFile.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;
using emu::PlatformFileError;

const std::vector<std::string> kKinds = {"inject", "smi", "translate", "reverse", "mailbox",
                                         "s3", "reboot", "wait", "expect"};
const std::vector<std::string> kOperators = {"==", "!=", "<", "<=", ">", ">=", "contains"};

const json &Object(const json &V, const std::string &At) {
  if (!V.is_object()) throw PlatformFileError(At, std::string("expected an object, found ") + V.type_name());
  return V;
}

// A number field (decimal, or a 0x hex string) within Min..Max; Fallback when absent.
template <class T>
std::optional<T> Number(const json &Obj, const std::string &At, const char *Key, uint64_t Min, uint64_t Max,
                        bool Required) {
  auto It = Obj.find(Key);
  if (It == Obj.end()) {
    if (Required) throw PlatformFileError(At, std::string("\"") + Key + "\" is missing");
    return std::nullopt;
  }
  const uint64_t Value = emu::ReadNumber(*It, At + "/" + Key, Max);
  if (Value < Min) {
    throw PlatformFileError(At + "/" + Key, std::to_string(Value) + " is out of range (" + std::to_string(Min) + ".." +
                                                std::to_string(Max) + ")");
  }
  return static_cast<T>(Value);
}

template <class T>
T Need(const json &Obj, const std::string &At, const char *Key, uint64_t Max, uint64_t Min = 0) {
  return *Number<T>(Obj, At, Key, Min, Max, true);
}

bool Flag(const json &Obj, const std::string &At, const char *Key, bool Fallback) {
  auto It = Obj.find(Key);
  if (It == Obj.end()) return Fallback;
  if (!It->is_boolean()) throw PlatformFileError(At + "/" + Key, std::string("expected true or false, found ") + It->type_name());
  return It->get<bool>();
}

InjectStep ParseInject(const json &V, const std::string &At) {
  Object(V, At);
  emu::CheckKeys(V, At, {"node", "channel", "rank", "logicalRank", "device", "count", "address"});
  if (V.contains("rank") && V.contains("logicalRank")) throw PlatformFileError(At + "/logicalRank", "\"rank\" and \"logicalRank\" are the same; give one");
  InjectStep Out;
  Out.request.device = Need<uint8_t>(V, At, "device", 63);
  Out.request.count = Number<unsigned>(V, At, "count", 1, 100000, false);
  if (V.contains("address")) {
    for (const char *Key : {"node", "channel", "rank", "logicalRank"}) {
      if (V.contains(Key)) throw PlatformFileError(At + "/" + Key, "give \"address\" or node, channel and rank, not both");
    }
    Out.address = emu::ReadNumber(V["address"], At + "/address", UINT64_MAX);
    return Out;
  }
  Out.request.node = Need<uint8_t>(V, At, "node", 7);
  Out.request.channel = Need<uint8_t>(V, At, "channel", 3);
  Out.request.rank = Need<uint8_t>(V, At, V.contains("logicalRank") ? "logicalRank" : "rank", 7);
  return Out;
}

// A value given by name (Names) or as a number up to Max; What names the kind in errors.
uint64_t NamedNumber(const json &V, const std::string &At, const std::vector<std::pair<std::string, uint64_t>> &Names,
                     uint64_t Max, const std::string &What) {
  if (V.is_string()) {
    const std::string &Name = V.get_ref<const std::string &>();
    std::string List;
    for (const auto &[Known, Value] : Names) {
      if (Name == Known) return Value;
      List += Known + ", ";
    }
    if (Name.rfind("0x", 0) != 0 && !std::all_of(Name.begin(), Name.end(), ::isdigit)) {
      throw PlatformFileError(At, "\"" + Name + "\" is not " + What + " (" + List + "or a number)");
    }
  }
  return emu::ReadNumber(V, At, Max);
}

uint16_t PassStateValue(const json &V, const std::string &At) {
  return static_cast<uint16_t>(NamedNumber(
      V, At, {{"A", PASS_STATE_A}, {"B", PASS_STATE_B}, {"C", PASS_STATE_C}, {"unarmed", PASS_STATE_UNARMED}}, 0xFFFF,
      "a pass state"));
}

SmiStep ParseSmi(const json &V, const std::string &At) {
  Object(V, At);
  emu::CheckKeys(V, At, {"count", "until", "start"});
  SmiStep Out;
  Out.request.startEngines = Flag(V, At, "start", true);
  if (auto It = V.find("until"); It != V.end()) {
    const std::string UntilAt = At + "/until";
    Object(*It, UntilAt);
    emu::CheckKeys(*It, UntilAt, {"node", "passState", "channel", "rank"});
    session::SmiUntil Until;
    Until.node = Need<uint8_t>(*It, UntilAt, "node", ENGINE_NODES - 1);
    if (It->contains("passState")) Until.passState = PassStateValue((*It)["passState"], UntilAt + "/passState");
    Until.channel = Number<uint8_t>(*It, UntilAt, "channel", 0, 3, false);
    Until.rank = Number<uint8_t>(*It, UntilAt, "rank", 0, 15, false);
    if (!Until.passState && !Until.channel && !Until.rank) {
      throw PlatformFileError(UntilAt, "name a \"passState\", a \"channel\" or a \"rank\" to stop at");
    }
    Out.request.until = Until;
    // With a condition the count is the most SMIs to run before giving up.
    Out.request.count = Number<unsigned>(V, At, "count", 1, 100000, false).value_or(1000);
    return Out;
  }
  Out.request.count = Number<unsigned>(V, At, "count", 1, 100000, false).value_or(1);
  return Out;
}

TranslateStep ParseTranslate(const json &V, const std::string &At) {
  Object(V, At);
  emu::CheckKeys(V, At, {"address"});
  return {Need<uint64_t>(V, At, "address", UINT64_MAX)};
}

ReverseStep ParseReverse(const json &V, const std::string &At) {
  Object(V, At);
  emu::CheckKeys(V, At, {"socket", "mc", "channel", "dimm", "rank", "row", "column", "bank", "bankGroup", "chipId"});
  ReverseStep Out;
  session::DimmLocation &L = Out.location;
  L.socket = Need<uint8_t>(V, At, "socket", 255);
  L.mc = Need<uint8_t>(V, At, "mc", 255);
  L.channel = Need<uint8_t>(V, At, "channel", 255);
  L.dimm = Need<uint8_t>(V, At, "dimm", 255);
  L.rank = Need<uint8_t>(V, At, "rank", 255);
  L.row = Need<uint32_t>(V, At, "row", UINT32_MAX);
  L.column = Need<uint32_t>(V, At, "column", UINT32_MAX);
  L.bank = Need<uint8_t>(V, At, "bank", 255);
  L.bankGroup = Number<uint8_t>(V, At, "bankGroup", 0, 255, false).value_or(0xFF);
  L.chipId = Number<uint8_t>(V, At, "chipId", 0, 255, false).value_or(0xFF);
  return Out;
}

uint8_t MailboxCommand(const json &V, const std::string &At) {
  return static_cast<uint8_t>(NamedNumber(V, At,
                                          {{"get", MAILBOX_COMMAND_GET_STATE},
                                           {"set", MAILBOX_COMMAND_SET_STATE},
                                           {"rate", MAILBOX_COMMAND_RATE},
                                           {"counter", MAILBOX_COMMAND_COUNTER}},
                                          255, "a command"));
}

MailboxStep ParseMailbox(const json &V, const std::string &At) {
  Object(V, At);
  MailboxStep Out;
  const bool Request = V.contains("command"), Block = V.contains("function");
  if (Request == Block) throw PlatformFileError(At, "give \"command\" (a request) or \"function\" (a command block)");
  if (Request) {
    emu::CheckKeys(V, At, {"command", "entry", "value", "status", "smi", "raw"});
    session::MailboxRequest R;
    R.command = MailboxCommand(V["command"], At + "/command");
    R.entry = Need<uint16_t>(V, At, "entry", 0xFFFF);
    R.value = Number<uint8_t>(V, At, "value", 0, 255, false).value_or(0);
    R.status = Number<uint8_t>(V, At, "status", 0, 255, false).value_or(MAILBOX_STATUS_IN_PROGRESS);
    R.smi = Number<uint8_t>(V, At, "smi", 0, 255, false).value_or(0xF1);
    R.raw = Flag(V, At, "raw", false);
    Out.request = R;
    return Out;
  }
  emu::CheckKeys(V, At, {"function", "entry", "value", "notify", "signature", "raw"});
  session::MailboxBlockRequest B;
  B.function = Need<uint32_t>(V, At, "function", UINT32_MAX);
  B.entry = Need<uint16_t>(V, At, "entry", 0xFFFF);
  B.value = Number<uint32_t>(V, At, "value", 0, UINT32_MAX, false).value_or(0);
  B.notify = Flag(V, At, "notify", false);
  B.signature = Number<uint16_t>(V, At, "signature", 0, 0xFFFF, false);
  B.raw = Flag(V, At, "raw", false);
  Out.block = B;
  return Out;
}

void NoArguments(const json &V, const std::string &At) {
  if (V.is_boolean() && V.get<bool>()) return;
  Object(V, At);
  emu::CheckKeys(V, At, {});
}

WaitStep ParseWait(const json &V, const std::string &At) {
  Object(V, At);
  emu::CheckKeys(V, At, {"us", "ms", "s"});
  if (V.size() != 1) throw PlatformFileError(At, "give the time once: \"us\", \"ms\" or \"s\"");
  if (V.contains("us")) return {Need<uint64_t>(V, At, "us", UINT64_MAX / 1000000)};
  if (V.contains("ms")) return {Need<uint64_t>(V, At, "ms", UINT64_MAX / 1000000) * 1000};
  return {Need<uint64_t>(V, At, "s", UINT64_MAX / 1000000) * 1000000};
}

void Place(Expectation &Out, const json &V, const std::string &At, bool WithRank, bool WithChannel) {
  Object(V, At);
  std::vector<std::string> Keys = {"node"};
  if (WithChannel) Keys.push_back("channel");
  if (WithRank) Keys.insert(Keys.end(), {"rank", "logicalRank"});
  emu::CheckKeys(V, At, Keys);
  Out.node = Need<uint8_t>(V, At, "node", 7);
  if (WithChannel) Out.channel = Need<uint8_t>(V, At, "channel", 3);
  if (WithRank) Out.rank = Need<uint8_t>(V, At, V.contains("logicalRank") ? "logicalRank" : "rank", 7);
}

Expectation ParseExpectation(const json &V, const std::string &At, bool HaveRecord) {
  Object(V, At);
  emu::CheckKeys(V, At, {"register", "tag", "counter", "passState", "engine", "variable", "pointer", "op", "value"});
  Expectation Out;
  Out.at = At;
  Out.what = V;
  int Sources = 0;
  for (const char *Key : {"register", "tag", "counter", "passState", "engine", "variable"}) Sources += V.contains(Key);
  if (Sources > 1) throw PlatformFileError(At, "one source at a time: register, tag, counter, passState, engine or variable");
  std::string DefaultPointer;
  if (auto It = V.find("register"); It != V.end()) {
    const std::string R = At + "/register";
    Object(*It, R);
    emu::CheckKeys(*It, R, {"node", "channel", "csr"});
    Out.source = Source::Register;
    Out.node = Need<uint8_t>(*It, R, "node", 7);
    Out.channel = Number<uint8_t>(*It, R, "channel", 0, 255, false).value_or(0xFF);
    Out.csr = Need<uint32_t>(*It, R, "csr", UINT32_MAX);
  } else if (auto Tag = V.find("tag"); Tag != V.end()) {
    Out.source = Source::Tag;
    Place(Out, *Tag, At + "/tag", true, true);
    DefaultPointer = "/value";
  } else if (auto Counter = V.find("counter"); Counter != V.end()) {
    Out.source = Source::Counter;
    Place(Out, *Counter, At + "/counter", true, true);
  } else if (auto Pass = V.find("passState"); Pass != V.end()) {
    Out.source = Source::PassState;
    Place(Out, *Pass, At + "/passState", false, false);
  } else if (auto Engine = V.find("engine"); Engine != V.end()) {
    Out.source = Source::Engine;
    Place(Out, *Engine, At + "/engine", false, false);
  } else if (auto Variable = V.find("variable"); Variable != V.end()) {
    if (!Variable->is_string() || Variable->get_ref<const std::string &>().empty()) {
      throw PlatformFileError(At + "/variable", "expected the variable's name");
    }
    Out.source = Source::Variable;
    Out.variable = Variable->get<std::string>();
    DefaultPointer = "/present";
  } else {
    if (!HaveRecord) throw PlatformFileError(At, "no step before this expectation has a record to check");
    if (!V.contains("pointer")) throw PlatformFileError(At, "\"pointer\" is missing (\"\" for the whole record)");
  }
  Out.pointer = DefaultPointer;
  if (auto It = V.find("pointer"); It != V.end()) {
    if (!It->is_string()) throw PlatformFileError(At + "/pointer", std::string("expected a JSON pointer string, found ") + It->type_name());
    Out.pointer = It->get<std::string>();
    try {
      json::json_pointer Check(Out.pointer);
    } catch (const json::exception &) {
      throw PlatformFileError(At + "/pointer", "\"" + Out.pointer + "\" is not a JSON pointer (\"\" or \"/key/0/...\")");
    }
  }
  auto Op = V.find("op");
  if (Op == V.end()) throw PlatformFileError(At, "\"op\" is missing");
  if (!Op->is_string() || std::find(kOperators.begin(), kOperators.end(), Op->get<std::string>()) == kOperators.end()) {
    throw PlatformFileError(At + "/op", "expected one of == != < <= > >= contains, found " + Op->dump());
  }
  Out.op = Op->get<std::string>();
  auto Value = V.find("value");
  if (Value == V.end()) throw PlatformFileError(At, "\"value\" is missing");
  Out.value = *Value;
  return Out;
}

ExpectStep ParseExpect(const json &V, const std::string &At, bool HaveRecord) {
  ExpectStep Out;
  if (V.is_array()) {
    if (V.empty()) throw PlatformFileError(At, "an empty list of expectations");
    for (size_t I = 0; I < V.size(); I++) Out.checks.push_back(ParseExpectation(V[I], At + "/" + std::to_string(I), HaveRecord));
    return Out;
  }
  Out.checks.push_back(ParseExpectation(V, At, HaveRecord));
  return Out;
}

StepAction ParseAction(const std::string &Kind, const json &V, const std::string &At, bool HaveRecord) {
  if (Kind == "inject") return ParseInject(V, At);
  if (Kind == "smi") return ParseSmi(V, At);
  if (Kind == "translate") return ParseTranslate(V, At);
  if (Kind == "reverse") return ParseReverse(V, At);
  if (Kind == "mailbox") return ParseMailbox(V, At);
  if (Kind == "wait") return ParseWait(V, At);
  if (Kind == "expect") return ParseExpect(V, At, HaveRecord);
  NoArguments(V, At);
  if (Kind == "s3") return S3Step{};
  return RebootStep{};
}

// One step of the file; an inline "expect" adds a second.
void ParseStep(const json &V, size_t Index, std::vector<Step> &Steps) {
  const std::string At = "/steps/" + std::to_string(Index);
  Object(V, At);
  std::vector<std::string> Known = kKinds;
  Known.push_back("label");
  emu::CheckKeys(V, At, Known);
  std::vector<std::string> Kinds;
  for (const std::string &Kind : kKinds) {
    if (V.contains(Kind)) Kinds.push_back(Kind);
  }
  std::string Kind;
  if (Kinds.size() == 1) Kind = Kinds.front();
  if (Kinds.size() == 2 && Kinds.back() == "expect") Kind = Kinds.front();
  if (Kind.empty()) {
    throw PlatformFileError(At, Kinds.empty() ? "a step names what it does: inject, smi, translate, reverse, mailbox, s3, "
                                                "reboot, wait or expect"
                                              : "one kind of step at a time (an \"expect\" may follow any other)");
  }
  Step Out;
  Out.number = Index + 1;
  Out.kind = Kind;
  Out.at = At;
  if (auto It = V.find("label"); It != V.end()) {
    if (!It->is_string()) throw PlatformFileError(At + "/label", std::string("expected a string, found ") + It->type_name());
    Out.label = It->get<std::string>();
  }
  const bool HaveRecord = !Steps.empty() || Kind != "expect";
  Out.action = ParseAction(Kind, V[Kind], At + "/" + Kind, HaveRecord);
  Steps.push_back(std::move(Out));
  if (Kind != "expect" && V.contains("expect")) {
    Step Check;
    Check.number = Steps.back().number;
    Check.kind = "expect";
    Check.inlined = true;
    Check.at = At;
    Check.label = Steps.back().label;
    Check.action = ParseExpect(V["expect"], At + "/expect", true);
    Steps.push_back(std::move(Check));
  }
}

Scenario ParseDocument(const json &Doc, const std::string &File) {
  Object(Doc, "");
  emu::CheckKeys(Doc, "", {"name", "description", "platform", "steps"});
  Scenario Out;
  Out.file = File;
  for (auto [Key, Slot] : {std::pair{"name", &Out.name}, {"description", &Out.description}, {"platform", &Out.platform}}) {
    auto It = Doc.find(Key);
    if (It == Doc.end()) continue;
    if (!It->is_string()) throw PlatformFileError(std::string("/") + Key, std::string("expected a string, found ") + It->type_name());
    *Slot = It->get<std::string>();
  }
  auto Steps = Doc.find("steps");
  if (Steps == Doc.end()) throw PlatformFileError("", "\"steps\" is missing");
  if (!Steps->is_array() || Steps->empty()) throw PlatformFileError("/steps", "expected a list of steps");
  for (size_t I = 0; I < Steps->size(); I++) ParseStep((*Steps)[I], I, Out.steps);
  return Out;
}

size_t LineOf(const std::string &Text, size_t Byte) {
  const size_t End = std::min(Byte, Text.size());
  return 1 + static_cast<size_t>(std::count(Text.begin(), Text.begin() + static_cast<long>(End), '\n'));
}

}  // namespace

Scenario ParseScenarioText(const std::string &Text, const std::string &File) {
  json Doc;
  try {
    Doc = json::parse(Text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::parse_error &Error) {
    std::string What = Error.what();
    const auto Colon = What.find(": ", What.find("parse error"));
    const std::string Problem = Colon == std::string::npos ? What : What.substr(Colon + 2);
    throw ScenarioFileError(File, "line " + std::to_string(LineOf(Text, Error.byte == 0 ? 0 : Error.byte - 1)),
                            Problem.rfind("syntax error", 0) == 0 ? Problem : "syntax error: " + Problem);
  } catch (const json::exception &Error) {
    throw ScenarioFileError(File, "", Error.what());
  }
  try {
    return ParseDocument(Doc, File);
  } catch (const PlatformFileError &Error) {
    throw ScenarioFileError(File, Error.pointer, Error.what());
  }
}

Scenario LoadScenarioFile(const std::string &Path) {
  std::string Text;
  try {
    Text = emu::ReadInputText(Path);  // the same type and size checks as every input
  } catch (const emu::HostFileError &e) {
    throw ScenarioFileError(Path, "", std::string("cannot be read (") + e.what() + ")");
  }
  return ParseScenarioText(Text, Path);
}

}  // namespace orvik::tool::scenario
