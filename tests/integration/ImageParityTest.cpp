// Each scenario runs twice, on the linked driver and on the firmware image, and the two runs
// must leave the same trace: which table slots are set and what calling them returns, every
// register access, every variable, the mailbox answers, the cache flushes per processor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "emulator/hw/SharedAreaModel.h"
#include "tests/mailbox/MailboxRig.h"
#include "driver/platform/RasRegisters.h"
#include "driver/ras/MaintenanceEngine.h"
#include "tests/ras/RasTestBench.h"
#include "tests/support/BootedPlatform.h"

#if defined(ORVIK_EFI_IMAGE)
namespace {

using orvik::emu::Emulator;
using orvik::emu::EmulatorOptions;
using orvik::emu::PlatformModel;

struct Trace {
  // Order is part of the trace: two runs match when they leave the same lines in the same
  // sequence. Some lines are text built by Add and others are raw bytes put in directly.
  std::vector<std::string> lines;
  // Joins the parts into one line with a space after each. A UINT8 would be streamed as a
  // character, which is why callers put a unary plus in front of byte values to get a number.
  template <class... T>
  void Add(const T &...parts) {
    std::ostringstream out;
    ((out << parts << ' '), ...);
    lines.push_back(out.str());
  }
};

EmulatorOptions Mode(bool image) {
  EmulatorOptions options;
  // The empty path selects the linked driver. Everything else in the options stays the same, so
  // the driver's form is the one difference between two runs.
  options.imagePath = image ? ORVIK_EFI_IMAGE : "";
  return options;
}

void TraceTable(Emulator &emu, Trace &t) {
  RAS_SERVICE_TABLE *table = emu.Services();
  t.Add("published", table != nullptr);
  if (table == nullptr) return;
  const UINT64 *words = reinterpret_cast<const UINT64 *>(table);
  // Records whether each 8-byte slot is set, not what it holds, because function addresses differ
  // between the linked driver and the image.
  for (size_t w = 0; w < sizeof(RAS_SERVICE_TABLE) / 8; w++) t.Add("word", w, words[w] != 0);
  t.Add("parameter", table->ServiceParameter, table->Reserved17High);
  if (table->HostInfo != nullptr) {
    const uint8_t *info = reinterpret_cast<const uint8_t *>(table->HostInfo);
    t.Add("host info",
          std::string(info, info + sizeof(RAS_HOST_INFO)) == std::string(sizeof(RAS_HOST_INFO), '\0') ? "zero" : "set");
    // The raw bytes go in as well, so a difference in any field shows up, while the line before
    // says at a glance whether the block was filled in at all.
    t.lines.emplace_back(info, info + sizeof(RAS_HOST_INFO));
  }
  // Stays alive to the end of the function, so the service calls below run inside this scope.
  Emulator::SmmScope smm(emu);
  for (UINT8 node = 0; node < RAS_MAX_NODES; node++) {
    // The fill value shows whether a service wrote its output: an untouched byte is traced as 238.
    // The same idea is used for the other outputs below, so a driver that writes a result on
    // failure differs from one that does not.
    UINT8 a = 0xEE, b = 0xEE;
    EFI_STATUS s1 = table->IsNodeEnabled(node, &a), s2 = table->GetNodeEnabled(node, &b);
    t.Add("node", +node, s1, +a, s2, +b, table->GetCsrAddress(node, 0, CSR_ERROR_SIGNAL_ROUTING),
          table->RasReadCsr(node, 0xFF, CSR_ERROR_SIGNAL_ROUTING));
  }
  // The addresses include zero, 1 MiB, the last 64-byte line below 2 GiB, 4 GiB exactly, and 256
  // GiB. Failures are useful here too, since the status is traced either way.
  for (UINT64 address :
       {0x0ull, 0x100000ull, 0x12345640ull, 0x7FFFFFC0ull, 0x100000000ull, 0x180000040ull, 0x4000000000ull}) {
    UINT8 socket = 0xEE, mc = 0xEE, channel = 0xEE, dimm = 0xEE, rank = 0xEE, bank = 0xEE, group = 0xEE, chip = 0xEE;
    UINT32 row = 0xEEEE, column = 0xEEEE;
    EFI_STATUS s = table->TranslateSystemAddress(address, &socket, &mc, &channel, &dimm, &rank, &row, &column, &bank,
                                                 &group, &chip);
    t.Add("forward", address, s, +socket, +mc, +channel, +dimm, +rank, row, column, +bank, +group, +chip);
    // Without a successful translation there is no DIMM location to translate back.
    if (EFI_ERROR(s)) continue;
    UINT64 back = 0;
    s = table->TranslateDimmAddress(socket, mc, channel, dimm, rank, row, column, bank, group, chip, &back);
    t.Add("reverse", s, back);
  }
  t.Add("tag eligibility", table->InitTagEligibility());
  UINT8 result = 0xEE;
  t.Add("overflow check", table->CheckRankErrorOverflow(0, 0, &result), +result);
  UINT32 mask = 0xEEEE;
  table->ScanErrorOverflow(&mask);
  t.Add("scan", mask);
  table->GetOverflowNodeMask(&mask);
  t.Add("overflow mask", mask);
  UINT8 channel = 0xEE, dimm = 0xEE, rank = 0xEE;
  table->GetLastFailedDevice(0, &channel, &dimm, &rank);
  t.Add("failed device", +channel, +dimm, +rank);
  t.Add("engine", table->SuspendMaintenanceEngine(0), table->ResumeMaintenanceEngine(0));
  t.Add("socket pair", table->OverrideSocketCsrPair(0), table->RestoreSocketCsrPair(0));
}

// Call this after a scenario's last step, since it copies the register log, variables, flush
// counts and pool state as they stand at that moment. The register log is compared access by
// access, so a read that is added, dropped or moved counts as a difference even when the results
// are equal.
void TraceMachine(Emulator &emu, Trace &t) {
  for (const auto &a : emu.Registers().Log()) {
    t.Add(a.kind == orvik::emu::RegisterFile::AccessKind::Write ? "write" : "read", +a.key.node, +a.key.channel,
          a.key.csr, a.value);
  }
  for (const auto &[key, var] : emu.Variables().All()) {
    // Narrows the variable name character by character so that it can be streamed as ordinary
    // text.
    std::string name(key.first.begin(), key.first.end());
    t.Add("variable", name, var.attributes, var.data.size());
    t.lines.emplace_back(var.data.begin(), var.data.end());
  }
  for (UINTN cpu = 0; cpu < emu.Cpus().Count(); cpu++) t.Add("flushes", cpu, emu.Cpus().CacheFlushCount(cpu));
  for (const auto &run : emu.Cpus().Runs()) t.Add("ap run", int(run.path), run.cpu);
  t.Add("smram blocks", emu.Pool().LiveBlocks().size(), "faults", emu.Pool().Faults().size());
}

// Boot, the services, three SMIs, S3 entry.
Trace ServicesScenario(const std::string &platform, bool image) {
  orvik::test::BootedPlatform booted = orvik::test::BootPlatform(platform, Mode(image));
  Trace t;
  t.Add("entry", booted.status);
  if (image) {
    // Shows that this run really used the image. Otherwise two runs of the linked driver would be
    // compared and would match without proving anything.
    EXPECT_NE(booted->Image(), nullptr);
    if (booted->Image() != nullptr) {
      // The image must sit away from its preferred base, which makes the relocations matter: if
      // they were not applied, absolute addresses inside it would point to the wrong place.
      EXPECT_NE(reinterpret_cast<uint64_t>(booted->Image()->Base()), booted->Image()->PreferredBase());
      EXPECT_GT(booted->Image()->RelocationsApplied(), 0u);
    }
  }
  TraceTable(*booted, t);
  for (int i = 0; i < 3; i++) t.Add("smi", booted->RaiseSmi());
  t.Add("s3", booted->EnterSleepState(SxS3));
  TraceMachine(*booted, t);
  return t;
}

// Every request and command-block function against a described shared area.
Trace MailboxScenario(bool image) {
  orvik::mailboxtest::MailboxRig rig;
  rig.options = Mode(image);
  Trace t;
  t.Add("entry", rig.Boot(orvik::mailboxtest::MailboxPlatform()));
  // Four commands through two SMI values give eight requests. They share one rig, so each request
  // starts from the state the earlier ones left, and the order must be the same in both runs.
  for (uint8_t command = 0; command < 4; command++) {
    for (uint8_t smi : {0xF1, 0xF2}) {
      EFI_STATUS s = rig.Request(command, 1, 3, 0x01, smi);
      t.Add("request", +command, +smi, s, +rig.Req().Status, +rig.Req().Value, rig.RateResult(), rig.CounterResult());
    }
  }
  for (uint32_t function = 0; function < 12; function++) {
    EFI_STATUS s = rig.Block(function, 2, 500);
    t.Add("block", function, s, rig.Cmd().Result, rig.Cmd().Flags, rig.Cmd().Value);
  }
  for (uint8_t node : {0, 2}) {
    for (uint8_t c = 0; c < 4; c++) t.Add("sample", +node, +c, rig.Sample(node, c));
  }
  // The area's three addresses are the emulator's buffers, different in every emulator.
  RAS_SHARED_AREA area = *rig.area->area;
  area.Request = area.CommandBlock = area.DescriptorTable = 0;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&area);
  t.lines.emplace_back(bytes, bytes + sizeof(area));
  TraceMachine(*rig.emu, t);
  return t;
}

