/*
 * Checks how the booted driver's table entries, fetched by slot number, reach the emulated CSR
 * registers. A test seeds registers with Poke, calls an entry, then uses Peek or the access log to
 * see which node was touched. The top byte of a CSR address is its box, and the box decides
 * whether the first argument means a node or a socket.
 */
#include <gtest/gtest.h>

#include "tests/support/BootedPlatform.h"

using namespace orvik;

namespace {

emu::CsrKey Key(uint8_t node, uint8_t channel, uint32_t csr) { return emu::CsrKey{node, channel, csr}; }

TEST(CsrRouting, NodeBoxesGoByNodeOtherBoxesBySocket) {
  auto booted = test::BootPlatform("four-socket-split");
  ASSERT_NE(booted.table, nullptr);
  auto read = booted.Slot<RAS_READ_CSR>(22);
  auto write = booted.Slot<RAS_WRITE_CSR>(23);
  auto &regs = booted->Registers();
  regs.Poke(Key(3, 255, 0x0B0140A0), 0x1111);
  regs.Poke(Key(6, 0, 0x0A034090), 0x2222);
  EXPECT_EQ(read(3, 0xFF, 0x0B0140A0), 0x1111u) << "box 0x0B: target 3 is node 3";
  EXPECT_EQ(read(3, 0, 0x0A034090), 0x2222u) << "box 0x0A: target 3 is socket 3, node 6";
  EXPECT_EQ(write(1, 2, 0x0C0FF104, 0x55), EFI_SUCCESS);
  EXPECT_EQ(regs.Peek(Key(1, 2, 0x0C0FF104)), 0x55u);
  // Same first argument as the box 0x0C write above, but here it is a socket, and socket 1 starts
  // at node 1 * 2 = 2.
  EXPECT_EQ(write(1, 2, 0x080FF064, 0x66), EFI_SUCCESS);
  EXPECT_EQ(regs.Peek(Key(2, 2, 0x080FF064)), 0x66u) << "box 0x08 of socket 1 lands on node 2";
}

TEST(CsrRouting, SocketPairOverrideAndRestoreAlternate) {
  auto booted = test::BootPlatform("four-socket-split");
  ASSERT_NE(booted.table, nullptr);
  auto override = booted.Slot<RAS_NODE_SERVICE>(46);
  auto restore = booted.Slot<RAS_NODE_SERVICE>(47);
  auto &regs = booted->Registers();
  regs.Poke(Key(2, 0, 0x01004040), 0xA0);
  regs.Poke(Key(2, 0, 0x01004044), 0xA4);
  // The totals below must count just what the service calls do, so the log is emptied after the
  // setup.
  regs.ClearLog();

  EXPECT_EQ(restore(1), EFI_SUCCESS);
  EXPECT_EQ(regs.TotalReads() + regs.TotalWrites(), 0u) << "restore without override";
  EXPECT_EQ(override(1), EFI_SUCCESS);
  EXPECT_EQ(regs.Peek(Key(2, 0, 0x01004040)), 0x33333330u);
  EXPECT_EQ(regs.Peek(Key(2, 0, 0x01004044)), 0x00333333u);
  regs.ClearLog();
  // Socket 1 still holds the override, so this call reports success without doing anything.
  EXPECT_EQ(override(2), EFI_SUCCESS);
  EXPECT_EQ(regs.TotalReads() + regs.TotalWrites(), 0u) << "second override for another socket";
  EXPECT_EQ(override(4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(restore(4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(regs.TotalReads() + regs.TotalWrites(), 0u) << "socket above 3 touches nothing";
  EXPECT_EQ(restore(1), EFI_SUCCESS);
  EXPECT_EQ(regs.Peek(Key(2, 0, 0x01004040)), 0xA0u);
  EXPECT_EQ(regs.Peek(Key(2, 0, 0x01004044)), 0xA4u);
  regs.ClearLog();
  EXPECT_EQ(restore(1), EFI_SUCCESS);
  EXPECT_EQ(regs.TotalWrites(), 0u) << "the guard is clear again";
}

// The expected value comes from the same service, so this checks the forwarding and not the
// address itself.
TEST(CsrRouting, GetCsrAddressPassesTheServiceResultThrough) {
  auto booted = test::BootPlatform();
  ASSERT_NE(booted.table, nullptr);
  auto info = booted.Slot<RAS_GET_CSR_ADDRESS>(20);
  EXPECT_EQ(info(2, 1, 0x0C014134), booted->CsrAccess()->GetCsrInfo(2, 1, 0x0C014134, nullptr));
}

}  // namespace
