/*
 * Measures how far each channel counter moves in a fixed window and stores the scaled result in
 * the shared area, where the rate command reads it. SampleChannelCounters flushes the caches,
 * clears the gate bits, waits for things to settle, zeroes the table, samples node by node and
 * sets the gate bits again. It relies on boot services for the delays.
 */
#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../platform/FirmwareServices.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/TopologyMap.h"
#include "ChannelSampling.h"
#include "SharedAreaAccess.h"

// Scales the movement between two readings: 1000 then 17340 is 16340 counts, which gives 1000.
UINT64 ScaleChannelSample(UINT32 First, UINT32 Second) {
  UINT64 Elapsed = Second > First ? (UINT64)(Second - First)
                                  : (UINT64)(0xFFFFFFFFu - First + Second);
  return Elapsed * 100 / 1634;
}

// Each processor in turn, each finished before the next starts; results are not needed.
static VOID FlushEveryProcessor(VOID) {
  BOOLEAN InSmram = FALSE;
  // Without this protocol InSmram stays FALSE and the boot-services path is taken.
  if (gSmmBase2 != nullptr) {
    gSmmBase2->InSmm(gSmmBase2, &InSmram);
  }
  if (InSmram && gSmst != nullptr) {
    for (UINTN Cpu = 0; Cpu < gSmst->NumberOfCpus; Cpu++) {
      gSmst->SmmStartupThisAp(FlushCpuCaches, Cpu, nullptr);
    }
  } else if (gBS != nullptr) {
    EFI_MP_SERVICES_PROTOCOL *Mp = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiMpServiceProtocolGuid, nullptr, (VOID **)&Mp)) &&
        Mp != nullptr) {
      UINTN Count = 0;
      UINTN Enabled = 0;
      Mp->GetNumberOfProcessors(Mp, &Count, &Enabled);
      for (UINTN Cpu = 0; Cpu < Count; Cpu++) {
        // The null wait event makes this call blocking, which keeps the flushes one after another.
        Mp->StartupThisAP(Mp, FlushCpuCaches, Cpu, nullptr, 0, nullptr, nullptr);
      }
    }
  }
  // The calls above start other processors, so the caller flushes its own caches here.
  FlushCpuCaches(nullptr);
}

static UINT32 ReadChannelCounter(UINT8 Node, UINT8 SocketChannel) {
  // The controller's parity selects the register row, the socket channel the column.
  UINT8 Controller = NodeToMcIndex(Node);
  return RasReadSampleCsr(NodeToSocket(Node), 0,
                          CHANNEL_COUNTER_CSR[Controller & 1][SocketChannel]);
}

static VOID SampleNode(RAS_SHARED_AREA *Area, UINT8 Node) {
  UINT32 First[RAS_CHANNELS_PER_NODE] = {};
  UINT8 SocketChannel[RAS_CHANNELS_PER_NODE];
  BOOLEAN Sampled[RAS_CHANNELS_PER_NODE];
  for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
    SocketChannel[Channel] = RAS_NONE;
    Sampled[Channel] = IsChannelSampled(Node, Channel, &SocketChannel[Channel]);
    if (Sampled[Channel]) {
      First[Channel] = ReadChannelCounter(Node, SocketChannel[Channel]);
    }
  }
  // One wait serves all channels of the node: first readings are taken before it, second ones
  // after, in the same channel order so that their windows stay similar.
  gBS->Stall(CHANNEL_SAMPLE_WINDOW_US);
  for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
    if (!Sampled[Channel]) {
      continue;
    }
    UINT32 Second = ReadChannelCounter(Node, SocketChannel[Channel]);
    // The slot is chosen by socket channel, not by the loop's node-local one, matching how
    // EntryRate looks it up.
    WriteUnaligned64(ChannelSampleBytes(Area, Node, SocketChannel[Channel]),
                     ScaleChannelSample(First[Channel], Second));
  }
}

VOID SampleChannelCounters(VOID) {
  UINT64 Address = 0;
  // The area is written directly, so its whole extent must lie outside SMRAM first.
  if (mSharedArea == nullptr || !IsCsrAccessBound() ||
      !LocateOutsideSmram((UINT64)(UINTN)mSharedArea, 0, sizeof(RAS_SHARED_AREA), &Address)) {
    return;
  }
  RAS_SHARED_AREA *Area = (RAS_SHARED_AREA *)(UINTN)Address;
  FlushEveryProcessor();
  SetChannelSampleGate(0);
  gBS->Stall(CHANNEL_SAMPLE_SETTLE_US);
  // Every entry starts at 0, so a channel that is not measured never keeps an old value.
  for (UINT8 Node = 0; Node < MAILBOX_SAMPLE_NODES; Node++) {
    for (UINT8 Channel = 0; Channel < MAILBOX_SAMPLE_CHANNELS; Channel++) {
      WriteUnaligned64(ChannelSampleBytes(Area, Node, Channel), 0);
    }
  }
  for (UINT8 Node = 0; Node < RAS_MAX_NODES; Node++) {
    if (IsNodePresent(Node)) {
      SampleNode(Area, Node);
    }
  }
  // Reached only after every node is done, as the gate covers all nodes at once.
  SetChannelSampleGate(1);
}
