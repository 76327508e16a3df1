// The shared mailbox area that code outside SMM fills and reads: the area itself (the
// interface of gRasSharedAreaProtocolGuid), the request, the command block and the layout of
// the descriptor table. Packed little-endian records; every field the driver reads or writes
// has its offset asserted.
#pragma once
#include "../base/Base.h"

#define MAILBOX_MAX_ENTRIES 36  // entry indexes 0 to 35; the accumulators hold this many
#define MAILBOX_SAMPLE_NODES 8
#define MAILBOX_SAMPLE_CHANNELS 4

#pragma pack(push, 1)
// Entry i starts one byte before its node byte (at 46 + 7 i), so the 36 records tile the
// area from 46 to 297 without running into LastLocation.
typedef struct {
  UINT8 Reserved;
  UINT8 Node;
  UINT8 Reserved0;
  UINT8 Channel;  // socket channel
  UINT8 Reserved1;
  UINT16 DescriptorIndex;
} MAILBOX_ENTRY;

typedef struct {
  UINT64 Request;                         // address of the MAILBOX_REQUEST
  UINT16 EntryCount;                      // highest valid entry index
  UINT8 EntryState[MAILBOX_MAX_ENTRIES];  // kept by the set-state command
  MAILBOX_ENTRY Entry[MAILBOX_MAX_ENTRIES];
  UINT16 LastLocation;  // node | (channel << 4) of the last counter read
  UINT16 LastEntry;
  UINT64 CounterResult;
  UINT64 RateResult;
  UINT8 Reserved318[8];
  UINT64 ChannelSample[MAILBOX_SAMPLE_NODES][MAILBOX_SAMPLE_CHANNELS];
  UINT64 CommandBlock;     // address of the MAILBOX_COMMAND_BLOCK
  UINT64 DescriptorTable;  // address of the descriptor table
} RAS_SHARED_AREA;

typedef struct {
  UINT8 Command;
  UINT8 Status;  // bit 0 in progress, bits [2:1] the caller's, bits [7:3] result code
  UINT8 Reserved2;
  UINT8 Value;
  UINT16 EntryIndex;
} MAILBOX_REQUEST;

typedef struct {
  UINT8 Reserved0[4];
  UINT16 Signature;  // low byte 3; bit 15 asks for the completion notification
  UINT16 Flags;
  UINT32 Function;
  UINT32 Result;
  UINT32 Value;
  UINT16 EntryIndex;
  UINT8 Reserved22[2];
  UINT64 CounterValue;
  UINT64 RateValue;
} MAILBOX_COMMAND_BLOCK;
#pragma pack(pop)

static_assert(sizeof(MAILBOX_ENTRY) == 7, "mailbox entry stride");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, Request) == 0, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, EntryCount) == 8, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, EntryState) == 10, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, Entry) +
                      __builtin_offsetof(MAILBOX_ENTRY, Node) ==
                  47,
              "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, Entry) +
                      __builtin_offsetof(MAILBOX_ENTRY, Channel) ==
                  49,
              "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, Entry) +
                      __builtin_offsetof(MAILBOX_ENTRY, DescriptorIndex) ==
                  51,
              "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, LastLocation) == 298, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, LastEntry) == 300, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, CounterResult) == 302, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, RateResult) == 310, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, ChannelSample) == 326, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, CommandBlock) == 582, "shared area");
static_assert(__builtin_offsetof(RAS_SHARED_AREA, DescriptorTable) == 590, "shared area");
static_assert(sizeof(RAS_SHARED_AREA) == 598, "shared area");

static_assert(__builtin_offsetof(MAILBOX_REQUEST, Status) == 1, "request");
static_assert(__builtin_offsetof(MAILBOX_REQUEST, Value) == 3, "request");
static_assert(__builtin_offsetof(MAILBOX_REQUEST, EntryIndex) == 4, "request");
static_assert(sizeof(MAILBOX_REQUEST) == 6, "request");

static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, Signature) == 4, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, Flags) == 6, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, Function) == 8, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, Result) == 12, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, Value) == 16, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, EntryIndex) == 20, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, CounterValue) == 24, "command block");
static_assert(__builtin_offsetof(MAILBOX_COMMAND_BLOCK, RateValue) == 32, "command block");
static_assert(sizeof(MAILBOX_COMMAND_BLOCK) == 40, "command block");

