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
  std::vector<std::string> lines;
  template <class... T>
  void Add(const T &...Parts) {
    std::ostringstream Out;
    ((Out << Parts << ' '), ...);
    lines.push_back(Out.str());
  }
};

EmulatorOptions Mode(bool Image) {
  EmulatorOptions Options;
  Options.imagePath = Image ? ORVIK_EFI_IMAGE : "";
  return Options;
}

void TraceTable(Emulator &Emu, Trace &T) {
  RAS_SERVICE_TABLE *Table = Emu.Services();
  T.Add("published", Table != nullptr);
  if (Table == nullptr) return;
  const UINT64 *Words = reinterpret_cast<const UINT64 *>(Table);
  for (size_t W = 0; W < sizeof(RAS_SERVICE_TABLE) / 8; W++) T.Add("word", W, Words[W] != 0);
  T.Add("parameter", Table->ServiceParameter, Table->Reserved17High);
  if (Table->HostInfo != nullptr) {
    const uint8_t *Info = reinterpret_cast<const uint8_t *>(Table->HostInfo);
    T.Add("host info", std::string(Info, Info + sizeof(RAS_HOST_INFO)) == std::string(sizeof(RAS_HOST_INFO), '\0') ? "zero" : "set");
    T.lines.emplace_back(Info, Info + sizeof(RAS_HOST_INFO));
  }
  Emulator::SmmScope Smm(Emu);
  for (UINT8 Node = 0; Node < RAS_MAX_NODES; Node++) {
    UINT8 A = 0xEE, B = 0xEE;
    EFI_STATUS S1 = Table->IsNodeEnabled(Node, &A), S2 = Table->GetNodeEnabled(Node, &B);
    T.Add("node", +Node, S1, +A, S2, +B, Table->GetCsrAddress(Node, 0, CSR_ERROR_SIGNAL_ROUTING), Table->RasReadCsr(Node, 0xFF, CSR_ERROR_SIGNAL_ROUTING));
  }
  for (UINT64 Address : {0x0ull, 0x100000ull, 0x12345640ull, 0x7FFFFFC0ull, 0x100000000ull, 0x180000040ull, 0x4000000000ull}) {
    UINT8 Socket = 0xEE, Mc = 0xEE, Channel = 0xEE, Dimm = 0xEE, Rank = 0xEE, Bank = 0xEE, Group = 0xEE, Chip = 0xEE;
    UINT32 Row = 0xEEEE, Column = 0xEEEE;
    EFI_STATUS S = Table->TranslateSystemAddress(Address, &Socket, &Mc, &Channel, &Dimm, &Rank, &Row, &Column, &Bank, &Group, &Chip);
    T.Add("forward", Address, S, +Socket, +Mc, +Channel, +Dimm, +Rank, Row, Column, +Bank, +Group, +Chip);
    if (EFI_ERROR(S)) continue;
    UINT64 Back = 0;
    S = Table->TranslateDimmAddress(Socket, Mc, Channel, Dimm, Rank, Row, Column, Bank, Group, Chip, &Back);
    T.Add("reverse", S, Back);
  }
  T.Add("tag eligibility", Table->InitTagEligibility());
  UINT8 Result = 0xEE;
  T.Add("overflow check", Table->CheckRankErrorOverflow(0, 0, &Result), +Result);
  UINT32 Mask = 0xEEEE;
  Table->ScanErrorOverflow(&Mask);
  T.Add("scan", Mask);
  Table->GetOverflowNodeMask(&Mask);
  T.Add("overflow mask", Mask);
  UINT8 Channel = 0xEE, Dimm = 0xEE, Rank = 0xEE;
  Table->GetLastFailedDevice(0, &Channel, &Dimm, &Rank);
  T.Add("failed device", +Channel, +Dimm, +Rank);
  T.Add("engine", Table->SuspendMaintenanceEngine(0), Table->ResumeMaintenanceEngine(0));
  T.Add("socket pair", Table->OverrideSocketCsrPair(0), Table->RestoreSocketCsrPair(0));
}

void TraceMachine(Emulator &Emu, Trace &T) {
  for (const auto &A : Emu.Registers().Log()) {
    T.Add(A.kind == orvik::emu::RegisterFile::AccessKind::Write ? "write" : "read", +A.key.node, +A.key.channel, A.key.csr, A.value);
  }
  for (const auto &[Key, Var] : Emu.Variables().All()) {
    std::string Name(Key.first.begin(), Key.first.end());
    T.Add("variable", Name, Var.attributes, Var.data.size());
    T.lines.emplace_back(Var.data.begin(), Var.data.end());
  }
  for (UINTN Cpu = 0; Cpu < Emu.Cpus().Count(); Cpu++) T.Add("flushes", Cpu, Emu.Cpus().CacheFlushCount(Cpu));
  for (const auto &Run : Emu.Cpus().Runs()) T.Add("ap run", int(Run.path), Run.cpu);
  T.Add("smram blocks", Emu.Pool().LiveBlocks().size(), "faults", Emu.Pool().Faults().size());
}

