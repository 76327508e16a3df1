#include "emulator/RegisterFile.h"

#include <algorithm>

namespace orvik::emu {

namespace {
size_t SlotIndex(uint64_t Packed, size_t Mask) { return size_t((Packed * 0x9E3779B97F4A7C15ull) >> 32) & Mask; }
}  // namespace

const RegisterFile::Slot *RegisterFile::Find(const CsrKey &Key) const {
  const uint64_t packed = Pack(Key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotIndex(packed, mask);; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (s.packed == packed) return &s;
    if (s.packed == 0) return nullptr;
  }
}

RegisterFile::Slot &RegisterFile::Touch(const CsrKey &Key) {
  const uint64_t packed = Pack(Key);
  size_t mask = slots_.size() - 1;
  for (size_t i = SlotIndex(packed, mask);; i = (i + 1) & mask) {
    Slot &s = slots_[i];
    if (s.packed == packed) return s;
    if (s.packed != 0) continue;
    // Kept at most half full so probes stay short.
    if (2 * (used_ + 1) > slots_.size()) {
      Grow();
      return Touch(Key);
    }
    s.packed = packed;
    used_++;
    return s;
  }
}

void RegisterFile::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot &s : old) {
    if (s.packed == 0) continue;
    size_t i = SlotIndex(s.packed, mask);
    while (slots_[i].packed != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

int RegisterFile::HookOf(Slot &S, bool ForWrite) {
  if (S.hookEpoch != hookEpoch_) {
    CsrKey key = Unpack(S.packed);
    S.readHook = ScanHooks(key, false);
    S.writeHook = ScanHooks(key, true);
    S.hookEpoch = hookEpoch_;
  }
  return ForWrite ? S.writeHook : S.readHook;
}

int RegisterFile::ScanHooks(const CsrKey &Key, bool ForWrite) const {
  int predicateHit = kNoHook;
  for (size_t n = hooks_.size(); n-- > 0;) {
    const Hook &h = hooks_[n];
    if (ForWrite ? !h.write : !h.read) continue;
    if (h.exact) {
      if (h.key == Key) return int(n);
    } else if (predicateHit == kNoHook && h.match(Key)) {
      predicateHit = int(n);
    }
  }
  return predicateHit;
}

uint32_t RegisterFile::Read(const CsrKey &Key) {
  Slot &slot = Touch(Key);
  uint32_t value = slot.value;
  int hook = HookOf(slot, false);
  if (hook == kNoHook) {
    slot.reads++;
  } else {
    // Copy the hook: it may add hooks or touch registers, moving both tables.
    value = ReadHook(hooks_[size_t(hook)].read)(Key, value);
    Touch(Key).reads++;
  }
  totalReads_++;
  if (logEnabled_) log_.push_back(Access{AccessKind::Read, Key, value});
  return value;
}

void RegisterFile::Write(const CsrKey &Key, uint32_t Value) {
  totalWrites_++;
  if (logEnabled_) log_.push_back(Access{AccessKind::Write, Key, Value});
  Slot &slot = Touch(Key);
  slot.writes++;
  uint32_t stored = Value;
  int hook = HookOf(slot, true);
  if (hook != kNoHook) stored = WriteHook(hooks_[size_t(hook)].write)(Key, slot.value, Value);
  Slot &after = Touch(Key);
  after.value = stored;
  after.stored = true;
}

uint32_t RegisterFile::Peek(const CsrKey &Key) const {
  const Slot *s = Find(Key);
  return s == nullptr ? 0 : s->value;
}

void RegisterFile::Poke(const CsrKey &Key, uint32_t Value) {
  Slot &s = Touch(Key);
  s.value = Value;
  s.stored = true;
}

std::map<CsrKey, uint32_t> RegisterFile::Values() const {
  std::map<CsrKey, uint32_t> values;
  for (const Slot &s : slots_) {
    if (s.packed != 0 && s.stored) values.emplace(Unpack(s.packed), s.value);
  }
  return values;
}

int RegisterFile::Add(Hook H) {
  HooksChanged();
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
  HooksChanged();
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](const Hook &h) { return h.id == Id; }), hooks_.end());
}

int RegisterFile::MakeWriteOneToClear(const CsrKey &Key, uint32_t Mask) {
  return OnWrite(Key, [Mask](const CsrKey &, uint32_t Old, uint32_t Written) {
    return ((Old & ~Written) & Mask) | (Written & ~Mask);
  });
}

uint64_t RegisterFile::Reads(const CsrKey &Key) const {
  const Slot *s = Find(Key);
  return s == nullptr ? 0 : s->reads;
}

uint64_t RegisterFile::Writes(const CsrKey &Key) const {
  const Slot *s = Find(Key);
  return s == nullptr ? 0 : s->writes;
}

uint64_t RegisterFile::WritesToCsr(uint32_t Csr) const {
  uint64_t n = 0;
  for (const Slot &s : slots_) n += s.packed != 0 && uint32_t(s.packed) == Csr ? s.writes : 0;
  return n;
}

uint64_t RegisterFile::ReadsOfCsr(uint32_t Csr) const {
  uint64_t n = 0;
  for (const Slot &s : slots_) n += s.packed != 0 && uint32_t(s.packed) == Csr ? s.reads : 0;
  return n;
}

void RegisterFile::ClearLog() {
  log_.clear();
  // Only the counters are reset; values, hooks and the checkpoint journal stay.
  for (Slot &s : slots_) s.reads = s.writes = 0;
  totalReads_ = 0;
  totalWrites_ = 0;
}

}  // namespace orvik::emu
