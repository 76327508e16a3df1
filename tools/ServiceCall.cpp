#include "tools/ServiceCall.h"

#include <algorithm>

#include "emulator/host/EfiStatusName.h"
#include "emulator/host/ServiceWordName.h"
#include "emulator/model/ClosestMatch.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformFile.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

using json = nlohmann::json;
using emu::PlatformFileError;
using session::RecordPlace;

session::CallArgument ReadArgument(const session::ServiceArgument &argument, const json &v, const std::string &at) {
  session::CallArgument out;
  const bool pointer = session::IsPointer(argument.kind);
  if (v.is_null() || (v.is_string() && (v == "smram" || v == "outside"))) {
    if (!pointer) throw PlatformFileError(at, "a value, not a pointer: give a number");
    out.place = v.is_null() ? RecordPlace::Null : v == "smram" ? RecordPlace::Smram : RecordPlace::Outside;
    return out;
  }
  if (pointer && v.is_string()) {
    const std::string &text = v.get_ref<const std::string &>();
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
      throw PlatformFileError(at, "\"" + text + "\" is not a place or a content for " + argument.name +
                                      ": give null, \"smram\", \"outside\" or a number");
    }
  }
  out.value = emu::ReadNumber(v, at, session::ArgumentMax(argument.kind));
  return out;
}

std::string Shown(uint64_t value, size_t bytes, bool hex) {
  return hex ? Hex(value, static_cast<int>(bytes * 2)) : std::to_string(value);
}

}  // namespace

session::ServiceCallRequest ReadCallRequest(const json &slot, const json &arguments, RecordPlace records,
                                            const std::string &at) {
  const std::string slotAt = at + "/slot";
  if (!slot.is_string() && !slot.is_number_unsigned())
    throw PlatformFileError(slotAt, "expected a slot's word or name, found " + std::string(slot.type_name()));
  const std::string text = slot.is_string() ? slot.get<std::string>() : std::to_string(slot.get<uint64_t>());
  const session::ServiceSlot *found = session::FindCallableSlot(text);
  if (found == nullptr) throw PlatformFileError(slotAt, session::UnknownSlotProblem(text));
  session::ServiceCallRequest request;
  request.word = found->word;
  request.records = records;
  const std::string name = emu::ServiceWordName(found->word);
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    auto argument = std::find_if(found->arguments.begin(), found->arguments.end(),
                                 [&it](const session::ServiceArgument &a) { return it.key() == a.name; });
    if (argument == found->arguments.end()) {
      session::ServiceCallRequest probe = request;
      probe.arguments[it.key()] = {};
      throw PlatformFileError(at + "/" + it.key(), session::CallRequestProblem(probe));
    }
    request.arguments[it.key()] = ReadArgument(*argument, it.value(), at + "/" + it.key());
  }
  if (std::string problem = session::CallRequestProblem(request); !problem.empty())
    throw PlatformFileError(at, problem);
  return request;
}

json CallWordsObject(const std::vector<std::string> &words) {
  json out = json::object();
  for (const std::string &word : words) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
      throw UsageError("call: \"" + word + "\" is not NAME=VALUE (an argument of the slot by its name)");
    const std::string name = word.substr(0, equals), value = word.substr(equals + 1);
    if (out.contains(name)) throw UsageError("call: " + name + " is given twice");
    out[name] = value == "null" ? json() : json(value);
  }
  return out;
}

std::string CallResultText(const session::ServiceCallRecord &r) {
  switch (r.returns) {
    case session::ServiceReturns::Status: return emu::EfiStatusName(r.result);
    case session::ServiceReturns::Value32: return Hex(r.result, 8);
    case session::ServiceReturns::Value64: return Hex(r.result, 16);
    case session::ServiceReturns::Nothing: break;
  }
  return "nothing";
}

std::string CallHeadline(const session::ServiceCallRecord &r) {
  std::string arguments;
  for (const auto &v : r.values)
    arguments += (arguments.empty() ? "" : ", ") + v.name + "=" + Shown(v.value, v.bytes, v.hex);
  for (const auto &o : r.outputs)
    arguments += (arguments.empty() ? "" : ", ") + o.name + "=" + session::RecordPlaceName(o.place);
  return r.name + "(" + arguments + ") -> " + CallResultText(r);
}

std::string CallOutputText(const session::ServiceCallOutput &o) {
  if (o.place == RecordPlace::Null) return "null";
  if (o.before == o.after) return Shown(o.after, o.bytes, o.hex) + " unchanged";
  return Shown(o.before, o.bytes, o.hex) + " -> " + Shown(o.after, o.bytes, o.hex);
}

std::string CallLine(const session::ServiceCallRecord &r) {
  std::string line = CallHeadline(r);
  for (size_t i = 0; i < r.outputs.size(); i++)
    line += (i == 0 ? "; " : ", ") + r.outputs[i].name + " " + CallOutputText(r.outputs[i]);
  return line;
}

std::string CallableSlotList() {
  std::string out;
  for (const session::ServiceSlot &slot : session::CallableSlots()) {
    out += std::string(emu::ServiceWordName(slot.word)) + " " + std::to_string(slot.word);
    for (const session::ServiceArgument &a : slot.arguments) {
      out += " ";
      if (session::IsPointer(a.kind)) out += "*";
      out += a.name;
      if (a.fallback) out += "=" + Shown(*a.fallback, session::ArgumentBytes(a.kind), a.hex);
    }
    out += "\n";
  }
  return out;
}

nlohmann::ordered_json CallableSlotsJson() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const session::ServiceSlot &slot : session::CallableSlots()) {
    nlohmann::ordered_json item;
    item["word"] = slot.word;
    item["name"] = emu::ServiceWordName(slot.word);
    item["returns"] = session::ServiceReturnsName(slot.returns);
    item["arguments"] = nlohmann::ordered_json::array();
    for (const session::ServiceArgument &a : slot.arguments) {
      nlohmann::ordered_json argument;
      argument["name"] = a.name;
      argument["pointer"] = session::IsPointer(a.kind);
      argument["bits"] = session::ArgumentBytes(a.kind) * 8;
      if (a.fallback) argument["default"] = *a.fallback;
      item["arguments"].push_back(argument);
    }
    list.push_back(item);
  }
  return list;
}

}  // namespace orvik::tool