// Correctable errors past the threshold on two ranks, the error SMIs and device tags they cause,
// then the maintenance engine's done SMIs.
Trace ErrorsScenario(bool image) {
  Emulator emu(orvik::ras_test::RasPlatform(), Mode(image));
  Trace t;
  t.Add("entry", emu.Boot());
  orvik::emu::RankErrorHardware *errors = orvik::emu::RankErrorHardwareOf(emu);
  orvik::emu::MaintenanceEngine *engine = orvik::emu::MaintenanceEngineOf(emu);
  if (errors == nullptr || engine == nullptr) {
    ADD_FAILURE() << "no error hardware or engine model";
    // The trace returned here holds just the entry line. The failure added above marks the test as
    // failed even if both runs end this way and compare equal.
    return t;
  }
  for (int i = 0; i < 40; i++) {
    // Even steps use channel 1 rank 0 and odd steps channel 2 rank 4, so the 40 errors fall as 20
    // on each rank, interleaved.
    orvik::emu::InjectedError e = errors->Inject(0, 1 + i % 2, i % 2 ? 4 : 0, 5);
    t.Add("inject", i, e.counter, e.overflowed, e.signalled);
  }
  // Two runs that both raised no error SMI would still match, so this makes sure that there is
  // something to compare.
  EXPECT_FALSE(errors->Client().Records().empty()) << "the errors raised no error SMI";
  for (const auto &record : errors->Client().Records()) {
    t.Add("error smi", record.smi, record.nodeMask);
    for (const auto &node : record.nodes) {
      t.Add("node", +node.node, node.overflows.size(), node.tagStatus, +node.tagged, +node.failedChannel,
            +node.failedDimm, +node.failedRank);
      for (const auto &tag : node.tags) t.Add("tag", +tag.channel, +tag.rank, tag.before, tag.after);
    }
  }
  for (int i = 0; i < 4; i++) t.Add("engine done", engine->RunToNextDone(), engine->Working(0));
  // The macro finds the function in the driver copy this emulator runs. Naming the function
  // directly would call the linked copy, whose state says nothing about the image.
  t.Add("pass state", ORVIK_DRIVER_FUNCTION(emu, MaintenancePassState)(0));
  TraceMachine(emu, t);
  return t;
}

