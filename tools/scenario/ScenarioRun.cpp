#include "tools/scenario/ScenarioRun.h"

#include <sstream>

#include "driver/platform/RasRegisters.h"
#include "emulator/EfiStatusName.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::string Where(const session::DimmLocation &L) {
  std::ostringstream Out;
  Out << "socket " << +L.socket << " mc " << +L.mc << " channel " << +L.channel << " dimm " << +L.dimm << " rank "
      << +L.rank << " row " << Hex(L.row, 1) << " column " << Hex(L.column, 1) << " bank " << +L.bank;
  return Out.str();
}

std::string InjectLine(const session::InjectRecord &R) {
  std::ostringstream Out;
  if (R.translation) Out << Hex(R.translation->address, 12) << " -> ";
  Out << "node " << +R.request.node << " channel " << +R.request.channel << " logical rank " << +R.request.rank << " device "
      << +R.request.device << ": " << R.count << " error(s)";
  if (R.overflowAt) Out << ", overflow at error " << *R.overflowAt << (R.signalled ? "" : " (not signalled)");
  Out << ", " << R.errorSmis.size() << " error SMI(s), counter " << R.counter << ", DEVICE_TAG " << Hex(R.deviceTag, 2);
  return Out.str();
}

std::string SmiLine(const session::SmiRecord &R) {
  std::ostringstream Out;
  Out << R.smis.size() << " SMI(s)";
  if (!R.started.empty()) Out << " (engines started first)";
  if (!R.smis.empty()) Out << " to " << R.smis.back().timeUs << " us";
  const auto &Nodes = R.smis.empty() ? R.before : R.smis.back().nodes;
  for (const auto &N : Nodes) {
    Out << "; node " << +N.node << " pass state " << N.passState << ", engine " << (N.working ? "at" : "stopped at")
        << " channel " << +N.channel << " rank " << +N.rank;
  }
  return Out.str();
}

std::string MailboxLine(const session::MailboxRequestRecord &R) {
  std::ostringstream Out;
  const char *Name = MailboxCommandName(R.request.command);
  Out << "request " << (*Name ? Name : ("command " + std::to_string(R.request.command)).c_str()) << " entry "
      << R.request.entry << ": " << emu::EfiStatusName(R.handlerStatus) << ", status " << Hex(R.status, 2)
      << ", result code " << R.resultCode << " (" << ResultCodeMeaning(R.resultCode) << "), value " << Hex(R.value, 2);
  return Out.str();
}

std::string BlockLine(const session::MailboxBlockRecord &R) {
  std::ostringstream Out;
  Out << "block function " << R.request.function << " entry " << R.request.entry << ": "
      << emu::EfiStatusName(R.handlerStatus) << ", result " << R.result << " (" << BlockResultMeaning(R.result)
      << "), flags " << Hex(R.flags, 4) << " (" << FlagsText(R.flags) << ")";
  return Out.str();
}

std::string S3Line(const session::S3Record &R) {
  std::ostringstream Out;
  Out << "S3 entry " << emu::EfiStatusName(R.sleepStatus) << ": " << R.chunksWritten << " chunk(s) rewritten, "
      << R.changes.size() << " field(s) changed, CRC " << Hex(R.recomputedCrc, 4) << (R.crcValid ? " valid" : " NOT valid");
  return Out.str();
}

std::string RebootLine(const session::NextBootRecord &R) {
  std::ostringstream Out;
  Out << "boot " << R.boot.bootNumber << ": entry " << emu::EfiStatusName(R.boot.entryStatus)
      << ", configuration read back " << emu::EfiStatusName(R.readStatus) << (R.crcValid ? ", CRC valid" : ", CRC not valid")
      << (R.sameAsLastS3 ? ", as stored at S3" : "");
  return Out.str();
}

// The piece of platform state an expectation reads.
json StateValue(const Expectation &E, session::Session &S) {
  switch (E.source) {
    case Source::Register: return S.Register(E.node, E.channel, E.csr);
    case Source::Counter: return S.RankCounter(E.node, E.channel, E.rank);
    case Source::PassState: return S.PassState(E.node);
    case Source::Tag: {
      const uint32_t Tag = S.DeviceTag(E.node, E.channel, E.rank);
      const std::optional<uint8_t> Saved = S.SavedRankTag(E.node, E.channel, E.rank);
      return {{"value", Tag},
              {"device", Tag & DEVICE_TAG_DEVICE_MASK},
              {"enabled", (Tag & DEVICE_TAG_ENABLE) != 0},
              {"saved", Saved ? json(*Saved) : json()}};
    }
    case Source::Engine:
      for (const auto &N : S.Engines()) {
        if (N.node == E.node) return json::parse(EngineNodeJson(N).dump());
      }
      return json();
    case Source::Variable: {
      const emu::VariableStore::Variable *V = S.Variable(E.variable);
      if (V == nullptr) return {{"present", false}};
      return {{"present", true}, {"size", V->data.size()}, {"attributes", V->attributes}};
    }
    case Source::Record: break;
  }
  return json();
}

