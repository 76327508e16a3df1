#include "emulator/TraceJson.h"

#include <string_view>

#include "emulator/host/EfiStatusName.h"
#include "emulator/host/HexFormat.h"
#include "emulator/host/RegisterName.h"
#include "emulator/host/ServiceWordName.h"

namespace orvik::emu {

namespace {

// The one layout of a trace line, written through W: the JSON object, or its text straight away
// (what --trace writes for every access, so it skips building the object).
template <class W>
void EmitContext(const TraceContext &c, W &w) {
  w.Text("kind", TraceContextKindName(c.kind));
  switch (c.kind) {
    case TraceContextKind::Platform:
    case TraceContextKind::EntryPoint: break;
    case TraceContextKind::Service:
      w.Number("slot", c.number);
      w.Text("name", ServiceWordName(c.number));
      break;
    case TraceContextKind::RootHandler: w.Number("handler", c.number); break;
    case TraceContextKind::ChildHandler:
      w.Number("handler", c.number);
      w.Text("softwareSmi", HexString(c.value, 2));
      break;
    case TraceContextKind::SleepHandler:
      w.Number("handler", c.number);
      w.Text("sleepType", "S" + std::to_string(c.value));
      break;
  }
}

template <class W>
void Emit(const TraceEvent &e, W &w) {
  w.Number("seq", e.sequence);
  w.Number("boot", e.boot);
  w.Number("timeUs", e.timeUs);
  w.Text("kind", TraceKindName(e.kind));
  switch (e.kind) {
    case TraceKind::CsrRead:
    case TraceKind::CsrWrite:
      w.Number("node", e.node);
      if (e.channel == 0xFF) {
        w.Text("level", "node");
      } else {
        w.Number("channel", e.channel);
      }
      w.Text("csr", HexString(e.csr, 8));
      w.Text("register", RegisterName(e.csr));
      w.Text("value", HexString(e.value, 8));
      if (e.kind == TraceKind::CsrWrite) w.Text("old", HexString(e.old, 8));
      if (e.sample) w.Bool("sample", true);
      break;
    case TraceKind::IoRead:
    case TraceKind::IoWrite:
      w.Text("port", HexString(e.port, 4));
      w.Text("value", HexString(e.value, 2));
      break;
    case TraceKind::VariableGet:
    case TraceKind::VariableSet:
    case TraceKind::VariableDelete:
      w.Text("variable", e.name);
      w.Text("guid", e.guid);
      w.Text("attributes", HexString(e.attributes, 2));
      w.Number("size", e.value);
      w.Text("status", EfiStatusName(e.status));
      break;
    case TraceKind::SmiRegister:
      w.Text("handler", e.name);
      w.Number("handle", e.handle);
      w.Text("status", EfiStatusName(e.status));
      break;
    case TraceKind::SmiUnregister:
      w.Number("handle", e.handle);
      w.Text("status", EfiStatusName(e.status));
      break;
    case TraceKind::ProtocolLookup:
      w.Text("protocol", e.name);
      w.Text("database", e.smm ? "smm" : "boot");
      w.Text("status", EfiStatusName(e.status));
      break;
    case TraceKind::PoolAllocate:
      w.Text("pool", e.smm ? "smram" : "boot");
      w.Number("allocation", e.handle);
      w.Number("size", e.value);
      w.Text("status", EfiStatusName(e.status));
      break;
    case TraceKind::PoolFree:
      w.Text("pool", e.smm ? "smram" : "boot");
      w.Number("allocation", e.handle);
      w.Text("status", EfiStatusName(e.status));
      break;
  }
  if (e.fault) w.Bool("fault", true);
  w.Object("context", [&](W &context) {
    EmitContext(e.context, context);
    if (e.within.kind != TraceContextKind::Platform)
      context.Object("within", [&](W &within) { EmitContext(e.within, within); });
  });
}

class ObjectWriter {
 public:
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  void Number(const char *key, uint64_t value) { json[key] = value; }
  void Text(const char *key, const std::string &value) { json[key] = value; }
  void Bool(const char *key, bool value) { json[key] = value; }
  template <class F>
  void Object(const char *key, F &&fill) {
    ObjectWriter inner;
    fill(inner);
    json[key] = std::move(inner.json);
  }
};

class LineWriter {
 public:
  std::string text = "{";
  void Number(const char *key, uint64_t value) {
    Key(key);
    text += std::to_string(value);
  }
  void Text(const char *key, const std::string &value) {
    Key(key);
    if (Plain(value)) {
      text += '"';
      text += value;
      text += '"';
    } else {
      text += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  void Bool(const char *key, bool value) {
    Key(key);
    text += value ? "true" : "false";
  }
  template <class F>
  void Object(const char *key, F &&fill) {
    Key(key);
    LineWriter inner;
    fill(inner);
    text += inner.Done();
  }
  const std::string &Done() {
    text += '}';
    return text;
  }

 private:
  void Key(const char *key) {
    if (text.size() > 1) text += ',';
    text += '"';
    text += key;
    text += "\":";
  }
  // Printable ASCII without a quote or a backslash needs no escaping.
  static bool Plain(std::string_view s) {
    for (char c : s) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
  }
};

}  // namespace

nlohmann::ordered_json TraceContextJson(const TraceContext &c) {
  ObjectWriter w;
  EmitContext(c, w);
  return std::move(w.json);
}

nlohmann::ordered_json TraceEventJson(const TraceEvent &e) {
  ObjectWriter w;
  Emit(e, w);
  return std::move(w.json);
}

std::string TraceEventLine(const TraceEvent &e) {
  LineWriter w;
  Emit(e, w);
  return w.Done();
}

}  // namespace orvik::emu
