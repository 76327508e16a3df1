// Platform-service faults and held overflow clears as a validation engineer sets them: a
// platform file's "faults" or "errors"/"overflowHolds", a scenario's "faults", "fault" and "hold",
// then the outcome the tool reports (statuses, chunks written and deleted, the calls refused).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

using nlohmann::json;
using orvik::test::JsonLines;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

// Text in a file of this test process's own.
std::string TempFile(const std::string &name, const std::string &text) {
  // Calls with the same name share one path, so a loop over cases rewrites the file each time.
  // That works because each tool run ends before the next case is written.
  const std::string path = orvik::test::ScratchPath("pfaults-" + name);
  std::ofstream(path) << text;
  return path;
}

// The default platform with a "faults" section (and the "errors" keys given).
std::string PlatformWith(const std::string &name, const json &faults, const json &errors = json()) {
  // The two flags keep exceptions on and let the platform file contain comments. A broken file
  // therefore throws here instead of giving a half-built platform.
  std::ifstream in(ORVIK_SOURCE_DIR "/platforms/default.json");
  json platform = json::parse(in, nullptr, true, /*ignore_comments=*/true);
  // A null argument leaves the section as the file has it. `faults` replaces the whole section.
  if (!faults.is_null()) platform["faults"] = faults;
  // `update` merges key by key, so the platform's other error settings stay in force beside the
  // ones given.
  if (!errors.is_null()) platform["errors"].update(errors);
  return TempFile(name + ".json", platform.dump());
}

// "SERVICE STATUS" of every refused call in a record's "faults".
std::vector<std::string> Refused(const json &faults) {
  // The order of the calls is kept and repeats are not merged, so comparing with a list checks how
  // many calls were refused and in what order.
  std::vector<std::string> out;
  for (const json &f : faults) out.push_back(f["service"].get<std::string>() + " " + f["status"].get<std::string>());
  return out;
}

// What one S3 entry must leave behind under a given fault. `refused` covers the S3 record alone: a
// protocol whose install was refused at boot gives an empty list here, although the boot did have
// a refused call.
struct S3Case {
  const char *what;
  json faults;
  int exitCode;
  size_t written, deleted, chunksAfter;
  std::vector<std::string> refused;  // in the S3 record
};

TEST(ServiceFaultsTool, EachPlatformServiceFaultTakesTheRefreshsPathForIt) {
  const std::string oom = "EFI_OUT_OF_RESOURCES";
  // The first three cases follow the SetVariable calls for one chunk: call 1 stores, call 2
  // deletes, call 3 stores again. Refusing call 1 costs one delete, and all 9 chunks are still
  // written. Refusing 1 and 3 lets the delete through, so the chunk is gone. A count of 2 from
  // call 1 refuses the store and the delete, so the old chunk stays. The delete is tried only
  // after EFI_OUT_OF_RESOURCES; another status ends the walk with nothing deleted.
  const std::vector<S3Case> cases = {
      {"a store refused once: the chunk is deleted and stored again",
       {{"calls", {{{"service", "SetVariable"}, {"variable", "MemoryConfig0"}, {"call", 1}, {"status", oom}}}}},
       0,
       9,
       1,
       9,
       {"SetVariable " + oom}},
      {"the store after the delete refused too: the chunk is lost",
       {{"calls",
         {{{"service", "SetVariable"}, {"call", 1}, {"status", oom}},
          {{"service", "SetVariable"}, {"call", 3}, {"status", oom}}}}},
       0,
       0,
       1,
       0,
       {"SetVariable " + oom, "SetVariable " + oom}},
      {"the delete refused: the chunk keeps its old content",
       {{"calls", {{{"service", "SetVariable"}, {"call", 1}, {"count", 2}, {"status", oom}}}}},
       0,
       0,
       0,
       9,
       {"SetVariable " + oom, "SetVariable " + oom}},
      {"a store refused otherwise: nothing deleted, the walk stops",
       {{"calls", {{{"service", "SetVariable"}, {"call", 1}, {"status", "EFI_DEVICE_ERROR"}}}}},
       0,
       0,
       0,
       9,
       {"SetVariable EFI_DEVICE_ERROR"}},
      {"a chunk that cannot be read: nothing is written",
       {{"calls",
         {{{"service", "GetVariable"},
           {"variable", "MemoryConfig2"},
           {"call", "every"},
           {"status", "0x8000000000000007"}}}}},
       0,
       0,
       0,
       9,
       {"GetVariable EFI_DEVICE_ERROR"}},
      {"the configuration block's allocation refused",
       {{"calls", {{{"service", "SmmAllocatePool"}, {"size", 136826}, {"call", 1}, {"status", oom}}}}},
       0,
       0,
       0,
       9,
       {"SmmAllocatePool " + oom}},
      {"the decompression protocol's look-up refused",
       {{"calls",
         {{{"service", "SmmLocateProtocol"},
           {"protocol", "EFI_DECOMPRESS_PROTOCOL"},
           {"call", "every"},
           {"status", "EFI_NOT_FOUND"}}}}},
       0,
       0,
       0,
       9,
       {"SmmLocateProtocol EFI_NOT_FOUND"}},
      {"no decompression protocol (its install refused at boot)",
       {{"missing", {"EFI_DECOMPRESS_PROTOCOL"}}},
       0,
       0,
       0,
       9,
       {}},
      {"no runtime services in the SMM configuration table",
       {{"missing", {"SMM_RUNTIME_SERVICES_TABLE"}}},
       0,
       0,
       0,
       9,
       {}},
  };
  for (const S3Case &c : cases) {
    // Names the case in each failure below, since the cases share the same assertions.
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("s3 --json --platform " + PlatformWith("s3", c.faults));
    ASSERT_EQ(run.exitCode, c.exitCode) << run.out;
    const json s3 = json::parse(run.out);
    // The sleep itself must succeed in every case: a refresh that fails does not stop the platform
    // from entering S3, which is also why the expected exit code is 0 throughout.
    EXPECT_EQ(s3["sleepStatus"], "EFI_SUCCESS");
    EXPECT_EQ(s3["chunksWritten"], c.written);
    EXPECT_EQ(s3["chunksDeleted"], c.deleted);
    // When chunk 0 is lost the list is empty, even if later chunks are still in the store.
    EXPECT_EQ(s3["after"]["chunks"].size(), c.chunksAfter);  // listed up to the first one missing
    // The names are compared after the tool has translated the status, so a fault given as a
    // number, such as 0x8000000000000007, must come back as EFI_DEVICE_ERROR.
    EXPECT_EQ(Refused(s3["faults"]), c.refused);
  }
}

