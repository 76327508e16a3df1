/*
 * Builds raw HOB lists byte by byte and runs the GUID search and the host-info capture over them.
 * The search gets an explicit end pointer, while the capture gets just the start and so relies on
 * the end-of-list HOB. Malformed lists place the wanted HOB after or inside the damage, so a null
 * result shows that the search stopped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/base/Guids.h"
#include "driver/platform/HobList.h"
#include "driver/topology/HostInfo.h"

namespace {

constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a raw HOB list the way memory initialisation lays one out.
class HobBytes {
 public:
  HobBytes &Guid(const EFI_GUID &name, size_t dataSize, uint8_t fill = 0) {
    return Raw(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(24 + dataSize), &name, fill);
  }
  // Appends one HOB: type at offset 0, length at 2, four zero bytes at 4, then the GUID at 8 if
  // the length covers it. At least 8 bytes are added even for a smaller length, so the header fits
  // while the length field keeps the bad value. Appending may move the buffer, so take data() and
  // end() after the last call.
  HobBytes &Raw(uint16_t type, uint16_t length, const EFI_GUID *name = nullptr, uint8_t fill = 0) {
    size_t at = bytes_.size();
    bytes_.resize(at + std::max<size_t>(length, 8), fill);
    std::memcpy(&bytes_[at], &type, 2);
    std::memcpy(&bytes_[at + 2], &length, 2);
    std::memset(&bytes_[at + 4], 0, 4);
    if (name != nullptr && length >= 24) std::memcpy(&bytes_[at + 8], name, 16);
    return *this;
  }
  HobBytes &End() { return Raw(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  const uint8_t *data() const { return bytes_.data(); }
  const uint8_t *end() const { return bytes_.data() + bytes_.size(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

const void *Find(const HobBytes &list) { return GetFirstGuidHob(&gRasHostInfoHobGuid, list.data(), list.end()); }

TEST(HobWalk, EndOfListFirstFindsNothing) {
  HobBytes list;
  list.End().Guid(gRasHostInfoHobGuid, 16);
  EXPECT_EQ(Find(list), nullptr);
}

TEST(HobWalk, OtherGuidIsSkippedBeforeTheWantedOne) {
  HobBytes list;
  list.Raw(0x0003, 48).Guid(kOtherGuid, 40).Guid(gRasHostInfoHobGuid, 16).End();
  const auto *hob = static_cast<const EFI_HOB_GUID_TYPE *>(Find(list));
  ASSERT_NE(hob, nullptr);
  // The first HOB takes 48 bytes and the second 24 + 40 = 64, so the match starts at 112.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(hob) - list.data(), 48 + 64);
}

TEST(HobWalk, MalformedHobsEndTheSearch) {
  struct Case {
    const char *what;
    HobBytes list;
  };
  Case cases[] = {
      {"zero length would never advance", {}},
      {"length below the generic header", {}},
      {"GUID HOB shorter than its head", {}},
      {"HOB running past the list", {}},
  };
  cases[0].list.Raw(0x0003, 0).Guid(gRasHostInfoHobGuid, 16).End();
  cases[1].list.Raw(0x0003, 7).Guid(gRasHostInfoHobGuid, 16).End();
  cases[2].list.Raw(EFI_HOB_TYPE_GUID_EXTENSION, 20).Guid(gRasHostInfoHobGuid, 16).End();
  cases[3].list.Raw(0x0003, 8);
  cases[3].list.Raw(EFI_HOB_TYPE_GUID_EXTENSION, 24, &gRasHostInfoHobGuid);
  for (const auto &c : cases) {
    const uint8_t *end = c.list.end();
    // This list is 8 + 24 = 32 bytes; cutting the end to 31 makes the matching HOB overrun by one
    // byte. The case is picked by its text, so both strings must change together.
    if (std::string(c.what) == "HOB running past the list") end -= 1;
    EXPECT_EQ(GetFirstGuidHob(&gRasHostInfoHobGuid, c.list.data(), end), nullptr) << c.what;
  }
}

TEST(HobWalk, SnapshotCaptureRefusesAShortHob) {
  RAS_HOST_INFO block{};
  block.Node[0].Enabled = 0x5A;
  HobBytes shortList;
  // One byte too few is the closest size that must still be refused.
  shortList.Guid(gRasHostInfoHobGuid, sizeof(RAS_HOST_INFO) - 1, 0x77).End();
  EXPECT_EQ(CaptureHostInfo(&block, shortList.data()), EFI_NOT_FOUND);
  EXPECT_EQ(block.Node[0].Enabled, 0x5A) << "a refused HOB copies nothing";

  HobBytes fullList;
  fullList.Guid(gRasHostInfoHobGuid, sizeof(RAS_HOST_INFO), 0x77).End();
  // Keeps the snapshot in use before, so that it can be put back before the local block goes away.
  RAS_HOST_INFO *saved = UseHostInfo(nullptr);
  EXPECT_EQ(CaptureHostInfo(&block, fullList.data()), EFI_SUCCESS);
  EXPECT_EQ(block.Node[0].Enabled, 0x77);
  EXPECT_EQ(GetNodeInfo(0), &block.Node[0]) << "the captured block is the driver's snapshot";
  UseHostInfo(saved);
}

}  // namespace
