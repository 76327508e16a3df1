/*
 * Checks the emulated UEFI variable store at two levels: through the runtime services of a
 * prepared Emulator, and directly on a VariableStore. The service tests share a fixture and look
 * at the status a caller gets as well as what the store holds afterwards. The order test pins the
 * sequence in which variables are walked, which also decides the bytes of the image. The image
 * tests write real files in the temporary directory, read them back into a second store, and look
 * at the disk in the middle of a save.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// gtest constructs the fixture anew for each test, so variables, quotas and injected faults do not
// leak from one test to the next. Prepare runs in the constructor, before a test asks for the
// runtime services.
class VariableServices : public ::testing::Test {
 protected:
  VariableServices() : emu(LoadDefaultPlatform()) { emu.Prepare(); }
  // Writes under kVendor through the service, so attribute checks, quota and injected faults all
  // apply. An empty vector would pass size 0, which deletes the variable instead of storing an
  // empty one.
  EFI_STATUS Set(const char16_t *name, std::vector<uint8_t> data, uint32_t attributes = kNvBsRt) {
    return emu.RuntimeServices()->SetVariable(name, &kVendor, attributes, data.size(), data.data());
  }
  Emulator emu;
};
}  // namespace

TEST_F(VariableServices, SizeProbeGivesBufferTooSmallAndTheSizeThenTheReadSucceeds) {
  ASSERT_EQ(Set(u"Var", {1, 2, 3, 4, 5}), EFI_SUCCESS);
  // With size 0 and no buffer the call can only report the length. It writes 5 into size, which
  // then both dimensions the buffer and serves as the capacity for the second call.
  UINTN size = 0;
  EXPECT_EQ(emu.RuntimeServices()->GetVariable(u"Var", &kVendor, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  std::vector<uint8_t> data(size);
  UINT32 attributes = 0;
  EXPECT_EQ(emu.RuntimeServices()->GetVariable(u"Var", &kVendor, &attributes, &size, data.data()), EFI_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(attributes, kNvBsRt);
  // One flipped bit in the GUID makes it another vendor. The name still matches, so NOT_FOUND
  // shows that name and GUID together form the key.
  EFI_GUID other = kVendor;
  other.Data1 ^= 1;
  EXPECT_EQ(emu.RuntimeServices()->GetVariable(u"Var", &other, nullptr, &size, data.data()), EFI_NOT_FOUND);
}

TEST_F(VariableServices, ChangedAttributesAreRefusedAndAZeroSizeDeletes) {
  ASSERT_EQ(Set(u"Var", {7}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Var", {8}, EFI_VARIABLE_BOOTSERVICE_ACCESS), EFI_INVALID_PARAMETER);  // other attributes
  EXPECT_EQ(Set(u"Bad", {8}, EFI_VARIABLE_RUNTIME_ACCESS), EFI_INVALID_PARAMETER);      // runtime without boot
  // Deleting takes the same attributes with size 0. The repeat below finds nothing left to delete
  // and must say so instead of succeeding.
  EXPECT_EQ(emu.RuntimeServices()->SetVariable(u"Var", &kVendor, kNvBsRt, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(emu.Variables().Find(u"Var", kVendor), nullptr);
  EXPECT_EQ(emu.RuntimeServices()->SetVariable(u"Var", &kVendor, kNvBsRt, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(emu.RuntimeServices()->SetVariable(u"", &kVendor, kNvBsRt, 1, "x"), EFI_INVALID_PARAMETER);
}

TEST_F(VariableServices, QuotaGivesOutOfResources) {
  // The limit is set relative to what Prepare already stored, leaving room for 10 more bytes. A
  // takes 6, so B's 5 would make 11 and is refused. Rewriting A with 10 bytes replaces the 6 and
  // fits exactly, which also shows that the name's length is not charged.
  emu.Variables().SetQuota(emu.Variables().UsedBytes() + 10);
  EXPECT_EQ(Set(u"A", std::vector<uint8_t>(6)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"B", std::vector<uint8_t>(5)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(emu.Variables().Find(u"B", kVendor), nullptr);
  EXPECT_EQ(Set(u"A", std::vector<uint8_t>(10)), EFI_SUCCESS);  // a rewrite counts only its new size
}

TEST_F(VariableServices, InjectedFaultsHitTheNamedCallsOnly) {
  // The last two arguments are how many calls to refuse and how many to let through first. Calls
  // on Chunk1 therefore go: 1 passes, 2 and 3 fail, 4 passes; the write to Chunk0 uses up none of
  // these.
  emu.Variables().InjectFault(VariableStore::Op::Set, u"Chunk1", EFI_DEVICE_ERROR, 2, 1);
  EXPECT_EQ(Set(u"Chunk1", {1}), EFI_SUCCESS);  // skipped one
  EXPECT_EQ(Set(u"Chunk0", {1}), EFI_SUCCESS);  // other name
  EXPECT_EQ(Set(u"Chunk1", {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Chunk1", {3}), EFI_DEVICE_ERROR);
  // Refused writes must leave the old value in place, so the data is still that of the first call.
  EXPECT_EQ(emu.Variables().Find(u"Chunk1", kVendor)->data, std::vector<uint8_t>{1});
  EXPECT_EQ(Set(u"Chunk1", {4}), EFI_SUCCESS);
  // Refused calls count too: one skipped, two refused and one after them make 4.
  EXPECT_EQ(emu.Variables().CallCount(VariableStore::Op::Set, u"Chunk1"), 4u);
}

// The walk (GetNextName, the file image) goes by name code unit by code unit, a name before the
// longer ones it starts, then by GUID.
TEST(VariableOrder, NamesByCodeUnitThenGuid) {
  // The two GUIDs differ in their last byte, 8 against 9, so a comparison that stops early would
  // treat them as equal.
  EFI_GUID low = kVendor, high = kVendor;
  high.Data4[7] = 9;
  // Listed in the expected order. ':' is 0x3A, just after the digits, so "MemoryConfig:" follows
  // "MemoryConfig1"; 'C' (0x43) comes before 'b' (0x62), so "Memoryb" follows them all. The last
  // two names need code units compared as unsigned 16-bit values.
  const std::vector<std::pair<std::u16string, EFI_GUID>> sorted = {{u"A", low},
                                                                   {u"A", high},
                                                                   {u"AB", low},
                                                                   {u"Memory", low},
                                                                   {u"MemoryConfig0", low},
                                                                   {u"MemoryConfig1", low},
                                                                   {u"MemoryConfig:", low},
                                                                   {u"Memoryb", low},
                                                                   {u"a", low},
                                                                   {u"\u00e9", low},
                                                                   {u"\uffff", low}};
  VariableStore store;
  // Inserted backwards, so a store that merely kept insertion order would fail.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) store.Put(it->first, it->second, kNvBsRt, {1});
  // Spells names as code unit numbers, "AB" as "65.66.", so that a failed comparison prints
  // readably for units with no plain character.
  auto text = [](const std::u16string &name, const EFI_GUID &guid) {
    std::string out;
    for (char16_t unit : name) out += std::to_string(unit) + ".";
    return out + " " + GuidToString(guid);
  };
  std::vector<std::string> walked, expected;
  for (const auto &[key, value] : store.All()) walked.push_back(text(key.first, key.second));
  for (const auto &[name, guid] : sorted) expected.push_back(text(name, guid));
  EXPECT_EQ(walked, expected);
  // Assign reaches the same content from a store that differs in every way it can.
  VariableStore other;
  // One variable with another value, one extra in the middle of the order and one extra past its
  // end; the remaining names are missing altogether. Assign has to overwrite, remove and add.
  other.Put(u"A", low, kNvBsRt, {2, 3});
  other.Put(u"Gone", low, kNvBsRt, {4});
  other.Put(u"\uffff\uffff", low, kNvBsRt, {5});
  other.Assign(store.All());
  EXPECT_EQ(other.Image(), store.Image());
}

TEST(VariableImage, RoundTripsAndReplacesAtomically) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("orvik-nvram-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "nvram.bin").string();
  VariableStore store;
  store.Put(u"MemoryConfig0", kVendor, kNvBsRt, {1, 2, 3});
  // Put stores a variable without data, whereas SetVariable with size 0 deletes. The image must
  // carry such an entry too.
  store.Put(u"Empty", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {});
  store.SaveFile(path);
  VariableStore loaded;
  loaded.LoadFile(path);
  EXPECT_EQ(loaded.All().size(), 2u);
  EXPECT_EQ(loaded.Find(u"MemoryConfig0", kVendor)->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(loaded.Find(u"Empty", kVendor)->attributes, uint32_t(EFI_VARIABLE_BOOTSERVICE_ACCESS));

  // While the new image is being written, the file on disk is still the whole old one.
  static std::string sPath;
  // The hook below captures nothing, so it reports through function statics. They are assigned
  // anew here because statics keep their values if the test is repeated in one process.
  static bool sOldIntact;
  sPath = path;
  sOldIntact = false;
  // Runs when the temporary file exists but has not yet replaced the real one. Loading the real
  // path at this point must still give the image without MemoryConfig1. If the hook were not
  // called, sOldIntact would stay false and the test would fail.
  loaded.SetBeforeRenameHook([](const std::string &temp) {
    VariableStore before;
    before.LoadFile(sPath);
    sOldIntact = before.Find(u"MemoryConfig1", kVendor) == nullptr && std::filesystem::exists(temp);
  });
  // From here on a successful Set also writes the file, which is why the new variable can be read
  // from disk without another SaveFile.
  loaded.AttachFile(std::make_shared<NvramFile>(path, VariableStore().Image(), true));
  const uint8_t nine = 9;
  ASSERT_EQ(loaded.Set(u"MemoryConfig1", &kVendor, kNvBsRt, 1, &nine), EFI_SUCCESS);
  EXPECT_TRUE(sOldIntact);
  VariableStore after;
  after.LoadFile(path);
  EXPECT_NE(after.Find(u"MemoryConfig1", kVendor), nullptr);
  // No temporary file may stay behind after the rename.
  for (const auto &entry : std::filesystem::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "nvram.bin");

  // Cuts the file down to nine bytes. The load has to fail before it touches the store, which
  // keeps MemoryConfig0, Empty and MemoryConfig1.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "ORVKNV01\x05";
  EXPECT_THROW(after.LoadFile(path), std::runtime_error);
  EXPECT_EQ(after.All().size(), 3u);  // a bad image leaves the store as it was
  std::filesystem::remove_all(dir);
}

TEST(VariableImage, EmulatorSavesASetVariableToItsFile) {
  auto path = (std::filesystem::temp_directory_path() / ("orvik-nv-" + std::to_string(::getpid()) + ".bin")).string();
  std::filesystem::remove(path);
  {
    // The emulator lives in an inner block, so it is gone before the file is read back.
    EmulatorOptions options;
    options.nvramPath = path;
    Emulator emu(LoadDefaultPlatform(), options);
    emu.Prepare();
    uint8_t byte = 5;
    ASSERT_EQ(emu.RuntimeServices()->SetVariable(u"Kept", &kVendor, kNvBsRt, 1, &byte), EFI_SUCCESS);
  }
  VariableStore image;
  image.LoadFile(path);
  EXPECT_NE(image.Find(u"Kept", kVendor), nullptr);
  // This test did not set OrvikSetup itself; finding it shows that the save covers the whole store
  // and not just the variable that changed.
  EXPECT_NE(
      image.Find(u"OrvikSetup", EFI_GUID{0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}),
      nullptr);
  std::filesystem::remove(path);
}
