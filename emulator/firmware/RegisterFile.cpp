/*
 * Keeps 32-bit register values in a hash table with linear probing and passes driver accesses
 * through hooks. Read and Write get their slot from Touch, which inserts a missing key and may
 * grow the table, and their hook from HookOf, which caches the choice in the slot until the hook
 * list changes. Writes and pokes end in Store, which also feeds the checkpoint journal. A slot
 * reference dies when the table grows, so the slot is looked up again after a hook has run.
 */
#include "emulator/firmware/RegisterFile.h"

#include <algorithm>

namespace orvik::emu {

namespace {
// Product bits from 32 up can be influenced by the whole CSR address, while the low ones depend on
// its low bits alone. The mask works as a modulo because the table size is a power of two.
size_t SlotIndex(uint64_t packed, size_t mask) { return size_t((packed * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
}  // namespace

const RegisterFile::Slot *RegisterFile::Find(const CsrKey &key) const {
  const uint64_t packed = Pack(key);
  const size_t mask = slots_.size() - 1;
  // The probe ends because Touch leaves at least half of the slots empty; in a full table a
  // missing key would loop forever.
  for (size_t i = SlotIndex(packed, mask);; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (s.packed == packed) return &s;
    // Slots are not emptied again once used, so the first empty one proves the key absent.
    if (s.packed == 0) return nullptr;
  }
}

RegisterFile::Slot &RegisterFile::Touch(const CsrKey &key) {
  const uint64_t packed = Pack(key);
  size_t mask = slots_.size() - 1;
  for (size_t i = SlotIndex(packed, mask);; i = (i + 1) & mask) {
    Slot &s = slots_[i];
    if (s.packed == packed) return s;
    if (s.packed != 0) continue;
    // Kept at most half full so probes stay short.
    if (2 * (used_ + 1) > slots_.size()) {
      // Growing changes the mask and so the key's place, which is why the probe starts over. With
      // 256 slots the 129th key triggers it, as 2 * 129 exceeds 256.
      Grow();
      return Touch(key);
    }
    s.packed = packed;
    used_++;
    return s;
  }
}

void RegisterFile::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  // After the swap slots_ is the empty table of double size and old holds the entries to be placed
  // again.
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot &s : old) {
    if (s.packed == 0) continue;
    size_t i = SlotIndex(s.packed, mask);
    while (slots_[i].packed != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

int RegisterFile::HookOf(Slot &s, bool forWrite) {
  // A new slot has epoch 0 while hookEpoch_ starts at 1, so its first use scans too.
  if (s.hookEpoch != hookEpoch_) {
    CsrKey key = Unpack(s.packed);
    s.readHook = ScanHooks(key, false);
    s.writeHook = ScanHooks(key, true);
    s.hookEpoch = hookEpoch_;
  }
  return forWrite ? s.writeHook : s.readHook;
}

int RegisterFile::ScanHooks(const CsrKey &key, bool forWrite) const {
  int predicateHit = kNoHook;
  // Runs from newest to oldest. An exact hook returns at once; the newest matching predicate is
  // only remembered, as an older exact hook still beats it.
  for (size_t n = hooks_.size(); n-- > 0;) {
    const Hook &h = hooks_[n];
    if (forWrite ? !h.write : !h.read) continue;
    if (h.exact) {
      if (h.key == key) return int(n);
    } else if (predicateHit == kNoHook && h.match(key)) {
      predicateHit = int(n);
    }
  }
  return predicateHit;
}

uint32_t RegisterFile::Read(const CsrKey &key) {
  Slot &slot = Touch(key);
  uint32_t value = slot.value;
  int hook = HookOf(slot, false);
  if (hook == kNoHook) {
    slot.reads++;
  } else {
    // Copy the hook: it may add hooks or touch registers, moving both tables.
    value = ReadHook(hooks_[size_t(hook)].read)(key, value);
    Touch(key).reads++;
  }
  totalReads_++;
  if (logEnabled_) log_.push_back(Access{AccessKind::Read, key, value});
  return value;
}

void RegisterFile::Write(const CsrKey &key, uint32_t value) {
  totalWrites_++;
  // Logs the value as written, not what a hook turns it into, and does so before the hook runs, so
  // accesses made by the hook follow in the log.
  if (logEnabled_) log_.push_back(Access{AccessKind::Write, key, value});
  Slot &slot = Touch(key);
  slot.writes++;
  uint32_t stored = value;
  int hook = HookOf(slot, true);
  if (hook != kNoHook) stored = WriteHook(hooks_[size_t(hook)].write)(key, slot.value, value);
  Store(key, stored);
}

void RegisterFile::Store(const CsrKey &key, uint32_t value) {
  Slot &s = Touch(key);
  if (checkpointed_) journal_.push_back(Replaced{key, s.stored, s.value});
  s.value = value;
  s.stored = true;
}

void RegisterFile::Checkpoint() {
  checkpointed_ = true;
  journal_.clear();
}

void RegisterFile::RestoreCheckpoint() {
  // Newest first, so the oldest record of a key is applied last: for 0, then 5, then 7 the journal
  // holds 0 and 5, and undoing sets 5 and then 0. The slot is set directly because Store would
  // append to the journal being walked.
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    Slot &s = Touch(it->key);
    s.value = it->value;
    s.stored = it->stored;
  }
  journal_.clear();
}

uint32_t RegisterFile::Peek(const CsrKey &key) const {
  const Slot *s = Find(key);
  return s == nullptr ? 0 : s->value;
}

void RegisterFile::Poke(const CsrKey &key, uint32_t value) { Store(key, value); }

std::map<CsrKey, uint32_t> RegisterFile::Values() const {
  std::map<CsrKey, uint32_t> values;
  for (const Slot &s : slots_) {
    if (s.packed != 0 && s.stored) values.emplace(Unpack(s.packed), s.value);
  }
  return values;
}

int RegisterFile::Add(Hook h) {
  HooksChanged();
  h.id = nextId_++;
  hooks_.push_back(std::move(h));
  return hooks_.back().id;
}

int RegisterFile::OnRead(const CsrKey &key, ReadHook fn) {
  return Add(Hook{0, true, key, nullptr, std::move(fn), nullptr});
}
int RegisterFile::OnWrite(const CsrKey &key, WriteHook fn) {
  return Add(Hook{0, true, key, nullptr, nullptr, std::move(fn)});
}
int RegisterFile::OnReadMatching(Predicate match, ReadHook fn) {
  return Add(Hook{0, false, CsrKey{}, std::move(match), std::move(fn), nullptr});
}
int RegisterFile::OnWriteMatching(Predicate match, WriteHook fn) {
  return Add(Hook{0, false, CsrKey{}, std::move(match), nullptr, std::move(fn)});
}

void RegisterFile::RemoveHook(int id) {
  // Erasing shifts the indices of later hooks, so the indices cached in slots must be dropped even
  // where they belong to other hooks.
  HooksChanged();
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](const Hook &h) { return h.id == id; }), hooks_.end());
}

int RegisterFile::MakeWriteOneToClear(const CsrKey &key, uint32_t mask) {
  return OnWrite(key, [mask](const CsrKey &, uint32_t old, uint32_t written) {
    // With mask 0x0F, old 0x3F and written 0x21, the masked part keeps 0x0E and the rest takes
    // 0x20, giving 0x2E.
    return ((old & ~written) & mask) | (written & ~mask);
  });
}

uint64_t RegisterFile::Reads(const CsrKey &key) const {
  const Slot *s = Find(key);
  return s == nullptr ? 0 : s->reads;
}

uint64_t RegisterFile::Writes(const CsrKey &key) const {
  const Slot *s = Find(key);
  return s == nullptr ? 0 : s->writes;
}

uint64_t RegisterFile::WritesToCsr(uint32_t csr) const {
  uint64_t n = 0;
  // The low 32 bits of a packed key are the CSR address, so the cast drops node and channel.
  for (const Slot &s : slots_) n += s.packed != 0 && uint32_t(s.packed) == csr ? s.writes : 0;
  return n;
}

uint64_t RegisterFile::ReadsOfCsr(uint32_t csr) const {
  uint64_t n = 0;
  for (const Slot &s : slots_) n += s.packed != 0 && uint32_t(s.packed) == csr ? s.reads : 0;
  return n;
}

void RegisterFile::ClearLog() {
  log_.clear();
  for (Slot &s : slots_) s.reads = s.writes = 0;
  totalReads_ = 0;
  totalWrites_ = 0;
}

}  // namespace orvik::emu
