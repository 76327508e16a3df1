#include "tools/RecordJson.h"

#include "driver/mailbox/RegisterMailboxSwSmi.h"
#include "driver/mailbox/SharedArea.h"
#include "emulator/host/NameText.h"
#include "tools/RasReport.h"
#include "tools/ToolSupport.h"
#include "tools/batch/RecordKeys.h"
#include "emulator/host/ServiceWordName.h"

namespace orvik::tool {

namespace {

using Json = nlohmann::ordered_json;

Json ChunksJson(const std::vector<emu::MemoryConfigChunkInfo> &chunks) {
  Json list = Json::array();
  for (const emu::MemoryConfigChunkInfo &chunk : chunks) {
    Json item;
    PutNameJson(item, chunk.name);
    item["storedSize"] = chunk.storedSize;
    item["uncompressedSize"] = chunk.uncompressedSize;
    item["headerValid"] = chunk.headerValid;
    list.push_back(item);
  }
  return list;
}

Json ErrorSmisJson(const std::vector<emu::ErrorSmiRecord> &records) {
  Json list = Json::array();
  for (const auto &record : records) list.push_back(ErrorSmiJson(record));
  return list;
}

}  // namespace

void PutNameJson(Json &item, const std::u16string &name) {
  bool valid = true;
  item["name"] = emu::Utf16ToUtf8(name, &valid);
  if (!valid) item["codeUnits"] = std::vector<unsigned>(name.begin(), name.end());
}

// An empty string, not a null pointer, marks an unknown command; MailboxRequestJson tests the
// first character and then prints the number instead.
const char *MailboxCommandName(uint8_t command) {
  switch (command) {
    case MAILBOX_COMMAND_GET_STATE: return "get";
    case MAILBOX_COMMAND_SET_STATE: return "set";
    case MAILBOX_COMMAND_RATE: return "rate";
    case MAILBOX_COMMAND_COUNTER: return "counter";
    default: return "";
  }
}

// For the result codes of port requests. Command blocks have their own codes, which
// BlockResultMeaning explains; the two sets must not be mixed.
const char *ResultCodeMeaning(unsigned code) {
  switch (code) {
    case MAILBOX_RESULT_NONE: return "none";
    case MAILBOX_RESULT_UNRECOGNISED: return "unrecognised command or channel out of range";
    case MAILBOX_RESULT_TRANSLATION_FAILED: return "address translation failed";
    case MAILBOX_RESULT_ENTRY_OUT_OF_RANGE: return "entry index out of range";
    case MAILBOX_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result code";
  }
}

const char *BlockResultMeaning(unsigned result) {
  switch (result) {
    case MAILBOX_BLOCK_RESULT_SUCCESS: return "success";
    case MAILBOX_BLOCK_RESULT_BAD_SIGNATURE: return "bad signature";
    case MAILBOX_BLOCK_RESULT_BAD_FUNCTION: return "bad function";
    case MAILBOX_BLOCK_RESULT_NO_RATE: return "no rate available";
    case MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL: return "address on the channel the maintenance engine works on";
    default: return "unknown result";
  }
}

// Lists the names of the set bits in a fixed order, so handled and error together give "handled,
// error". Bits without a name here are left out, and "none" means that no named bit is set;
// MailboxBlockJson prints the raw number as well.
std::string FlagsText(unsigned flags) {
  std::string text;
  auto add = [&](unsigned bit, const char *name) {
    if (!(flags & bit)) return;
    if (!text.empty()) text += ", ";
    text += name;
  };
  add(MAILBOX_FLAG_HANDLED, "handled");
  add(MAILBOX_FLAG_NOTIFIED, "notification raised");
  add(MAILBOX_FLAG_ERROR, "error");
  return text.empty() ? "none" : text;
}

Json BootJson(const session::BootRecord &boot) {
  Json j;
  j["platform"] = boot.platform;
  j["driver"] = boot.driver;
  j["entryStatus"] = EfiStatusName(boot.entryStatus);
  j["memoryInit"] = boot.memoryInit;
  j["published"] = boot.published;
  j["signature"] = boot.signature;
  j["setup"] = {{"present", boot.setupPresent},
                {"memRasFeatureEnable", boot.memRasFeatureEnable},
                {"channelSamplingEnable", boot.channelSamplingEnable}};
  j["words"] = Json::array();
  for (size_t word : boot.words) {
    Json entry;
    entry["word"] = word;
    entry["name"] = emu::ServiceWordName(word);
    if (word == RAS_SERVICE_WORD(ServiceParameter)) entry["value"] = Hex(boot.serviceParameter);
    j["words"].push_back(entry);
  }
  j["softwareSmis"] = boot.softwareSmis;
  j["rootHandlers"] = boot.rootHandlers;
  j["platformRootHandlers"] = boot.platformRootHandlers;
  j["smramBlocks"] = boot.smramBlocks;
  return j;
}

namespace {

template <size_t N>
Json TranslationKeysJson(const session::TranslationRecord &record, const Json &input, const batch::Key (&keys)[N]) {
  using batch::Key;
  const session::DimmLocation &l = record.location;
  Json j;
  for (Key key : keys) {
    const std::string name(batch::KeyName(key));
    switch (key) {
      case Key::Input:
        if (!input.is_null()) j[name] = input;
        break;
      case Key::Line:
      case Key::Error: break;  // where a stream's line came from, and why it was no record
      case Key::Address: j[name] = record.address; break;
      case Key::AddressHex: j[name] = Hex(record.address, 12); break;
      case Key::Status: j[name] = EfiStatusName(record.status); break;
      case Key::Socket: j[name] = l.socket; break;
      case Key::Mc: j[name] = l.mc; break;
      case Key::Channel: j[name] = l.channel; break;
      case Key::Dimm: j[name] = l.dimm; break;
      case Key::Rank: j[name] = l.rank; break;
      case Key::Row: j[name] = l.row; break;
      case Key::Column: j[name] = l.column; break;
      case Key::Bank: j[name] = l.bank; break;
      case Key::BankGroup: j[name] = l.bankGroup; break;
      case Key::ChipId: j[name] = l.chipId; break;
      case Key::Label:
        if (!record.label.empty()) j[name] = record.label;
        break;
      case Key::Warning:
        if (!record.warning.empty()) j[name] = record.warning;
        break;
    }
  }
  return j;
}

}  // namespace

Json TranslationJson(const session::TranslationRecord &record, std::string_view input) {
  return TranslationKeysJson(record, input.empty() ? Json() : Json(std::string(input)), batch::kTranslateKeys);
}

Json ReverseJson(const session::TranslationRecord &record) {
  return TranslationKeysJson(record, Json(), batch::kReverseKeys);
}

Json InjectJson(const session::InjectRecord &record) {
  Json j;
  if (record.translation) {
    j["address"] = record.translation->address;
    j["translation"] = TranslationJson(*record.translation, Hex(record.translation->address, 12));
  }
  j["node"] = record.request.node;
  j["channel"] = record.request.channel;
  j["logicalRank"] = record.request.rank;
  j["device"] = record.request.device;
  j["count"] = record.count;
  j["threshold"] = record.threshold;
  j["overflowAtError"] = record.overflowAt ? Json(*record.overflowAt) : Json();
  j["overflowsAtErrors"] = record.overflows;
  j["signalled"] = record.signalled;
  j["errorSmis"] = ErrorSmisJson(record.errorSmis);
  j["after"] = {{"counter", record.counter},
                {"overflowStatus", Hex(record.overflowStatus, 2)},
                {"socketErrorSignal", Hex(record.socketErrorSignal)},
                {"deviceTag", Hex(record.deviceTag, 2)}};
  return j;
}

Json InjectDocumentJson(const std::string &platform, const session::InjectRecord &record) {
  Json j;
  j["platform"] = platform;
  j.update(InjectJson(record));
  if (record.translation && !record.translation->label.empty()) j["label"] = record.translation->label;
  return j;
}

Json S3DocumentJson(const std::string &platform, const std::string &nvram, const std::string &memoryInit,
                    const session::S3Record &refresh, const session::NextBootRecord &next) {
  Json j;
  j["platform"] = platform;
  if (!nvram.empty()) j["nvram"] = nvram;
  j["memoryInit"] = memoryInit;
  j.update(S3Json(refresh));
  j["nextBoot"] = NextBootSummaryJson(next);
  return j;
}

Json EngineNodeJson(const session::EngineNodeState &n) {
  return {{"node", n.node}, {"passState", n.passState},  {"channel", n.channel},
          {"rank", n.rank}, {"control", Hex(n.control)}, {"running", n.working}};
}

Json SmiStepJson(const session::SmiStepRecord &step) {
  Json j;
  j["smi"] = step.index;
  j["timeUs"] = step.timeUs;
  // engineDone is tested first, so a step with both flags set is "engine-done"; "plain" needs
  // raised alone, and "none" means neither.
  j["kind"] = step.engineDone ? "engine-done" : step.raised ? "plain" : "none";
  j["finished"] = Json::array();
  for (const auto &v : step.finished)
    j["finished"].push_back({{"node", v.node}, {"channel", v.channel}, {"rank", v.rank}});
  j["nodes"] = Json::array();
  for (const auto &n : step.nodes) j["nodes"].push_back(EngineNodeJson(n));
  j["errorSmis"] = ErrorSmisJson(step.errorSmis);
  return j;
}

// Summarizes a run and then lists its steps. The top-level time and nodes repeat the last step, so
// a reader who wants the final state need not search the list.
Json SmiJson(const session::SmiRecord &record) {
  Json j;
  j["started"] = record.started;
  j["count"] = record.smis.size();
  j["reached"] = record.reached;
  // Null when no step was recorded, since back() on an empty vector is undefined.
  j["timeUs"] = record.smis.empty() ? Json() : Json(record.smis.back().timeUs);
  j["nodes"] = Json::array();
  // Without steps the final state is the one from before the run. Both branches are lvalues of the
  // record, so the loop refers to data that outlives it.
  for (const auto &n : record.smis.empty() ? record.before : record.smis.back().nodes)
    j["nodes"].push_back(EngineNodeJson(n));
  j["smis"] = Json::array();
  for (const auto &step : record.smis) j["smis"].push_back(SmiStepJson(step));
  return j;
}

// The common fields come first, then those that belong to the command: entryState for get and set,
// rateResult for rate, and three counter fields for counter. Readers must expect the other
// commands' keys to be absent.
Json MailboxRequestJson(const session::MailboxRequestRecord &record) {
  const uint8_t command = record.request.command;
  Json j;
  const char *name = MailboxCommandName(command);
  // A known command is a string, an unknown one its number, so the type of this key varies.
  j["command"] = *name ? Json(name) : Json(command);
  j["entry"] = record.request.entry;
  j["smi"] = Hex(record.request.smi, 2);
  j["handlerStatus"] = EfiStatusName(record.handlerStatus);
  j["status"] = record.status;
  j["inProgress"] = (record.status & MAILBOX_STATUS_IN_PROGRESS) != 0;
  j["resultCode"] = record.resultCode;
  j["meaning"] = ResultCodeMeaning(record.resultCode);
  j["value"] = record.value;
  if (command == MAILBOX_COMMAND_SET_STATE || command == MAILBOX_COMMAND_GET_STATE) {
    // The key stays a number for get and set: a missing state is written as 0.
    j["entryState"] = record.entryState.value_or(0);
  }
  if (command == MAILBOX_COMMAND_RATE) j["rateResult"] = record.rateResult;
  if (command == MAILBOX_COMMAND_COUNTER) {
    j["counterResult"] = record.counterResult;
    j["lastLocation"] = record.lastLocation;
    j["lastEntry"] = record.lastEntry;
  }
  j["lateSharedArea"] = record.lateSharedArea;
  return j;
}

Json MailboxBlockJson(const session::MailboxBlockRecord &record) {
  Json j;
  j["function"] = record.request.function;
  j["entry"] = record.request.entry;
  // The SMI value is a constant here because blocks go through one software SMI, while a port
  // request carries its own.
  j["smi"] = Hex(MAILBOX_SW_SMI_COMMAND_BLOCK, 2);
  j["handlerStatus"] = EfiStatusName(record.handlerStatus);
  j["flags"] = record.flags;
  j["flagNames"] = FlagsText(record.flags);
  j["result"] = record.result;
  j["meaning"] = BlockResultMeaning(record.result);
  j["value"] = record.value;
  j["counterValue"] = record.counterValue;
  j["rateValue"] = record.rateValue;
  j["requestResultCode"] = record.requestResultCode;
  j["portsWritten"] = Json::array();
  for (const auto &w : record.portsWritten)
    j["portsWritten"].push_back({{"port", Hex(w.port, 4)}, {"value", Hex(w.value, 2)}});
  j["lateSharedArea"] = record.lateSharedArea;
  return j;
}

// Sets the saved chunks before and after the sleep side by side, followed by the fields that
// changed and the CRC. The two read statuses are separate, since one read can fail while the other
// succeeds.
Json S3Json(const session::S3Record &record) {
  Json j;
  j["sleepStatus"] = EfiStatusName(record.sleepStatus);
  j["chunksWritten"] = record.chunksWritten;
  j["before"] = {{"status", EfiStatusName(record.readBefore)}, {"chunks", ChunksJson(record.chunksBefore)}};
  j["after"] = {{"status", EfiStatusName(record.readAfter)}, {"chunks", ChunksJson(record.chunksAfter)}};
  j["changed"] = Json::array();
  for (const emu::SavedFieldChange &change : record.changes) {
    Json item;
    item["field"] = change.field;
    item["place"] = SavedPlaceJson(change);
    item["offset"] = change.offset;
    // Two hex digits per byte, so a field of width 4 asks for 8 digits and old and new line up.
    item["old"] = Hex(change.oldValue, change.width * 2);
    item["new"] = Hex(change.newValue, change.width * 2);
    j["changed"].push_back(item);
  }
  // A failed read after the sleep forces valid to false, whatever crcValid holds. The stored and
  // recomputed values are written even then, so valid is the field to rely on.
  const bool haveAfter = !EFI_ERROR(record.readAfter);
  j["crc"] = {{"stored", Hex(record.storedCrc, 4)},
              {"recomputed", Hex(record.recomputedCrc, 4)},
              {"valid", haveAfter && record.crcValid}};
  return j;
}

// The short form, with three of the results; NextBootJson gives the boot number, the published
// flag, the comparison with the last S3 and the software SMIs as well.
Json NextBootSummaryJson(const session::NextBootRecord &record) {
  return {{"entryStatus", EfiStatusName(record.boot.entryStatus)},
          {"readStatus", EfiStatusName(record.readStatus)},
          {"crcValid", record.crcValid}};
}

Json NextBootJson(const session::NextBootRecord &record) {
  Json j;
  j["bootNumber"] = record.boot.bootNumber;
  j["entryStatus"] = EfiStatusName(record.boot.entryStatus);
  j["published"] = record.boot.published;
  j["readStatus"] = EfiStatusName(record.readStatus);
  j["crcValid"] = record.crcValid;
  j["sameAsLastS3"] = record.sameAsLastS3;
  j["softwareSmis"] = record.boot.softwareSmis;
  return j;
}

// advancedUs is the time this wait added and timeUs the clock value, both in microseconds as their
// names in the record say.
Json WaitJson(const session::WaitRecord &record) {
  return {{"advancedUs", record.advancedUs}, {"timeUs", record.timeUs}, {"smis", record.smis}};
}

namespace {
Json CallNumber(uint64_t value, size_t bytes, bool hex) {
  return hex ? Json(Hex(value, static_cast<int>(bytes * 2))) : Json(value);
}
}  // namespace

Json CallJson(const session::ServiceCallRecord &record) {
  Json j;
  j["word"] = record.word;
  j["name"] = record.name;
  Json arguments = Json::object();
  for (const auto &v : record.values) arguments[v.name] = CallNumber(v.value, v.bytes, v.hex);
  for (const auto &o : record.outputs) arguments[o.name] = session::RecordPlaceName(o.place);
  j["arguments"] = arguments;
  j["returns"] = session::ServiceReturnsName(record.returns);
  if (record.returns == session::ServiceReturns::Status) j["status"] = EfiStatusName(record.result);
  if (record.returns == session::ServiceReturns::Value32 || record.returns == session::ServiceReturns::Value64)
    j["value"] = Hex(record.result, record.returns == session::ServiceReturns::Value32 ? 8 : 16);
  Json outputs = Json::object();
  for (const auto &o : record.outputs) {
    Json item;
    item["in"] = session::RecordPlaceName(o.place);
    if (o.place != session::RecordPlace::Null) {
      item["before"] = CallNumber(o.before, o.bytes, o.hex);
      item["after"] = CallNumber(o.after, o.bytes, o.hex);
      item["changed"] = o.before != o.after;
    }
    outputs[o.name] = item;
  }
  j["outputs"] = outputs;
  return j;
}

}  // namespace orvik::tool