// Boot, the services, three SMIs, S3 entry.
Trace ServicesScenario(const std::string &Platform, bool Image) {
  orvik::test::BootedPlatform Booted = orvik::test::BootPlatform(Platform, Mode(Image));
  Trace T;
  T.Add("entry", Booted.status);
  if (Image) {
    EXPECT_NE(Booted->Image(), nullptr);
    if (Booted->Image() != nullptr) {
      EXPECT_NE(reinterpret_cast<uint64_t>(Booted->Image()->Base()), Booted->Image()->PreferredBase());
      EXPECT_GT(Booted->Image()->RelocationsApplied(), 0u);
    }
  }
  TraceTable(*Booted, T);
  for (int I = 0; I < 3; I++) T.Add("smi", Booted->RaiseSmi());
  T.Add("s3", Booted->EnterSleepState(SxS3));
  TraceMachine(*Booted, T);
  return T;
}

// Every request and command-block function against a described shared area.
Trace MailboxScenario(bool Image) {
  orvik::mailboxtest::MailboxRig Rig;
  Rig.options = Mode(Image);
  Trace T;
  T.Add("entry", Rig.Boot(orvik::mailboxtest::MailboxPlatform()));
  for (uint8_t Command = 0; Command < 4; Command++) {
    for (uint8_t Smi : {0xF1, 0xF2}) {
      EFI_STATUS S = Rig.Request(Command, 1, 3, 0x01, Smi);
      T.Add("request", +Command, +Smi, S, +Rig.Req().Status, +Rig.Req().Value, Rig.RateResult(), Rig.CounterResult());
    }
  }
  for (uint32_t Function = 0; Function < 12; Function++) {
    EFI_STATUS S = Rig.Block(Function, 2, 500);
    T.Add("block", Function, S, Rig.Cmd().Result, Rig.Cmd().Flags, Rig.Cmd().Value);
  }
  for (uint8_t Node : {0, 2}) {
    for (uint8_t C = 0; C < 4; C++) T.Add("sample", +Node, +C, Rig.Sample(Node, C));
  }
  // The area's three addresses are the emulator's buffers, different in every emulator.
  RAS_SHARED_AREA Area = *Rig.area->area;
  Area.Request = Area.CommandBlock = Area.DescriptorTable = 0;
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Area);
  T.lines.emplace_back(Bytes, Bytes + sizeof(Area));
  TraceMachine(*Rig.emu, T);
  return T;
}

// Correctable errors past the threshold on two ranks, the error SMIs and device tags they cause,
// then the maintenance engine's done SMIs.
Trace ErrorsScenario(bool Image) {
  Emulator Emu(orvik::ras_test::RasPlatform(), Mode(Image));
  Trace T;
  T.Add("entry", Emu.Boot());
  orvik::emu::RankErrorHardware *Errors = orvik::emu::RankErrorHardwareOf(Emu);
  orvik::emu::MaintenanceEngine *Engine = orvik::emu::MaintenanceEngineOf(Emu);
  if (Errors == nullptr || Engine == nullptr) {
    ADD_FAILURE() << "no error hardware or engine model";
    return T;
  }
  for (int I = 0; I < 40; I++) {
    orvik::emu::InjectedError E = Errors->Inject(0, 1 + I % 2, I % 2 ? 4 : 0, 5);
    T.Add("inject", I, E.counter, E.overflowed, E.signalled);
  }
  EXPECT_FALSE(Errors->Client().Records().empty()) << "the errors raised no error SMI";
  for (const auto &Record : Errors->Client().Records()) {
    T.Add("error smi", Record.smi, Record.nodeMask);
    for (const auto &Node : Record.nodes) {
      T.Add("node", +Node.node, Node.overflows.size(), Node.tagStatus, +Node.tagged, +Node.failedChannel, +Node.failedDimm,
            +Node.failedRank);
      for (const auto &Tag : Node.tags) T.Add("tag", +Tag.channel, +Tag.rank, Tag.before, Tag.after);
    }
  }
  for (int I = 0; I < 4; I++) T.Add("engine done", Engine->RunToNextDone(), Engine->Working(0));
  T.Add("pass state", ORVIK_DRIVER_FUNCTION(Emu, MaintenancePassState)(0));
  TraceMachine(Emu, T);
  return T;
}

void ExpectSame(const Trace &Linked, const Trace &Image, const std::string &What) {
  ASSERT_EQ(Linked.lines.size(), Image.lines.size()) << What;
  for (size_t I = 0; I < Linked.lines.size(); I++) {
    ASSERT_EQ(Linked.lines[I], Image.lines[I]) << What << ": line " << I << " of the trace differs";
  }
}

