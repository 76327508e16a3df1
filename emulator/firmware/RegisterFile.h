// The register file behind the CSR-access service, keyed as the service is called:
// (node, channel, full 32-bit CSR address). Byte-wide registers are separate keys at
// consecutive offsets. A register never written reads 0. Hardware behaviour attaches as read
// and write hooks, on one key or on a predicate over keys.
// Every key lives in one slot of a flat open-addressed table that holds its value, its
// counters and the hooks that apply to it, so a read is one probe: the translation stream
// reads sixteen registers per address, a million addresses a second.
#pragma once
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace orvik::emu {

struct CsrKey {
  uint8_t node;
  uint8_t channel;  // 0xFF: the node or socket as a whole
  uint32_t csr;
  auto operator<=>(const CsrKey &) const = default;
};

class RegisterFile {
 public:
  // Gets the stored value, returns what the reader sees.
  using ReadHook = std::function<uint32_t(const CsrKey &key, uint32_t stored)>;
  // Gets the stored value and the value written, returns what is stored (write-one-to-clear:
  // return Old & ~Written). Side effects (counters, events) go here too.
  using WriteHook = std::function<uint32_t(const CsrKey &key, uint32_t old, uint32_t written)>;
  using Predicate = std::function<bool(const CsrKey &key)>;

  enum class AccessKind { Read, Write };
  struct Access {
    AccessKind kind;
    CsrKey key;
    uint32_t value;  // value seen by the reader, or value written
  };

  // Accesses as the driver makes them: through the hooks, counted and logged.
  uint32_t Read(const CsrKey &key);
  void Write(const CsrKey &key, uint32_t value);

  // Direct access for models and tests: no hooks, not counted, not logged.
  uint32_t Peek(const CsrKey &key) const;
  void Poke(const CsrKey &key, uint32_t value);
  // Every stored register (zero values included when written), in key order.
  std::map<CsrKey, uint32_t> Values() const;

  // Hooks. A hook on the exact key wins over predicate hooks; among several of a kind the one
  // added last wins. The returned id removes the hook.
  int OnRead(const CsrKey &key, ReadHook hook);
  int OnWrite(const CsrKey &key, WriteHook hook);
  int OnReadMatching(Predicate match, ReadHook hook);
  int OnWriteMatching(Predicate match, WriteHook hook);
  void RemoveHook(int id);
  // Write-one-to-clear on Key for the bits of Mask (other bits are written as given).
  int MakeWriteOneToClear(const CsrKey &key, uint32_t mask = 0xFFFFFFFFu);

  // Counters and log.
  uint64_t Reads(const CsrKey &key) const;
  uint64_t Writes(const CsrKey &key) const;
  uint64_t TotalReads() const { return totalReads_; }
  uint64_t TotalWrites() const { return totalWrites_; }
  // Accesses whose CSR address is Csr, any node or channel.
  uint64_t WritesToCsr(uint32_t csr) const;
  uint64_t ReadsOfCsr(uint32_t csr) const;
  const std::vector<Access> &Log() const { return log_; }
  void ClearLog();  // clears the log and every counter
  // Long runs (benchmarks) may turn the access log off; counters keep counting.
  void SetLogEnabled(bool enabled) { logEnabled_ = enabled; }

  // A restore point: from Checkpoint() on, every change of a stored value (driver write or
  // Poke) keeps what it replaced, so RestoreCheckpoint() puts each register back as it was
  // (a register first stored after the checkpoint is unlisted again). The log and the counters
  // are left as they are (ClearLog clears them). The checkpoint stays set for the next round.
  // Costs one record per change.
  void Checkpoint();
  void RestoreCheckpoint();

 private:
  struct Hook {
    int id;
    bool exact;
    CsrKey key;
    Predicate match;
    ReadHook read;
    WriteHook write;
  };
  static constexpr int kNoHook = -1;
  // One register: its value, counters and the hooks found for it at hookEpoch (indices into
  // hooks_, so a copied register file keeps working).
  struct Slot {
    uint64_t packed = 0;  // 0: empty
    uint32_t value = 0;
    bool stored = false;  // written or poked (a register only read is not listed by Values)
    uint32_t hookEpoch = 0;
    int readHook = kNoHook;
    int writeHook = kNoHook;
    uint64_t reads = 0;
    uint64_t writes = 0;
  };
  static uint64_t Pack(const CsrKey &key) {
    return (1ull << 63) | (uint64_t(key.node) << 40) | (uint64_t(key.channel) << 32) | key.csr;
  }
  static CsrKey Unpack(uint64_t packed) {
    return CsrKey{uint8_t(packed >> 40), uint8_t(packed >> 32), uint32_t(packed)};
  }
  // The slot of Key, or null when the key was never touched.
  const Slot *Find(const CsrKey &key) const;
  // The slot of Key, made when missing; valid until the next insertion.
  Slot &Touch(const CsrKey &key);
  void Grow();
  // The hook that applies to Slot, rescanned when the hooks changed since it was last asked.
  int HookOf(Slot &s, bool forWrite);
  int ScanHooks(const CsrKey &key, bool forWrite) const;
  int Add(Hook h);
  void HooksChanged() { hookEpoch_++; }
  // Stores Value in Key's slot, keeping what it replaced while a checkpoint is set.
  void Store(const CsrKey &key, uint32_t value);

  struct Replaced {
    CsrKey key;
    bool stored;
    uint32_t value;
  };
  bool checkpointed_ = false;
  std::vector<Replaced> journal_;  // changes since the checkpoint, oldest first

  std::vector<Slot> slots_ = std::vector<Slot>(256);  // a power of two
  size_t used_ = 0;
  std::vector<Hook> hooks_;
  uint32_t hookEpoch_ = 1;
  std::vector<Access> log_;
  uint64_t totalReads_ = 0;
  uint64_t totalWrites_ = 0;
  int nextId_ = 1;
  bool logEnabled_ = true;
};

}  // namespace orvik::emu