CheckResult Judge(const Expectation &E, const json &Last, session::Session &S) {
  CheckResult Out;
  Out.check = &E;
  const json Value = E.source == Source::Record ? Last : StateValue(E, S);
  try {
    const json::json_pointer Pointer(E.pointer);
    if (Value.contains(Pointer)) Out.actual = Value.at(Pointer), Out.found = true;
  } catch (const json::exception &) {
    // An index that is not a number on a list: nothing stands there.
  }
  if (!Out.found) {
    Out.problem = "nothing at " + (E.pointer.empty() ? std::string("\"\"") : E.pointer);
    return Out;
  }
  Out.held = Holds(Out.actual, E.op, E.value, Out.problem);
  return Out;
}

// Runs one workflow step; its record (JSON) and line.
void Perform(const StepAction &Action, session::Session &S, StepResult &Out) {
  if (auto *Inject = std::get_if<InjectStep>(&Action)) {
    const session::InjectRecord R = Inject->address
                                        ? S.InjectAtAddress(*Inject->address, Inject->request.device, Inject->request.count)
                                        : S.Inject(Inject->request);
    Out.record = InjectJson(R), Out.summary = InjectLine(R);
  } else if (auto *Smi = std::get_if<SmiStep>(&Action)) {
    const session::SmiRecord R = S.Smi(Smi->request);
    Out.record = SmiJson(R), Out.summary = SmiLine(R);
    if (Smi->request.until) Out.summary += R.reached ? " (condition reached)" : " (condition NOT reached)";
  } else if (auto *Translate = std::get_if<TranslateStep>(&Action)) {
    const session::TranslationRecord R = S.Translate(Translate->address);
    Out.record = TranslationJson(R);
    Out.summary = Hex(R.address, 12) + " -> " + emu::EfiStatusName(R.status) + " " + Where(R.location);
  } else if (auto *Reverse = std::get_if<ReverseStep>(&Action)) {
    const session::TranslationRecord R = S.Reverse(Reverse->location);
    Out.record = TranslationJson(R);
    Out.summary = Where(R.location) + " -> " + emu::EfiStatusName(R.status) + " " + Hex(R.address, 12);
  } else if (auto *Mailbox = std::get_if<MailboxStep>(&Action)) {
    if (Mailbox->request) {
      const session::MailboxRequestRecord R = S.Mailbox(*Mailbox->request);
      Out.record = MailboxRequestJson(R), Out.summary = MailboxLine(R);
    } else {
      const session::MailboxBlockRecord R = S.MailboxBlock(*Mailbox->block);
      Out.record = MailboxBlockJson(R), Out.summary = BlockLine(R);
    }
  } else if (std::holds_alternative<S3Step>(Action)) {
    const session::S3Record R = S.EnterS3();
    Out.record = S3Json(R), Out.summary = S3Line(R);
  } else if (std::holds_alternative<RebootStep>(Action)) {
    const session::NextBootRecord R = S.NextBoot();
    Out.record = NextBootJson(R), Out.summary = RebootLine(R);
  } else if (auto *Wait = std::get_if<WaitStep>(&Action)) {
    const session::WaitRecord R = S.Wait(Wait->microseconds);
    Out.record = WaitJson(R);
    Out.summary = "waited " + std::to_string(R.advancedUs) + " us, to " + std::to_string(R.timeUs) + " us, " +
                  std::to_string(R.smis) + " SMI(s) meanwhile";
  }
}

}  // namespace

RunResult RunScenario(const Scenario &Scenario, session::Session &S, const std::function<void(const StepResult &)> &OnStep) {
  RunResult Result;
  json Last;
  for (const Step &Step : Scenario.steps) {
    StepResult Out;
    Out.step = &Step;
    Out.number = Step.number;
    Result.steps = Step.number;
    if (auto *Expect = std::get_if<ExpectStep>(&Step.action)) {
      for (const Expectation &E : Expect->checks) {
        Out.checks.push_back(Judge(E, Last, S));
        Result.checks++;
        Result.failed += Out.checks.back().held ? 0 : 1;
      }
    } else {
      try {
        Perform(Step.action, S, Out);
        Last = json::parse(Out.record.dump());
      } catch (const session::SessionError &Error) {
        Out.error = Error.what();
        Result.stopped = true;
      }
    }
    OnStep(Out);
    if (Result.stopped) break;
  }
  return Result;
}

}  // namespace orvik::tool::scenario
