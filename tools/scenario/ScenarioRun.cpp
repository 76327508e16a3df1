/*
 * Walks a scenario's steps in order against one session and reports each through a callback. A
 * workflow step calls the session, which yields a typed record; that becomes both JSON and a
 * one-line summary. The JSON of the latest workflow step is kept, so later expect steps can check
 * it, while other expectations read the session's current state. A failed check is counted and the
 * run goes on; a step that raises a SessionError ends it.
 */
#include "tools/scenario/ScenarioRun.h"

#include <sstream>

#include "driver/platform/RasRegisters.h"
#include "emulator/host/EfiStatusName.h"
#include "tools/RecordJson.h"
#include "tools/ServiceCall.h"
#include "tools/ToolSupport.h"
#include "tools/batch/RecordFormat.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Unary plus promotes byte-sized fields to int, so the stream prints 2 as a digit and not as a
// control character. The address prefix appears only when the record carries a translation.
std::string InjectLine(const session::InjectRecord &r) {
  std::ostringstream out;
  if (r.translation) out << Hex(r.translation->address, 12) << " -> ";
  out << "node " << +r.request.node << " channel " << +r.request.channel << " logical rank " << +r.request.rank
      << " device " << +r.request.device << ": " << r.count << " error(s)";
  // "(not signalled)" can only follow an overflow; without one, the missing signal is not
  // mentioned.
  if (r.overflowAt) out << ", overflow at error " << *r.overflowAt << (r.signalled ? "" : " (not signalled)");
  out << ", " << r.errorSmis.size() << " error SMI(s), counter " << r.counter << ", DEVICE_TAG " << Hex(r.deviceTag, 2);
  return out.str();
}

// The DIMM's label and the not-memory warning, as translate and reverse print them after a location.
std::string AddressFactsText(const session::TranslationRecord &r) {
  std::string text;
  if (!r.label.empty()) text += " label " + r.label;
  if (!r.warning.empty()) text += " warning: " + r.warning;
  return text;
}

// Node states come from the last SMI of the step, or from the snapshot taken before it when no SMI
// ran, so the line shows where the engines stand either way.
std::string SmiLine(const session::SmiRecord &r) {
  std::ostringstream out;
  out << r.smis.size() << " SMI(s)";
  if (!r.started.empty()) out << " (engines started first)";
  if (!r.smis.empty()) out << " to " << r.smis.back().timeUs << " us";
  const auto &nodes = r.smis.empty() ? r.before : r.smis.back().nodes;
  for (const auto &n : nodes) {
    out << "; node " << +n.node << " pass state " << n.passState << ", engine " << (n.working ? "at" : "stopped at")
        << " channel " << +n.channel << " rank " << +n.rank;
  }
  return out.str();
}

// MailboxCommandName must return a non-null string, empty for a command it cannot name; command 9
// without a name prints as "request command 9". The temporary string behind c_str() lives until
// the whole output statement ends.
std::string MailboxLine(const session::MailboxRequestRecord &r) {
  std::ostringstream out;
  const char *name = MailboxCommandName(r.request.command);
  out << "request " << (*name ? name : ("command " + std::to_string(r.request.command)).c_str()) << " entry "
      << r.request.entry << ": " << emu::EfiStatusName(r.handlerStatus) << ", status " << Hex(r.status, 2)
      << ", result code " << r.resultCode << " (" << ResultCodeMeaning(r.resultCode) << "), value " << Hex(r.value, 2);
  return out.str();
}

std::string BlockLine(const session::MailboxBlockRecord &r) {
  std::ostringstream out;
  out << "block function " << r.request.function << " entry " << r.request.entry << ": "
      << emu::EfiStatusName(r.handlerStatus) << ", result " << r.result << " (" << BlockResultMeaning(r.result)
      << "), flags " << Hex(r.flags, 4) << " (" << FlagsText(r.flags) << ")";
  return out.str();
}

std::string S3Line(const session::S3Record &r) {
  std::ostringstream out;
  out << "S3 entry " << emu::EfiStatusName(r.sleepStatus) << ": " << r.chunksWritten << " chunk(s) rewritten, "
      << r.changes.size() << " field(s) changed, CRC " << Hex(r.recomputedCrc, 4)
      << (r.crcValid ? " valid" : " NOT valid");
  return out.str();
}

// Entry and read-back have separate statuses, so the line can show one succeeding and the other
// failing.
std::string RebootLine(const session::NextBootRecord &r) {
  std::ostringstream out;
  out << "boot " << r.boot.bootNumber << ": entry " << emu::EfiStatusName(r.boot.entryStatus)
      << ", configuration read back " << emu::EfiStatusName(r.readStatus)
      << (r.crcValid ? ", CRC valid" : ", CRC not valid") << (r.sameAsLastS3 ? ", as stored at S3" : "");
  return out.str();
}