TEST(ServiceFaultsTool, BootShowsTheCallsRefusedAndWhatTheyCost) {
  // What a boot must report under a given fault. `softwareSmis` is the number of commands
  // registered, which tells apart two boots that both end in EFI_SUCCESS: an unreadable setup
  // variable leaves 0, and a missing decompression protocol leaves the usual 3.
  struct BootCase {
    const char *what;
    json faults;
    int exitCode;
    std::string entryStatus;
    std::vector<std::string> refused;
    size_t softwareSmis;
  };
  // A fault that reaches the driver's entry status gives exit code 1, and the entry status is the
  // one the refused call returned. Where the driver carries on without the service, both the exit
  // code and the entry status report success.
  const std::vector<BootCase> cases = {
      {"the setup variable unreadable: no commands registered",
       {{"calls",
         {{{"service", "GetVariable"}, {"variable", "OrvikSetup"}, {"call", 1}, {"status", "EFI_DEVICE_ERROR"}}}}},
       0,
       "EFI_SUCCESS",
       {"GetVariable EFI_DEVICE_ERROR"},
       0},
      {"the first allocation refused: the driver stops",
       {{"calls", {{{"service", "SmmAllocatePool"}, {"call", 1}, {"status", "EFI_OUT_OF_RESOURCES"}}}}},
       1,
       "EFI_OUT_OF_RESOURCES",
       {"SmmAllocatePool EFI_OUT_OF_RESOURCES"},
       0},
      {"no CSR-access service for the driver",
       {{"calls",
         {{{"service", "SmmLocateProtocol"},
           {"protocol", "CSR_ACCESS_PROTOCOL"},
           {"call", "every"},
           {"status", "EFI_NOT_FOUND"}}}}},
       1,
       "EFI_NOT_FOUND",
       {"SmmLocateProtocol EFI_NOT_FOUND"},
       0},
      {"the published table's install refused: its status is the entry status",
       {{"calls",
         {{{"service", "SmmInstallProtocolInterface"},
           {"protocol", "RAS_SERVICE_PROTOCOL"},
           {"call", 1},
           {"status", "EFI_OUT_OF_RESOURCES"}}}}},
       1,
       "EFI_OUT_OF_RESOURCES",
       {"SmmInstallProtocolInterface EFI_OUT_OF_RESOURCES"},
       0},
      {"the decompression protocol missing: its install refused, the boot goes on",
       {{"missing", {"EFI_DECOMPRESS_PROTOCOL"}}},
       0,
       "EFI_SUCCESS",
       {"SmmInstallProtocolInterface EFI_OUT_OF_RESOURCES"},
       3},
  };
  for (const BootCase &c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("boot --json --platform " + PlatformWith("boot", c.faults));
    ASSERT_EQ(run.exitCode, c.exitCode) << run.out;
    const json boot = json::parse(run.out);
    EXPECT_EQ(boot["entryStatus"], c.entryStatus);
    EXPECT_EQ(Refused(boot["faults"]), c.refused);
    // Checked apart from the entry status, because a driver can start successfully and still have
    // registered no commands.
    EXPECT_EQ(boot["softwareSmis"].size(), c.softwareSmis);
  }
}

