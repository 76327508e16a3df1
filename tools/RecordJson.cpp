#include "tools/RecordJson.h"

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "tools/RasReport.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

using Json = nlohmann::ordered_json;

Json ChunksJson(const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  Json List = Json::array();
  for (const emu::MemoryConfigChunkInfo &Chunk : Chunks) {
    Json Item;
    Item["name"] = emu::NarrowName(Chunk.name);
    Item["storedSize"] = Chunk.storedSize;
    Item["uncompressedSize"] = Chunk.uncompressedSize;
    Item["headerValid"] = Chunk.headerValid;
    List.push_back(Item);
  }
  return List;
}

Json ErrorSmisJson(const std::vector<emu::ErrorSmiRecord> &Records) {
  Json List = Json::array();
  for (const auto &Record : Records) List.push_back(ErrorSmiJson(Record));
  return List;
}

}  // namespace

const char *MailboxCommandName(uint8_t Command) {
  switch (Command) {
    case MAILBOX_COMMAND_GET_STATE: return "get";
    case MAILBOX_COMMAND_SET_STATE: return "set";
    case MAILBOX_COMMAND_RATE: return "rate";
    case MAILBOX_COMMAND_COUNTER: return "counter";
    default: return "";
  }
}

const char *ResultCodeMeaning(unsigned Code) {
  switch (Code) {
    case MAILBOX_RESULT_NONE: return "none";
    case MAILBOX_RESULT_UNRECOGNISED: return "unrecognised command or channel out of range";
    case MAILBOX_RESULT_TRANSLATION_FAILED: return "address translation failed";
    case MAILBOX_RESULT_ENTRY_OUT_OF_RANGE: return "entry index out of range";
    case MAILBOX_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result code";
  }
}

const char *BlockResultMeaning(unsigned Result) {
  switch (Result) {
    case MAILBOX_BLOCK_RESULT_SUCCESS: return "success";
    case MAILBOX_BLOCK_RESULT_BAD_SIGNATURE: return "bad signature";
    case MAILBOX_BLOCK_RESULT_BAD_FUNCTION: return "bad function";
    case MAILBOX_BLOCK_RESULT_NO_RATE: return "no rate available";
    case MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result";
  }
}

std::string FlagsText(unsigned Flags) {
  std::string Text;
  auto Add = [&](unsigned Bit, const char *Name) {
    if (!(Flags & Bit)) return;
    if (!Text.empty()) Text += ", ";
    Text += Name;
  };
  Add(MAILBOX_FLAG_HANDLED, "handled");
  Add(MAILBOX_FLAG_NOTIFIED, "notification raised");
  Add(MAILBOX_FLAG_ERROR, "error");
  return Text.empty() ? "none" : Text;
}

Json BootJson(const session::BootRecord &Boot) {
  Json J;
  J["platform"] = Boot.platform;
  J["driver"] = Boot.driver;
  J["entryStatus"] = EfiStatusName(Boot.entryStatus);
  J["memoryInit"] = Boot.memoryInit;
  J["published"] = Boot.published;
  J["signature"] = Boot.signature;
  J["setup"] = {{"present", Boot.setupPresent}, {"memRasFeatureEnable", Boot.memRasFeatureEnable},
                {"channelSamplingEnable", Boot.channelSamplingEnable}};
  J["words"] = Json::array();
  for (size_t Word : Boot.words) {
    Json Entry;
    Entry["word"] = Word;
    Entry["name"] = ServiceWordName(Word);
    if (Word == RAS_SERVICE_WORD(ServiceParameter)) Entry["value"] = Hex(Boot.serviceParameter);
    J["words"].push_back(Entry);
  }
  J["softwareSmis"] = Boot.softwareSmis;
  J["rootHandlers"] = Boot.rootHandlers;
  J["platformRootHandlers"] = Boot.platformRootHandlers;
  J["smramBlocks"] = Boot.smramBlocks;
  return J;
}