// The piece of platform state an expectation reads.
json StateValue(const Expectation &e, session::Session &s) {
  switch (e.source) {
    case Source::Register: return s.Register(e.node, e.channel, e.csr);
    case Source::Counter: return s.RankCounter(e.node, e.channel, e.rank);
    case Source::PassState: return s.PassState(e.node);
    // The tag is offered whole and split into device and enable bit, so a check can point at
    // "/device" without masking. "saved" is present even without a saved tag, as null, so a
    // pointer to it still finds something.
    case Source::Tag: {
      const uint32_t tag = s.DeviceTag(e.node, e.channel, e.rank);
      const std::optional<uint8_t> saved = s.SavedRankTag(e.node, e.channel, e.rank);
      return {{"value", tag},
              {"device", tag & DEVICE_TAG_DEVICE_MASK},
              {"enabled", (tag & DEVICE_TAG_ENABLE) != 0},
              {"saved", saved ? json(*saved) : json()}};
    }
    case Source::Engine:
      for (const auto &n : s.Engines()) {
        // Dumping and parsing again turns the ordered JSON into the plain json type that checks
        // compare.
        if (n.node == e.node) return json::parse(EngineNodeJson(n).dump());
      }
      return json();
    case Source::Variable: {
      const emu::VariableStore::Variable *v = s.Variable(e.variable);
      // A missing variable is a result and not an error: a check on "/present" can expect false,
      // while one on "/size" finds nothing.
      if (v == nullptr) return {{"present", false}};
      return {{"present", true}, {"size", v->data.size()}, {"attributes", v->attributes}};
    }
    // Judge takes record expectations from the last workflow record, so they do not get here.
    case Source::Record: break;
  }
  return json();
}

// Why the platform has nothing where a state expectation looks, or "": reading there would give
// 0 and let a check hold while checking nothing.
session::InjectRequest Place(uint8_t node, uint8_t channel, uint8_t rank) {
  session::InjectRequest place;
  place.node = node;
  place.channel = channel;
  place.rank = rank;
  return place;
}

// Judge calls this before reading any state. A non-empty answer fails the check with that text,
// whatever value was expected.
std::string Absence(const Expectation &e, session::Session &s) {
  const emu::PlatformModel &model = s.Emu().Model();
  const emu::NodeModel *node = model.Node(e.node);
  switch (e.source) {
    case Source::Counter:
    case Source::Tag: return s.InjectTargetProblem(Place(e.node, e.channel, e.rank));
    case Source::Register:
      // The node itself is the problem, so channel and rank are given as 0 just to fill the
      // request.
      if (node == nullptr || !node->enabled) return s.InjectTargetProblem(Place(e.node, 0, 0));
      // Channel 0xFF passes once the node is enabled, since it is no index into the node's
      // channels.
      if (e.channel == 0xFF) return "";
      // The range test must come first, as it keeps the index within the channels array.
      if (e.channel >= RAS_CHANNELS_PER_NODE || !node->channels[e.channel].enabled)
        return s.InjectTargetProblem(Place(e.node, e.channel, 0));
      return "";
    case Source::PassState:
    case Source::Engine:
      if (node == nullptr || !node->enabled) return s.InjectTargetProblem(Place(e.node, 0, 0));
      return "";
    case Source::Variable:
    case Source::Record: return "";
  }
  return "";
}

// Each early return leaves held false, so a check that cannot be judged counts as failed. The
// result keeps a pointer to the expectation, so the scenario must outlive it.
CheckResult Judge(const Expectation &e, const json &last, session::Session &s) {
  CheckResult out;
  out.check = &e;
  if (std::string why = Absence(e, s); !why.empty()) {
    out.problem = "absent: " + why;
    return out;
  }
  const json value = e.source == Source::Record ? last : StateValue(e, s);
  try {
    // A malformed pointer, such as "count" without its leading slash, throws here and ends up as
    // "nothing at count".
    const json::json_pointer pointer(e.pointer);
    if (value.contains(pointer)) out.actual = value.at(pointer), out.found = true;
  } catch (const json::exception &) {
    // An index that is not a number on a list: nothing stands there.
  }
  if (!out.found) {
    out.problem = "nothing at " + (e.pointer.empty() ? std::string("\"\"") : e.pointer);
    return out;
  }
  out.held = Holds(out.actual, e.op, e.value, out.problem);
  return out;
}