// The look-up fails on the first S3 entry and succeeds on the second; an allocation fault armed
// by a step counts its calls from that step.
TEST(ServiceFaultsTool, ScenarioFaultsCountFromTheirPlace) {
  // The file-level fault refuses the first look-up, so the first S3 writes nothing and the second
  // writes all 9 chunks. The armed fault then hits the third S3, although the earlier ones had
  // already allocated memory, because its count starts at the step. After the reboot the
  // file-level count starts again, so the look-up is refused once more.
  const std::string file = TempFile("lookup.json", R"({
    "faults": {"calls": [{"service": "RuntimeServicesTable", "call": 1}]},
    "steps": [
      {"s3": {}, "expect": [{"pointer": "/chunksWritten", "op": "==", "value": 0},
                            {"pointer": "/faults/0/service", "op": "==", "value": "RuntimeServicesTable"}]},
      {"s3": {}, "expect": [{"pointer": "/chunksWritten", "op": "==", "value": 9},
                            {"pointer": "/faults", "op": "==", "value": []}]},
      {"fault": {"service": "SmmAllocatePool", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}},
      {"s3": {}, "expect": [{"pointer": "/chunksWritten", "op": "==", "value": 0},
                            {"pointer": "/faults/0/size", "op": "==", "value": 136826}]},
      {"reboot": {}},
      {"s3": {}, "expect": {"pointer": "/faults/0/service", "op": "==", "value": "RuntimeServicesTable"}}
    ]})");
  ToolRun run = RunTool("scenario --json " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  std::vector<json> lines = JsonLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.out;
  // The expectations of the steps add up to 2 + 2 + 2 + 1 = 7. Checking the total shows that none
  // was skipped, which `ok` alone would not show.
  EXPECT_EQ(lines.back()["expectations"], 7) << run.out;
  EXPECT_TRUE(lines.back()["ok"].get<bool>()) << run.out;
}

// The trace shows each refused call where it happened, with the fault's status, and what the
// driver did next: the refused store, the delete, the store again.
TEST(ServiceFaultsTool, TheTraceShowsTheRefusedCallsAndTheDriversAnswer) {
  // A `then` asks for a second access after the first, so the two chained checks together fix the
  // order: refused store, delete, successful store. The last S3 refuses the allocation and expects
  // no variable read at all, which shows that the driver gives up before it touches the store.
  const std::string file = TempFile("trace.json", R"({
    "steps": [
      {"fault": {"service": "SetVariable", "variable": "MemoryConfig0", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}},
      {"s3": {}, "expect": [
        {"trace": {"kind": "variableSet", "variable": "MemoryConfig0", "fault": true}, "pointer": "/accesses/0/status",
         "op": "==", "value": "EFI_OUT_OF_RESOURCES"},
        {"trace": {"kind": "variableSet", "variable": "MemoryConfig0", "fault": true,
                   "then": {"kind": "variableDelete", "variable": "MemoryConfig0", "status": "EFI_SUCCESS"}},
         "op": "==", "value": true},
        {"trace": {"kind": "variableDelete", "variable": "MemoryConfig0",
                   "then": {"kind": "variableSet", "variable": "MemoryConfig0", "status": "EFI_SUCCESS"}},
         "op": "==", "value": true},
        {"trace": {"kind": "variableSet", "variable": "MemoryConfig1"}, "op": "==", "value": 1}]},
      {"fault": {"service": "SmmAllocatePool", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}},
      {"s3": {}, "expect": [
        {"trace": {"kind": "poolAllocate", "fault": true}, "pointer": "/accesses/0/size", "op": "==", "value": 136826},
        {"trace": {"kind": "variableGet"}, "op": "==", "value": 0}]}
    ]})");
  // The linked driver is always tried. The image is added only when the build defines its path, so
  // a build without one still runs the test.
  std::vector<std::string> drivers = {"--linked"};
#if defined(ORVIK_EFI_IMAGE)
  drivers.push_back("--image " ORVIK_EFI_IMAGE);