Json TranslationJson(const session::TranslationRecord &Record) {
  const session::DimmLocation &L = Record.location;
  Json J;
  J["address"] = Record.address;
  J["status"] = EfiStatusName(Record.status);
  J["socket"] = L.socket;
  J["mc"] = L.mc;
  J["channel"] = L.channel;
  J["dimm"] = L.dimm;
  J["rank"] = L.rank;
  J["row"] = L.row;
  J["column"] = L.column;
  J["bank"] = L.bank;
  J["bankGroup"] = L.bankGroup;
  J["chipId"] = L.chipId;
  return J;
}

Json InjectJson(const session::InjectRecord &Record) {
  Json J;
  if (Record.translation) {
    J["address"] = Record.translation->address;
    J["translation"] = TranslationJson(*Record.translation);
  }
  J["node"] = Record.request.node;
  J["channel"] = Record.request.channel;
  J["logicalRank"] = Record.request.rank;
  J["device"] = Record.request.device;
  J["count"] = Record.count;
  J["threshold"] = Record.threshold;
  J["overflowAtError"] = Record.overflowAt ? Json(*Record.overflowAt) : Json();
  J["overflowsAtErrors"] = Record.overflows;
  J["signalled"] = Record.signalled;
  J["errorSmis"] = ErrorSmisJson(Record.errorSmis);
  J["after"] = {{"counter", Record.counter},
                {"overflowStatus", Hex(Record.overflowStatus, 2)},
                {"socketErrorSignal", Hex(Record.socketErrorSignal)},
                {"deviceTag", Hex(Record.deviceTag, 2)}};
  return J;
}

Json EngineNodeJson(const session::EngineNodeState &N) {
  return {{"node", N.node}, {"passState", N.passState}, {"channel", N.channel},
          {"rank", N.rank}, {"control", Hex(N.control)}, {"running", N.working}};
}

Json SmiStepJson(const session::SmiStepRecord &Step) {
  Json J;
  J["smi"] = Step.index;
  J["timeUs"] = Step.timeUs;
  J["kind"] = Step.engineDone ? "engine-done" : Step.raised ? "plain" : "none";
  J["finished"] = Json::array();
  for (const auto &V : Step.finished) J["finished"].push_back({{"node", V.node}, {"channel", V.channel}, {"rank", V.rank}});
  J["nodes"] = Json::array();
  for (const auto &N : Step.nodes) J["nodes"].push_back(EngineNodeJson(N));
  J["errorSmis"] = ErrorSmisJson(Step.errorSmis);
  return J;
}

Json SmiJson(const session::SmiRecord &Record) {
  Json J;
  J["started"] = Record.started;
  J["count"] = Record.smis.size();
  J["reached"] = Record.reached;
  J["timeUs"] = Record.smis.empty() ? Json() : Json(Record.smis.back().timeUs);
  J["nodes"] = Json::array();
  for (const auto &N : Record.smis.empty() ? Record.before : Record.smis.back().nodes) J["nodes"].push_back(EngineNodeJson(N));
  J["smis"] = Json::array();
  for (const auto &Step : Record.smis) J["smis"].push_back(SmiStepJson(Step));
  return J;
}