TEST(ImageParity, ServicesSmisAndS3MatchTheLinkedDriverOnEveryPlatform) {
  std::vector<std::string> Platforms = orvik::test::AllPlatformNames();
  Platforms.push_back("built-in");
  for (const std::string &Name : Platforms) {
    Trace Linked = ServicesScenario(Name, false);
    Trace Image = ServicesScenario(Name, true);
    ExpectSame(Linked, Image, Name);
  }
}

TEST(ImageParity, ErrorHandlingAndTheEngineMatchTheLinkedDriver) {
  Trace Linked = ErrorsScenario(false);
  EXPECT_GT(Linked.lines.size(), 50u);
  ExpectSame(Linked, ErrorsScenario(true), "errors");
}

TEST(ImageParity, MailboxAnswersMatchTheLinkedDriver) { ExpectSame(MailboxScenario(false), MailboxScenario(true), "mailbox"); }

TEST(ImageParity, FlushRunsOnEveryProcessorAndOnceMoreOnTheCurrentOne) {
  // Channel sampling at boot flushes every processor's caches before reading the counters:
  // each other processor through the start-up service, the current one directly.
  std::vector<uint64_t> Counts[2];
  for (bool Image : {false, true}) {
    orvik::mailboxtest::MailboxRig Rig;
    Rig.options = Mode(Image);
    ASSERT_EQ(Rig.Boot(orvik::mailboxtest::MailboxPlatform()), EFI_SUCCESS);
    auto &Cpus = Rig.emu->Cpus();
    for (UINTN Cpu = 0; Cpu < Cpus.Count(); Cpu++) Counts[Image].push_back(Cpus.CacheFlushCount(Cpu));
    ASSERT_GE(Cpus.Count(), 2u);
    EXPECT_EQ(Cpus.CacheFlushCount(), Cpus.Count()) << (Image ? "image" : "linked");
    for (UINTN Cpu = 0; Cpu < Cpus.Count(); Cpu++) EXPECT_EQ(Cpus.CacheFlushCount(Cpu), 1u) << Cpu;
    ASSERT_EQ(Cpus.Refused().size(), 1u);
    EXPECT_EQ(Cpus.Refused()[0].cpu, Cpus.Current());
  }
  EXPECT_EQ(Counts[0], Counts[1]);
}

TEST(ImageParity, EachBootOfTheImageStartsFromFreshModuleState) {
  // A second boot in the same process maps a fresh copy: the same trace as the first.
  Trace First = ServicesScenario("built-in", true);
  Trace Second = ServicesScenario("built-in", true);
  ExpectSame(First, Second, "second image boot");
}

TEST(ImageParity, StateAccessorsResolveInsideTheImage) {
  orvik::test::BootedPlatform Booted = orvik::test::BootPlatform("built-in", Mode(true));
  ASSERT_EQ(Booted.status, EFI_SUCCESS);
  auto Accessor = ORVIK_DRIVER_FUNCTION(*Booted, RasPrivateData);
  EXPECT_TRUE(Booted->Image()->Contains(reinterpret_cast<const void *>(Accessor)));
  EXPECT_NE(Accessor, &RasPrivateData);
  RAS_PRIVATE_DATA *Private = Accessor();
  ASSERT_NE(Private, nullptr);
  EXPECT_EQ(Private->Signature, RAS_PRIVATE_SIGNATURE);
  EXPECT_EQ(Private->Interface, Booted.table);
  EXPECT_EQ(RasPrivateData(), nullptr) << "the linked driver was not booted";
}

TEST(ImageParity, AMapOfAnotherLinkIsNotTrusted) {
  // The image with a map whose time stamp is not the image's: the image boots, but its
  // variables cannot be found rather than being read at another link's addresses.
  std::filesystem::path Dir = std::filesystem::path(::testing::TempDir()) / "orvik-stale-map";
  std::filesystem::create_directories(Dir);
  std::filesystem::copy_file(ORVIK_EFI_IMAGE, Dir / "orvik-ras.efi", std::filesystem::copy_options::overwrite_existing);
  std::ifstream In(std::filesystem::path(ORVIK_EFI_IMAGE).replace_extension(".map"));
  std::stringstream Map;
  Map << In.rdbuf();
  std::string Text = std::regex_replace(Map.str(), std::regex("Timestamp is [0-9a-fA-F]+"), "Timestamp is 00000001");
  std::ofstream(Dir / "orvik-ras.map") << Text;

  EmulatorOptions Options;
  Options.imagePath = (Dir / "orvik-ras.efi").string();
  orvik::test::BootedPlatform Booted = orvik::test::BootPlatform("built-in", Options);
  ASSERT_EQ(Booted.status, EFI_SUCCESS);
  EXPECT_TRUE(Booted->Image()->Map().Empty());
  try {
    (void)ORVIK_DRIVER_FUNCTION(*Booted, MaintenancePassState);
    ADD_FAILURE() << "resolved through a stale map";
  } catch (const std::runtime_error &E) {
    EXPECT_NE(std::string(E.what()).find("no link map of this link"), std::string::npos) << E.what();
  }
}

}  // namespace
#endif