#endif
  // Both drivers must satisfy the same expectations, so a difference between them in the order of
  // service calls fails here.
  for (const std::string &driver : drivers) {
    ToolRun run = RunTool("scenario " + driver + " " + file, Stderr::Joined);
    EXPECT_EQ(run.exitCode, 0) << driver << "\n" << run.out;
  }
}

// A room of 0 bytes: a chunk the refresh makes longer no longer fits, and deleting it does not
// make room for itself; the walk ends there, the chunks after it untouched.
TEST(ServiceFaultsTool, AFullVariableStoreLosesTheChunkThatGrows) {
  // The inject comes first because its tag is what makes chunk 0 longer at the refresh. `/faults`
  // stays empty since no call fault is armed: the store has no room, which is a different cause
  // from a refused call. Reading the configuration back then gives EFI_NOT_FOUND because its first
  // chunk is gone, while MemoryConfig1 is still there.
  const std::string file = TempFile("full.json", R"({
    "faults": {"variableStoreFreeBytes": 0},
    "steps": [
      {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
      {"s3": {}, "expect": [{"pointer": "/chunksDeleted", "op": "==", "value": 1},
                            {"pointer": "/faults", "op": "==", "value": []},
                            {"pointer": "/after/status", "op": "==", "value": "EFI_NOT_FOUND"}]},
      {"expect": [{"variable": "MemoryConfig0", "op": "==", "value": false},
                  {"variable": "MemoryConfig1", "op": "==", "value": true}]}
    ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

// The driver writes one to a rank's overflow bit, reads it back and writes once more: a bit held
// for one write is caught, one held for two stays set.
TEST(ServiceFaultsTool, AHeldOverflowClearIsRetriedOnce) {
  // `writes` is how many clearing writes the bit ignores, and `statusAfter` is the register's
  // value at the end. Rank 1 is bit 1, so a bit that stays set reads as 2. With one held write the
  // second write clears it and the register reads 0; with two, both writes are used up and 2
  // remains.
  struct HoldCase {
    const char *what;
    std::string driver;
    bool inPlatform;
    unsigned writes;
    unsigned statusAfter;
  };
  // The hold is set once by a scenario step and once by the platform file, to show that both ways
  // lead to the same behaviour in the driver.
  const std::vector<HoldCase> cases = {
    {"scenario hold of one write", "--linked", false, 1, 0},
    {"scenario hold of two writes", "--linked", false, 2, 2},
    {"platform hold of one write", "--linked", true, 1, 0},
    {"platform hold of two writes", "--linked", true, 2, 2},
#if defined(ORVIK_EFI_IMAGE)
    {"scenario hold of one write, image", "--image " ORVIK_EFI_IMAGE, false, 1, 0},
    {"platform hold of two writes, image", "--image " ORVIK_EFI_IMAGE, true, 2, 2},
#endif
  };
  for (const HoldCase &c : cases) {
    SCOPED_TRACE(c.what);
    const json hold = {{"node", 0}, {"channel", 0}, {"rank", 1}, {"writes", c.writes}};
    json steps = json::array();
    // The hold has to come before the inject, because the driver handles the error and writes to
    // the overflow bit during that step. A hold in the platform file is already in place, so no
    // step is added.
    if (!c.inPlatform) steps.push_back({{"hold", hold}});
    steps.push_back({{"inject", {{"node", 0}, {"channel", 0}, {"rank", 1}, {"device", 9}}}});
    // Reads the register once the driver has finished with the error, so the value shows the
    // result of both of its writes.
    steps.push_back({{"expect",
                      {{"register", {{"node", 0}, {"channel", 0}, {"csr", "0x0C014134"}}},
                       {"pointer", ""},
                       {"op", "=="},
                       {"value", c.statusAfter}}}});
    json scenario = json::object();
    scenario["steps"] = steps;
    // Faults are passed as null, so this platform differs from the default only in its holds.
    std::string platform =
        c.inPlatform ? " --platform " + PlatformWith("hold-platform", json(), {{"overflowHolds", {hold}}}) : "";
    ToolRun run =
        RunTool("scenario " + c.driver + platform + " " + TempFile("hold.json", scenario.dump()), Stderr::Joined);
    EXPECT_EQ(run.exitCode, 0) << run.out;
  }
}

// Holds on two ranks of one channel's register each keep their own count.
TEST(ServiceFaultsTool, HoldsOnTwoRanksOfAChannelBothStay) {
  // Ranks 0 and 1 are bits 0 and 1 of one register, so the expected value is 1 + 2 = 3. If the
  // second hold replaced the first, the bit of rank 1 would be cleared and the register would read
  // 1.
  const std::string file = TempFile("two-holds.json", R"({"steps": [
    {"hold": {"node": 0, "channel": 0, "rank": 1, "writes": 2}},
    {"hold": {"node": 0, "channel": 0, "rank": 0, "writes": 2}},
    {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
    {"inject": {"node": 0, "channel": 0, "rank": 0, "device": 9}},
    {"expect": {"register": {"node": 0, "channel": 0, "csr": "0x0C014134"}, "op": "==", "value": 3}}
  ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

TEST(ServiceFaultsTool, BadFaultSettingsAreRefusedWithTheirPlace) {
  // `faults` is a section with one mistake in it, and `message` begins with the JSON pointer to
  // that mistake. A misspelt name must also bring a suggestion of the nearest valid one.
  struct Refusal {
    json faults;
    std::string message;
  };
  // The mistakes are of different kinds: unknown names, a call number of 0 where counting starts
  // at 1, and keys that do not fit their service, such as a variable name for an allocation.
  const std::vector<Refusal> cases = {
      {{{"calls", {{{"service", "SmmAllocatPool"}, {"call", 1}, {"status", 9}}}}},
       "/faults/calls/0/service: \"SmmAllocatPool\" is not a service; did you mean \"SmmAllocatePool\"?"},
      {{{"calls", {{{"service", "SetVariable"}, {"call", 0}, {"status", 9}}}}},
       "/faults/calls/0/call: 0 is out of range; expected an integer in 1..1000000000"},
      {{{"calls", {{{"service", "SetVariable"}, {"call", 1}, {"status", "EFI_OUT_OF_RESOURCE"}}}}},
       "/faults/calls/0/status: \"EFI_OUT_OF_RESOURCE\" is not a status name; did you mean \"EFI_OUT_OF_RESOURCES\"?"},
      {{{"calls", {{{"service", "SmmAllocatePool"}, {"variable", "X"}, {"call", 1}, {"status", 9}}}}},
       "/faults/calls/0/variable: \"SmmAllocatePool\" takes no variable name"},
      {{{"calls", {{{"service", "RuntimeServicesTable"}, {"call", 1}, {"status", 9}}}}},
       "/faults/calls/0/status: the runtime-services look-up walks the SMM configuration table"},
      {{{"missing", {"EFI_DECOMPRES_PROTOCOL"}}},
       "/faults/missing/0: \"EFI_DECOMPRES_PROTOCOL\" is not a protocol name or a GUID; did you mean \"EFI_DECOMPRESS_PROTOCOL\"?"},
      {{{"mising", json::array()}}, "/faults/mising: unknown key \"mising\"; did you mean \"missing\"?"},
  };
  for (const Refusal &c : cases) {
    // Dumping the platform is enough to have its file read and checked, so no driver needs to
    // start for the refusal to appear.
    ToolRun run = RunTool("platform dump --platform " + PlatformWith("bad", c.faults), Stderr::Joined);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
  // A fault armed by a step is checked in the same way, but its place is given inside the
  // scenario, and a missing key is reported at the object that lacks it.
  ToolRun step = RunTool(
      "scenario " + TempFile("badstep.json", R"({"steps": [{"fault": {"service": "GetVariable"}}]})"), Stderr::Joined);
  EXPECT_EQ(step.exitCode, 2) << step.out;
  EXPECT_NE(step.out.find("/steps/0/fault: missing key \"call\""), std::string::npos) << step.out;
}

TEST(ServiceFaultsTool, APlatformDumpKeepsItsFaults) {
  // One setting of each kind goes in: a call fault, a missing protocol and a limit on free bytes.
  // The call fault has a `count` of 3 from call 2, so it refuses calls 2, 3 and 4, and both
  // numbers must survive.
  const json faults = {{"calls",
                        {{{"service", "SetVariable"},
                          {"variable", "MemoryConfig1"},
                          {"call", 2},
                          {"count", 3},
                          {"status", "EFI_DEVICE_ERROR"}}}},
                       {"missing", {"EFI_DECOMPRESS_PROTOCOL"}},
                       {"variableStoreFreeBytes", 100}};
  ToolRun dump = RunTool("platform dump --platform " + PlatformWith("dump", faults));
  ASSERT_EQ(dump.exitCode, 0) << dump.out;
  // The parsed values are compared, so spacing and key order do not matter. Names do: the status
  // and the protocol must be written back as names and not as numbers or GUIDs.
  EXPECT_EQ(json::parse(dump.out)["faults"], faults);
}

}  // namespace