Json MailboxRequestJson(const session::MailboxRequestRecord &Record) {
  const uint8_t Command = Record.request.command;
  Json J;
  const char *Name = MailboxCommandName(Command);
  J["command"] = *Name ? Json(Name) : Json(Command);
  J["entry"] = Record.request.entry;
  J["smi"] = Hex(Record.request.smi, 2);
  J["handlerStatus"] = EfiStatusName(Record.handlerStatus);
  J["status"] = Record.status;
  J["inProgress"] = (Record.status & MAILBOX_STATUS_IN_PROGRESS) != 0;
  J["resultCode"] = Record.resultCode;
  J["meaning"] = ResultCodeMeaning(Record.resultCode);
  J["value"] = Record.value;
  if (Command == MAILBOX_COMMAND_SET_STATE || Command == MAILBOX_COMMAND_GET_STATE) {
    J["entryState"] = Record.entryState.value_or(0);
  }
  if (Command == MAILBOX_COMMAND_RATE) J["rateResult"] = Record.rateResult;
  if (Command == MAILBOX_COMMAND_COUNTER) {
    J["counterResult"] = Record.counterResult;
    J["lastLocation"] = Record.lastLocation;
    J["lastEntry"] = Record.lastEntry;
  }
  J["lateSharedArea"] = Record.lateSharedArea;
  return J;
}

Json MailboxBlockJson(const session::MailboxBlockRecord &Record) {
  Json J;
  J["function"] = Record.request.function;
  J["entry"] = Record.request.entry;
  J["smi"] = Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2);
  J["handlerStatus"] = EfiStatusName(Record.handlerStatus);
  J["flags"] = Record.flags;
  J["flagNames"] = FlagsText(Record.flags);
  J["result"] = Record.result;
  J["meaning"] = BlockResultMeaning(Record.result);
  J["value"] = Record.value;
  J["counterValue"] = Record.counterValue;
  J["rateValue"] = Record.rateValue;
  J["requestResultCode"] = Record.requestResultCode;
  J["portsWritten"] = Json::array();
  for (const auto &W : Record.portsWritten) J["portsWritten"].push_back({{"port", Hex(W.port, 4)}, {"value", Hex(W.value, 2)}});
  J["lateSharedArea"] = Record.lateSharedArea;
  return J;
}

Json S3Json(const session::S3Record &Record) {
  Json J;
  J["sleepStatus"] = EfiStatusName(Record.sleepStatus);
  J["chunksWritten"] = Record.chunksWritten;
  J["before"] = {{"status", EfiStatusName(Record.readBefore)}, {"chunks", ChunksJson(Record.chunksBefore)}};
  J["after"] = {{"status", EfiStatusName(Record.readAfter)}, {"chunks", ChunksJson(Record.chunksAfter)}};
  J["changed"] = Json::array();
  for (const emu::SavedFieldChange &Change : Record.changes) {
    Json Item;
    Item["field"] = Change.field;
    Item["place"] = SavedPlaceJson(Change);
    Item["offset"] = Change.offset;
    Item["old"] = Hex(Change.oldValue, Change.width * 2);
    Item["new"] = Hex(Change.newValue, Change.width * 2);
    J["changed"].push_back(Item);
  }
  const bool HaveAfter = !EFI_ERROR(Record.readAfter);
  J["crc"] = {{"stored", Hex(Record.storedCrc, 4)},
              {"recomputed", Hex(Record.recomputedCrc, 4)},
              {"valid", HaveAfter && Record.crcValid}};
  return J;
}

Json NextBootSummaryJson(const session::NextBootRecord &Record) {
  return {{"entryStatus", EfiStatusName(Record.boot.entryStatus)},
          {"readStatus", EfiStatusName(Record.readStatus)},
          {"crcValid", Record.crcValid}};
}

Json NextBootJson(const session::NextBootRecord &Record) {
  Json J;
  J["bootNumber"] = Record.boot.bootNumber;
  J["entryStatus"] = EfiStatusName(Record.boot.entryStatus);
  J["published"] = Record.boot.published;
  J["readStatus"] = EfiStatusName(Record.readStatus);
  J["crcValid"] = Record.crcValid;
  J["sameAsLastS3"] = Record.sameAsLastS3;
  J["softwareSmis"] = Record.boot.softwareSmis;
  return J;
}

Json WaitJson(const session::WaitRecord &Record) {
  return {{"advancedUs", Record.advancedUs}, {"timeUs", Record.timeUs}, {"smis", Record.smis}};
}

}  // namespace orvik::tool