void ExpectSame(const Trace &linked, const Trace &image, const std::string &what) {
  // Equal lengths are needed before the loop, which indexes both traces by the length of the
  // first. The loop then stops at the first difference, since later lines usually differ as a
  // result of it.
  ASSERT_EQ(linked.lines.size(), image.lines.size()) << what;
  for (size_t i = 0; i < linked.lines.size(); i++) {
    ASSERT_EQ(linked.lines[i], image.lines[i]) << what << ": line " << i << " of the trace differs";
  }
}

TEST(ImageParity, ServicesSmisAndS3MatchTheLinkedDriverOnEveryPlatform) {
  std::vector<std::string> platforms = orvik::test::AllPlatformNames();
  platforms.push_back("built-in");
  for (const std::string &name : platforms) {
    Trace linked = ServicesScenario(name, false);
    Trace image = ServicesScenario(name, true);
    ExpectSame(linked, image, name);
  }
}

TEST(ImageParity, ErrorHandlingAndTheEngineMatchTheLinkedDriver) {
  Trace linked = ErrorsScenario(false);
  // The injections alone give 40 lines, so a trace of more than 50 also holds SMI, engine and
  // machine lines. A scenario that ended early fails here.
  EXPECT_GT(linked.lines.size(), 50u);
  ExpectSame(linked, ErrorsScenario(true), "errors");
}

TEST(ImageParity, MailboxAnswersMatchTheLinkedDriver) {
  ExpectSame(MailboxScenario(false), MailboxScenario(true), "mailbox");
}

