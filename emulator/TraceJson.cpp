#include "emulator/TraceJson.h"

#include "emulator/host/EfiStatusName.h"
#include "emulator/host/HexFormat.h"
#include "emulator/host/RegisterName.h"
#include "emulator/host/ServiceWordName.h"

namespace orvik::emu {

nlohmann::ordered_json TraceContextJson(const TraceContext &c) {
  nlohmann::ordered_json j;
  j["kind"] = TraceContextKindName(c.kind);
  switch (c.kind) {
    case TraceContextKind::Platform:
    case TraceContextKind::EntryPoint: break;
    case TraceContextKind::Service:
      j["slot"] = c.number;
      j["name"] = ServiceWordName(c.number);
      break;
    case TraceContextKind::RootHandler: j["handler"] = c.number; break;
    case TraceContextKind::ChildHandler:
      j["handler"] = c.number;
      j["softwareSmi"] = HexString(c.value, 2);
      break;
    case TraceContextKind::SleepHandler:
      j["handler"] = c.number;
      j["sleepType"] = "S" + std::to_string(c.value);
      break;
  }
  return j;
}

nlohmann::ordered_json TraceEventJson(const TraceEvent &e) {
  nlohmann::ordered_json j;
  j["seq"] = e.sequence;
  j["boot"] = e.boot;
  j["timeUs"] = e.timeUs;
  j["kind"] = TraceKindName(e.kind);
  switch (e.kind) {
    case TraceKind::CsrRead:
    case TraceKind::CsrWrite:
      j["node"] = e.node;
      if (e.channel == 0xFF) {
        j["level"] = "node";
      } else {
        j["channel"] = e.channel;
      }
      j["csr"] = HexString(e.csr, 8);
      j["register"] = RegisterName(e.csr);
      j["value"] = HexString(e.value, 8);
      if (e.kind == TraceKind::CsrWrite) j["old"] = HexString(e.old, 8);
      if (e.sample) j["sample"] = true;
      break;
    case TraceKind::IoRead:
    case TraceKind::IoWrite:
      j["port"] = HexString(e.port, 4);
      j["value"] = HexString(e.value, 2);
      break;
    case TraceKind::VariableGet:
    case TraceKind::VariableSet:
    case TraceKind::VariableDelete:
      j["variable"] = e.name;
      j["guid"] = e.guid;
      j["attributes"] = HexString(e.attributes, 2);
      j["size"] = e.value;
      j["status"] = EfiStatusName(e.status);
      break;
    case TraceKind::SmiRegister:
      j["handler"] = e.name;
      j["handle"] = e.handle;
      j["status"] = EfiStatusName(e.status);
      break;
    case TraceKind::ProtocolLookup:
      j["protocol"] = e.name;
      j["database"] = e.smm ? "smm" : "boot";
      j["status"] = EfiStatusName(e.status);
      break;
    case TraceKind::PoolAllocate:
      j["allocation"] = e.handle;
      j["size"] = e.value;
      j["status"] = EfiStatusName(e.status);
      break;
    case TraceKind::PoolFree:
      j["allocation"] = e.handle;
      j["status"] = EfiStatusName(e.status);
      break;
  }
  nlohmann::ordered_json context = TraceContextJson(e.context);
  if (e.within.kind != TraceContextKind::Platform) context["within"] = TraceContextJson(e.within);
  j["context"] = std::move(context);
  return j;
}

}  // namespace orvik::emu
