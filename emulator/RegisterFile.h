// The register file behind the CSR-access service, keyed as the service is called:
// (node, channel, full 32-bit CSR address). Byte-wide registers are separate keys at
// consecutive offsets. A register never written reads 0. Hardware behaviour attaches as read
// and write hooks, on one key or on a predicate over keys.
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
  using ReadHook = std::function<uint32_t(const CsrKey &Key, uint32_t Stored)>;
  // Gets the stored value and the value written, returns what is stored (write-one-to-clear:
  // return Old & ~Written). Side effects (counters, events) go here too.
  using WriteHook = std::function<uint32_t(const CsrKey &Key, uint32_t Old, uint32_t Written)>;
  using Predicate = std::function<bool(const CsrKey &Key)>;

  enum class AccessKind { Read, Write };
  struct Access {
    AccessKind kind;
    CsrKey key;
    uint32_t value;  // value seen by the reader, or value written
  };

  // Accesses as the driver makes them: through the hooks, counted and logged.
  uint32_t Read(const CsrKey &Key);
  void Write(const CsrKey &Key, uint32_t Value);

  // Direct access for models and tests: no hooks, not counted, not logged.
  uint32_t Peek(const CsrKey &Key) const;
  void Poke(const CsrKey &Key, uint32_t Value);
  // Every stored register (zero values included when written), in key order.
  const std::map<CsrKey, uint32_t> &Values() const { return values_; }

  // Hooks. A hook on the exact key wins over predicate hooks; among several of a kind the one
  // added last wins. The returned id removes the hook.
  int OnRead(const CsrKey &Key, ReadHook Hook);
  int OnWrite(const CsrKey &Key, WriteHook Hook);
  int OnReadMatching(Predicate Match, ReadHook Hook);
  int OnWriteMatching(Predicate Match, WriteHook Hook);
  void RemoveHook(int Id);
  // Write-one-to-clear on Key for the bits of Mask (other bits are written as given).
  int MakeWriteOneToClear(const CsrKey &Key, uint32_t Mask = 0xFFFFFFFFu);

  // Counters and log.
  uint64_t Reads(const CsrKey &Key) const;
  uint64_t Writes(const CsrKey &Key) const;
  uint64_t TotalReads() const { return totalReads_; }
  uint64_t TotalWrites() const { return totalWrites_; }
  // Accesses whose CSR address is Csr, any node or channel.
  uint64_t WritesToCsr(uint32_t Csr) const;
  uint64_t ReadsOfCsr(uint32_t Csr) const;
  const std::vector<Access> &Log() const { return log_; }
  void ClearLog();  // clears the log and every counter
  // Long runs (benchmarks) may turn the access log off; counters keep counting.
  void SetLogEnabled(bool Enabled) { logEnabled_ = Enabled; }

  // A restore point: from Checkpoint() on, every change of a stored value (driver write or
  // Poke) keeps what it replaced, so RestoreCheckpoint() puts each register back as it was
  // (a register first stored after the checkpoint is removed again). The log and the counters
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
  const Hook *FindHook(const CsrKey &Key, bool ForWrite) const;
  const Hook *ScanHooks(const CsrKey &Key, bool ForWrite) const;
  int Add(Hook H);
  void Store(const CsrKey &Key, uint32_t Value);

  struct Replaced {
    CsrKey key;
    bool existed;
    uint32_t value;
  };
  bool checkpointed_ = false;
  std::vector<Replaced> journal_;  // changes since the checkpoint, oldest first

  std::map<CsrKey, uint32_t> values_;
  std::vector<Hook> hooks_;
  // FindHook's answers by key, dropped whenever hooks_ changes.
  mutable std::map<CsrKey, const Hook *> readHookCache_;
  mutable std::map<CsrKey, const Hook *> writeHookCache_;
  std::map<CsrKey, uint64_t> reads_;
  std::map<CsrKey, uint64_t> writes_;
  std::vector<Access> log_;
  uint64_t totalReads_ = 0;
  uint64_t totalWrites_ = 0;
  int nextId_ = 1;
  bool logEnabled_ = true;
};

}  // namespace orvik::emu