TEST(ImageParity, FlushRunsOnEveryProcessorAndOnceMoreOnTheCurrentOne) {
  // Channel sampling at boot flushes every processor's caches before reading the counters:
  // each other processor through the start-up service, the current one directly.
  std::vector<uint64_t> counts[2];
  for (bool image : {false, true}) {
    orvik::mailboxtest::MailboxRig rig;
    rig.options = Mode(image);
    ASSERT_EQ(rig.Boot(orvik::mailboxtest::MailboxPlatform()), EFI_SUCCESS);
    auto &cpus = rig.emu->Cpus();
    // The bool serves as the index: 0 holds the linked counts and 1 the image counts, compared
    // after both runs.
    for (UINTN cpu = 0; cpu < cpus.Count(); cpu++) counts[image].push_back(cpus.CacheFlushCount(cpu));
    ASSERT_GE(cpus.Count(), 2u);
    // The total equals the number of processors, and the loop below checks one flush on each. Both
    // are needed, because two flushes on one processor and none on another would give the same
    // total.
    EXPECT_EQ(cpus.CacheFlushCount(), cpus.Count()) << (image ? "image" : "linked");
    for (UINTN cpu = 0; cpu < cpus.Count(); cpu++) EXPECT_EQ(cpus.CacheFlushCount(cpu), 1u) << cpu;
    // The start-up service turns down one request, the one for the processor that makes it. That
    // processor's single flush therefore comes from the direct call.
    ASSERT_EQ(cpus.Refused().size(), 1u);
    EXPECT_EQ(cpus.Refused()[0].cpu, cpus.Current());
  }
  EXPECT_EQ(counts[0], counts[1]);
}

TEST(ImageParity, EachBootOfTheImageStartsFromFreshModuleState) {
  // A second boot in the same process maps a fresh copy: the same trace as the first.
  Trace first = ServicesScenario("built-in", true);
  // If module variables carried over from the first boot, this run would start with pointers and
  // counters already set and its trace would differ.
  Trace second = ServicesScenario("built-in", true);
  ExpectSame(first, second, "second image boot");
}

TEST(ImageParity, StateAccessorsResolveInsideTheImage) {
  orvik::test::BootedPlatform booted = orvik::test::BootPlatform("built-in", Mode(true));
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  auto accessor = ORVIK_DRIVER_FUNCTION(*booted, RasPrivateData);
  EXPECT_TRUE(booted->Image()->Contains(reinterpret_cast<const void *>(accessor)));
  // The linked driver has a function of the same name in this process, so the accessor must be a
  // different one as well as lie inside the image.
  EXPECT_NE(accessor, &RasPrivateData);
  RAS_PRIVATE_DATA *privateData = accessor();
  ASSERT_NE(privateData, nullptr);
  EXPECT_EQ(privateData->Signature, RAS_PRIVATE_SIGNATURE);
  // Ties the private data to this boot: its interface pointer is the very table the driver
  // published.
  EXPECT_EQ(privateData->Interface, booted.table);
}

TEST(ImageParity, AMapOfAnotherLinkIsNotTrusted) {
  // The image with a map whose time stamp is not the image's: the image boots, but its
  // variables cannot be found rather than being read at another link's addresses.
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "orvik-stale-map";
  std::filesystem::create_directories(dir);
  // Works on a copy in a temporary directory, so the real image and map stay as they are for other
  // tests. Overwriting is allowed because an earlier run may have left its files there.
  std::filesystem::copy_file(ORVIK_EFI_IMAGE, dir / "orvik-ras.efi", std::filesystem::copy_options::overwrite_existing);
  std::ifstream in(std::filesystem::path(ORVIK_EFI_IMAGE).replace_extension(".map"));
  std::stringstream map;
  map << in.rdbuf();
  std::string text = std::regex_replace(map.str(), std::regex("Timestamp is [0-9a-fA-F]+"), "Timestamp is 00000001");
  // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
  // map is complete on disk before the boot reads it.
  std::ofstream(dir / "orvik-ras.map") << text;

  EmulatorOptions options;
  options.imagePath = (dir / "orvik-ras.efi").string();
  orvik::test::BootedPlatform booted = orvik::test::BootPlatform("built-in", options);
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  // The map is dropped as a whole when the stamps differ, while the boot itself succeeds without
  // it.
  EXPECT_TRUE(booted->Image()->Map().Empty());
  try {
    (void)ORVIK_DRIVER_FUNCTION(*booted, MaintenancePassState);
    // Reached when the lookup returned an address instead of throwing, which would mean that the
    // map with the altered stamp was used.
    ADD_FAILURE() << "resolved through a stale map";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("no link map of this link"), std::string::npos) << e.what();
  }
}

}  // namespace
#endif