// Runs one workflow step; its record (JSON) and line.
void Perform(const StepAction &action, session::Session &s, StepResult &out) {
  if (auto *inject = std::get_if<InjectStep>(&action)) {
    // By address, only device and count are taken from the request; its node, channel and rank are
    // not passed on.
    const session::InjectRecord r =
        inject->address ? s.InjectAtAddress(*inject->address, inject->request.device, inject->request.count)
                        : s.Inject(inject->request);
    out.record = InjectJson(r), out.summary = InjectLine(r);
  } else if (auto *smi = std::get_if<SmiStep>(&action)) {
    const session::SmiRecord r = s.Smi(smi->request);
    out.record = SmiJson(r), out.summary = SmiLine(r);
    // Missing the condition is only noted in the summary; the step still counts as run, and a
    // following expect step has to check it.
    if (smi->request.until) out.summary += r.reached ? " (condition reached)" : " (condition NOT reached)";
  } else if (auto *translate = std::get_if<TranslateStep>(&action)) {
    const session::TranslationRecord r = s.Translate(translate->address);
    out.record = TranslationJson(r, translate->input);
    out.summary = Hex(r.address, 12) + " -> " + emu::EfiStatusName(r.status) + " " + batch::LocationText(r.location) +
                  AddressFactsText(r);
  } else if (auto *reverse = std::get_if<ReverseStep>(&action)) {
    const session::TranslationRecord r = s.Reverse(reverse->location);
    out.record = ReverseJson(r);
    out.summary = batch::LocationText(r.location) + " -> " + emu::EfiStatusName(r.status) + " " + Hex(r.address, 12) +
                  AddressFactsText(r);
  } else if (auto *mailbox = std::get_if<MailboxStep>(&action)) {
    if (mailbox->request) {
      const session::MailboxRequestRecord r = s.Mailbox(*mailbox->request);
      out.record = MailboxRequestJson(r), out.summary = MailboxLine(r);
    } else {
      // A mailbox step without a request must carry a block, which is dereferenced here unchecked.
      const session::MailboxBlockRecord r = s.MailboxBlock(*mailbox->block);
      out.record = MailboxBlockJson(r), out.summary = BlockLine(r);
    }
  } else if (auto *call = std::get_if<CallStep>(&action)) {
    const session::ServiceCallRecord r = s.Call(call->request);
    out.record = CallJson(r), out.summary = CallLine(r);
  } else if (std::holds_alternative<S3Step>(action)) {
    const session::S3Record r = s.EnterS3();
    out.record = S3Json(r), out.summary = S3Line(r);
  } else if (std::holds_alternative<RebootStep>(action)) {
    const session::NextBootRecord r = s.NextBoot();
    out.record = NextBootJson(r), out.summary = RebootLine(r);
  } else if (auto *wait = std::get_if<WaitStep>(&action)) {
    const session::WaitRecord r = s.Wait(wait->microseconds);
    out.record = WaitJson(r);
    out.summary = "waited " + std::to_string(r.advancedUs) + " us, to " + std::to_string(r.timeUs) + " us, " +
                  std::to_string(r.smis) + " SMI(s) meanwhile";
  }
}

}  // namespace

RunResult RunScenario(const Scenario &scenario, session::Session &s,
                      const std::function<void(const StepResult &)> &onStep) {
  RunResult result;
  // Null until a workflow step has run, so a record check placed before that finds nothing at
  // "/count". Expect steps leave it alone, so several in a row judge the same record.
  json last;
  for (const Step &step : scenario.steps) {
    StepResult out;
    out.step = &step;
    out.number = step.number;
    // Holds the number of the latest step begun, including one that could not run: a stop at step
    // 4 of 6 gives 4.
    result.steps = step.number;
    if (auto *expect = std::get_if<ExpectStep>(&step.action)) {
      for (const Expectation &e : expect->checks) {
        out.checks.push_back(Judge(e, last, s));
        result.checks++;
        // The remaining checks and steps still run after a failure; three checks with one not held
        // give checks 3 and failed 1, and Ok() is false.
        result.failed += out.checks.back().held ? 0 : 1;
      }
    } else {
      try {
        Perform(step.action, s, out);
        last = json::parse(out.record.dump());
      } catch (const session::SessionError &error) {
        out.error = error.what();
        result.stopped = true;
      }
    }
    // Called before the break, so the step that stopped the run is reported with its error too.
    onStep(out);
    if (result.stopped) break;
  }
  return result;
}

}  // namespace orvik::tool::scenario
