#include "emulator/RegisterFile.h"

#include <algorithm>

namespace orvik::emu {

// The answer for a key only changes when hooks are added or removed (predicates look at the
// key alone), so it is kept until then: a read no longer scans every hook.
const RegisterFile::Hook *RegisterFile::FindHook(const CsrKey &Key, bool ForWrite) const {
  auto &cache = ForWrite ? writeHookCache_ : readHookCache_;
  auto cached = cache.find(Key);
  if (cached != cache.end()) return cached->second;
  const Hook *found = ScanHooks(Key, ForWrite);
  cache.emplace(Key, found);
  return found;
}

const RegisterFile::Hook *RegisterFile::ScanHooks(const CsrKey &Key, bool ForWrite) const {
  const Hook *predicateHit = nullptr;
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (ForWrite ? !it->write : !it->read) continue;
    if (it->exact) {
      if (it->key == Key) return &*it;
    } else if (predicateHit == nullptr && it->match(Key)) {
      predicateHit = &*it;
    }
  }
  return predicateHit;
}

uint32_t RegisterFile::Read(const CsrKey &Key) {
  uint32_t stored = Peek(Key);
  const Hook *hook = FindHook(Key, false);
  // Copy the hook: it may add hooks and move the vector.
  uint32_t value = hook ? ReadHook(hook->read)(Key, stored) : stored;
  reads_[Key]++;
  totalReads_++;
  if (logEnabled_) log_.push_back(Access{AccessKind::Read, Key, value});
  return value;
}

void RegisterFile::Write(const CsrKey &Key, uint32_t Value) {
  writes_[Key]++;
  totalWrites_++;
  if (logEnabled_) log_.push_back(Access{AccessKind::Write, Key, Value});
  uint32_t old = Peek(Key);
  const Hook *hook = FindHook(Key, true);
  uint32_t stored = hook ? WriteHook(hook->write)(Key, old, Value) : Value;
  Store(Key, stored);
}

void RegisterFile::Store(const CsrKey &Key, uint32_t Value) {
  if (!checkpointed_) {
    values_[Key] = Value;
    return;
  }
  auto [it, inserted] = values_.try_emplace(Key, Value);
  journal_.push_back(Replaced{Key, !inserted, inserted ? 0u : it->second});
  it->second = Value;
}

void RegisterFile::Checkpoint() {
  checkpointed_ = true;
  journal_.clear();
}

void RegisterFile::RestoreCheckpoint() {
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    if (it->existed) {
      values_[it->key] = it->value;
    } else {
      values_.erase(it->key);
    }
  }
  journal_.clear();
}

uint32_t RegisterFile::Peek(const CsrKey &Key) const {
  auto it = values_.find(Key);
  return it == values_.end() ? 0 : it->second;
}

void RegisterFile::Poke(const CsrKey &Key, uint32_t Value) { Store(Key, Value); }

int RegisterFile::Add(Hook H) {
  readHookCache_.clear();
  writeHookCache_.clear();
  H.id = nextId_++;
  hooks_.push_back(std::move(H));
  return hooks_.back().id;
}

int RegisterFile::OnRead(const CsrKey &Key, ReadHook Fn) { return Add(Hook{0, true, Key, nullptr, std::move(Fn), nullptr}); }
int RegisterFile::OnWrite(const CsrKey &Key, WriteHook Fn) { return Add(Hook{0, true, Key, nullptr, nullptr, std::move(Fn)}); }
int RegisterFile::OnReadMatching(Predicate Match, ReadHook Fn) {
  return Add(Hook{0, false, CsrKey{}, std::move(Match), std::move(Fn), nullptr});
}
int RegisterFile::OnWriteMatching(Predicate Match, WriteHook Fn) {
  return Add(Hook{0, false, CsrKey{}, std::move(Match), nullptr, std::move(Fn)});
}

void RegisterFile::RemoveHook(int Id) {
  readHookCache_.clear();
  writeHookCache_.clear();
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](const Hook &h) { return h.id == Id; }), hooks_.end());
}

int RegisterFile::MakeWriteOneToClear(const CsrKey &Key, uint32_t Mask) {
  return OnWrite(Key, [Mask](const CsrKey &, uint32_t Old, uint32_t Written) {
    return ((Old & ~Written) & Mask) | (Written & ~Mask);
  });
}

uint64_t RegisterFile::Reads(const CsrKey &Key) const {
  auto it = reads_.find(Key);
  return it == reads_.end() ? 0 : it->second;
}

uint64_t RegisterFile::Writes(const CsrKey &Key) const {
  auto it = writes_.find(Key);
  return it == writes_.end() ? 0 : it->second;
}

uint64_t RegisterFile::WritesToCsr(uint32_t Csr) const {
  uint64_t n = 0;
  for (auto &[key, count] : writes_) n += key.csr == Csr ? count : 0;
  return n;
}

uint64_t RegisterFile::ReadsOfCsr(uint32_t Csr) const {
  uint64_t n = 0;
  for (auto &[key, count] : reads_) n += key.csr == Csr ? count : 0;
  return n;
}

void RegisterFile::ClearLog() {
  log_.clear();
  reads_.clear();
  writes_.clear();
  totalReads_ = 0;
  totalWrites_ = 0;
}

}  // namespace orvik::emu