// Descriptor table: descriptor d is 42 bytes at 44 + 42 d (byte 0 bit 0 valid, system address
// at bytes 8 to 15); the rate record of entry i is 56 bytes at 1560 + 56 i (u32 at byte 4).
#define MAILBOX_DESCRIPTOR_OFFSET 44u
#define MAILBOX_DESCRIPTOR_SIZE 42u
#define MAILBOX_DESCRIPTOR_VALID 0x01u
#define MAILBOX_DESCRIPTOR_ADDRESS 8u
#define MAILBOX_RATE_RECORD_OFFSET 1560u
#define MAILBOX_RATE_RECORD_SIZE 56u
#define MAILBOX_RATE_RECORD_VALUE 4u
#define MAILBOX_DESCRIPTOR_TABLE_SIZE \
  (MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * MAILBOX_MAX_ENTRIES)
static_assert(MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * MAILBOX_MAX_ENTRIES <=
                  MAILBOX_RATE_RECORD_OFFSET,
              "descriptors end before the rate records");

// Request commands.
#define MAILBOX_COMMAND_SET_STATE 0
#define MAILBOX_COMMAND_GET_STATE 1
#define MAILBOX_COMMAND_RATE 3
#define MAILBOX_COMMAND_COUNTER 4

// Request Status bits and result codes (bits [7:3]).
#define MAILBOX_STATUS_IN_PROGRESS 0x01u
#define MAILBOX_STATUS_CALLER_BITS 0x06u
#define MAILBOX_STATUS_CODE_SHIFT 3
#define MAILBOX_RESULT_NONE 0
#define MAILBOX_RESULT_UNRECOGNISED 1
#define MAILBOX_RESULT_TRANSLATION_FAILED 5
#define MAILBOX_RESULT_ENTRY_OUT_OF_RANGE 6
#define MAILBOX_RESULT_ENGINE_CHANNEL 16

// Command-block functions, results and flags.
#define MAILBOX_BLOCK_SIGNATURE 3
#define MAILBOX_BLOCK_NOTIFY 0x8000u
#define MAILBOX_BLOCK_FUNCTION_GET_STATE 1
#define MAILBOX_BLOCK_FUNCTION_SET_STATE 2
#define MAILBOX_BLOCK_FUNCTION_RATE 3
#define MAILBOX_BLOCK_FUNCTION_COUNTER 4
#define MAILBOX_BLOCK_RESULT_SUCCESS 0
#define MAILBOX_BLOCK_RESULT_BAD_SIGNATURE 1
#define MAILBOX_BLOCK_RESULT_BAD_FUNCTION 2
#define MAILBOX_BLOCK_RESULT_NO_RATE 6
#define MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL 16
#define MAILBOX_FLAG_HANDLED 0x0001u
#define MAILBOX_FLAG_NOTIFIED 0x0002u
#define MAILBOX_FLAG_ERROR 0x0004u

#define MAILBOX_ALL_ONES 0xFFFFFFFFFFFFFFFFULL

static inline UINT8 MailboxResultCode(UINT8 Status) {
  return (UINT8)(Status >> MAILBOX_STATUS_CODE_SHIFT);
}
static inline UINT8 MailboxWithResultCode(UINT8 Status, UINT8 Code) {
  return (UINT8)((Status & 0x07u) | (UINT8)(Code << MAILBOX_STATUS_CODE_SHIFT));
}

// ChannelSample entries sit at unaligned offsets; they are reached byte-wise.
static inline UINT8 *ChannelSampleBytes(RAS_SHARED_AREA *Area, UINT8 Node, UINT8 SocketChannel) {
  return (UINT8 *)Area + __builtin_offsetof(RAS_SHARED_AREA, ChannelSample) +
         ((UINTN)Node * MAILBOX_SAMPLE_CHANNELS + SocketChannel) * sizeof(UINT64);
}
static inline CONST UINT8 *ChannelSampleBytes(CONST RAS_SHARED_AREA *Area, UINT8 Node,
                                              UINT8 SocketChannel) {
  return ChannelSampleBytes((RAS_SHARED_AREA *)Area, Node, SocketChannel);
}
