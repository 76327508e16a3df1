/*
 * Keeps UEFI variables in an ordered map and answers the get, set and next-name calls on them,
 * with a call log and failures that can be injected. Get and Set check their pointers, let
 * TakeFault refuse the call, then touch the map, and leave through Record. When an image file is
 * attached, a Set that changed the map also writes the whole store out and is undone if that
 * fails. Put, Assign and Erase change the map directly, with no log entry, fault, quota or save.
 * Image and LoadImage write and read the same byte layout.
 */
#include "emulator/VariableStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/platform/SystemTable.h"
#include "emulator/HostFaultLog.h"
#include "emulator/HostFile.h"

namespace orvik::emu {

namespace {
constexpr char kMagic[8] = {'O', 'R', 'V', 'K', 'N', 'V', '0', '1'};
constexpr uint32_t kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::u16string FromC(const CHAR16 *Name) {
  std::u16string out;
  for (; *Name != 0; Name++) out.push_back(*Name);
  return out;
}

// Lowest byte first whatever the host's byte order, as get32 in LoadImage reads it back:
// 0x00000102 becomes 02 01 00 00.
void Append32(std::string &Out, uint32_t V) {
  for (int i = 0; i < 4; i++) Out.push_back(char(V >> (8 * i)));
}
}  // namespace

// Lossy, so it suits messages rather than keys: units from 0x80 up become '?', and two different
// names can read the same.
std::string NarrowName(const std::u16string &Name) {
  std::string out;
  for (char16_t c : Name) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

std::u16string WideName(const std::string &Name) { return std::u16string(Name.begin(), Name.end()); }

// Out of line and written out, not the string's own compare: that template may be linked from
// a comparison-traced copy in the fuzzers, where the chunk names' look-ups were a tenth of each
// S3 entry.
bool VariableStore::KeyLess::operator()(const Key &A, const Key &B) const {
  // The first differing code unit decides, then the length, then the GUID: "AB" sorts before
  // "ABC", and both before "B". GetNextName and Image walk the map in this order, and Assign needs
  // it for its merge.
  const size_t Common = std::min(A.first.size(), B.first.size());
  const char16_t *Left = A.first.data();
  const char16_t *Right = B.first.data();
  for (size_t Index = 0; Index < Common; Index++) {
    if (Left[Index] != Right[Index]) return Left[Index] < Right[Index];
  }
  if (A.first.size() != B.first.size()) return A.first.size() < B.first.size();
  return GuidLess()(A.second, B.second);
}

// The first entry matching the operation and name decides alone; an entry without a name matches
// any name. With Skip 2 and Count 1, two matching calls pass, the third gets the status, and the
// entry is gone.
std::optional<EFI_STATUS> VariableStore::TakeFault(Op Which, const std::u16string &Name) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != Which || (!it->name.empty() && it->name != Name)) continue;
    if (it->skip > 0) {
      it->skip--;
      return std::nullopt;
    }
    // Copied first because the erase invalidates the iterator. InjectFault drops a zero count, so
    // the decrement cannot wrap.
    EFI_STATUS status = it->status;
    if (--it->count == 0) faults_.erase(it);
    return status;
  }
  return std::nullopt;
}

EFI_STATUS VariableStore::Record(Op Which, const std::u16string &Name, size_t Size, EFI_STATUS Status) {
  calls_.push_back(Call{Which, Name, Size, Status});
  return Status;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t *Attributes, UINTN *DataSize,
                              void *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return Record(Op::Get, Name ? FromC(Name) : u"", 0, EFI_INVALID_PARAMETER);
  }
  std::u16string name = FromC(Name);
  // Kept for the log, as *DataSize is overwritten below: with 10 bytes stored and a 4-byte buffer
  // the caller gets 10 back while the log says 4.
  size_t asked = *DataSize;
  if (auto fault = TakeFault(Op::Get, name)) return Record(Op::Get, name, asked, *fault);
  auto it = vars_.find(Key{name, *Guid});
  if (it == vars_.end()) return Record(Op::Get, name, asked, EFI_NOT_FOUND);
  const Variable &v = it->second;
  // Tested before Data, so a caller can pass size 0 and null Data to learn the size of a non-empty
  // value. Attributes is not written on this path.
  if (*DataSize < v.data.size()) {
    *DataSize = v.data.size();
    return Record(Op::Get, name, asked, EFI_BUFFER_TOO_SMALL);
  }
  if (Data == nullptr && !v.data.empty()) return Record(Op::Get, name, asked, EFI_INVALID_PARAMETER);
  if (!v.data.empty()) std::memcpy(Data, v.data.data(), v.data.size());
  *DataSize = v.data.size();
  if (Attributes != nullptr) *Attributes = v.attributes;
  return Record(Op::Get, name, asked, EFI_SUCCESS);
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t Attributes, UINTN DataSize,
                              const void *Data) {
  if (Name == nullptr || *Name == 0 || Guid == nullptr) {
    return Record(Op::Set, Name ? FromC(Name) : u"", DataSize, EFI_INVALID_PARAMETER);
  }
  std::u16string name = FromC(Name);
  if (auto fault = TakeFault(Op::Set, name)) return Record(Op::Set, name, DataSize, *fault);
  Key key{name, *Guid};
  auto it = vars_.find(key);
  // The old value is copied before the map changes, and only with a file attached, since it serves
  // to undo a failed save.
  std::optional<Variable> previous;
  if (it != vars_.end() && attached_ != nullptr) previous = it->second;
  // No data, or none of the three known attribute bits, means delete. This path skips the
  // attribute and quota checks, and Data may be null.
  if (DataSize == 0 || (Attributes & kKnownAttributes) == 0) {
    if (it == vars_.end()) return Record(Op::Set, name, DataSize, EFI_NOT_FOUND);
    vars_.erase(it);
  } else {
    if (Data == nullptr) return Record(Op::Set, name, DataSize, EFI_INVALID_PARAMETER);
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
      return Record(Op::Set, name, DataSize, EFI_INVALID_PARAMETER);
    }
    if (it != vars_.end() && it->second.attributes != Attributes) {
      return Record(Op::Set, name, DataSize, EFI_INVALID_PARAMETER);
    }
    // The value being replaced does not count against the quota. With 100 bytes stored and a quota
    // of 110, replacing 40 bytes by 50 gives 60 + 50 = 110 and fits; 51 would be refused. Names
    // are not counted.
    size_t used = UsedBytes() - (it != vars_.end() ? it->second.data.size() : 0);
    if (quota_ && used + DataSize > *quota_) return Record(Op::Set, name, DataSize, EFI_OUT_OF_RESOURCES);
    const uint8_t *bytes = static_cast<const uint8_t *>(Data);
    vars_[key] = Variable{Attributes, std::vector<uint8_t>(bytes, bytes + DataSize)};
  }
  // On a failed save an overwritten or deleted variable gets its old value back and a new one is
  // removed. This goes by key because a delete has already invalidated the iterator.
  if (attached_ != nullptr && !SaveAttached(name)) {
    if (previous) vars_[key] = std::move(*previous);
    else vars_.erase(key);
    return Record(Op::Set, name, DataSize, EFI_DEVICE_ERROR);
  }
  return Record(Op::Set, name, DataSize, EFI_SUCCESS);
}

// An empty Name starts at the first entry; otherwise Name and Guid must still be in the map, so
// deleting the variable just returned ends the walk with EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  if (Name[0] != 0) {
    it = vars_.find(Key{FromC(Name), *Guid});
    if (it == vars_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  // In bytes, terminator included: a name of 4 units needs (4 + 1) * 2 = 10. When the buffer is
  // too small, Name and Guid stay as they were, so the caller can retry with them.
  size_t need = (it->first.first.size() + 1) * sizeof(CHAR16);
  if (*NameSize < need) {
    *NameSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, it->first.first.c_str(), need);
  *Guid = it->first.second;
  *NameSize = need;
  return EFI_SUCCESS;
}

void VariableStore::Put(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
  vars_[Key{Name, Guid}] = Variable{Attributes, std::move(Data)};
}

// The pointer goes into the map's own node: it lasts until that variable is erased or LoadImage
// replaces the map.
const VariableStore::Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto it = vars_.find(Key{Name, Guid});
  return it == vars_.end() ? nullptr : &it->second;
}

// Merges two maps sorted alike in one pass, reusing the nodes of names that stay. Going from A, C
// to B, C erases A, inserts B in front of C and updates C in place.
void VariableStore::Assign(const std::map<Key, Variable, KeyLess> &Content) {
  const KeyLess Less;
  auto it = vars_.begin();
  for (const auto &[Name, Value] : Content) {
    while (it != vars_.end() && Less(it->first, Name)) it = vars_.erase(it);
    if (it == vars_.end() || Less(Name, it->first)) {
      vars_.emplace_hint(it, Name, Value);
      continue;
    }
    it->second.attributes = Value.attributes;
    it->second.data = Value.data;
    ++it;
  }
  // What remains sorts after the last wanted name; empty Content therefore clears the store.
  vars_.erase(it, vars_.end());
}

bool VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) { return vars_.erase(Key{Name, Guid}) != 0; }

size_t VariableStore::UsedBytes() const {
  size_t total = 0;
  for (auto &entry : vars_) total += entry.second.data.size();
  return total;
}

void VariableStore::InjectFault(Op Which, std::u16string Name, EFI_STATUS Status, unsigned Count, unsigned Skip) {
  if (Count == 0) return;
  faults_.push_back(Fault{Which, std::move(Name), Status, Count, Skip});
}

// The name must match exactly; unlike in InjectFault, an empty one does not stand for any name.
size_t VariableStore::CallCount(Op Which, const std::u16string &Name) const {
  size_t n = 0;
  for (auto &c : calls_) n += (c.op == Which && c.name == Name) ? 1 : 0;
  return n;
}

// Turns every exception into false plus a recorded fault, so that Set can roll back and return a
// status instead of throwing.
bool VariableStore::SaveAttached(const std::u16string &Name) {
  try {
    attached_->Replace(Image(), beforeRename_);
    return true;
  } catch (const std::exception &E) {
    RecordHostFault(std::string(E.what()) + " (SetVariable " + NarrowName(Name) + " returned EFI_DEVICE_ERROR)");
    return false;
  } catch (...) {
    RecordHostFault(attached_->Path() + ": the variable image cannot be saved (SetVariable " + NarrowName(Name) +
                    " returned EFI_DEVICE_ERROR)");
    return false;
  }
}

// Image: magic, u32 count, then per variable: GUID (16), u32 attributes, u32 name length in
// code units, u32 data size, the name (UTF-16LE, no terminator), the data.
std::string VariableStore::Image() const {
  // Map order makes equal contents give equal bytes. An empty store is 12 bytes; a variable with a
  // 3-unit name and 4 data bytes adds 16 + 12 + 6 + 4 = 38.
  std::string image(kMagic, sizeof kMagic);
  Append32(image, uint32_t(vars_.size()));
  for (auto &[key, var] : vars_) {
    image.append(reinterpret_cast<const char *>(&key.second), sizeof(EFI_GUID));
    Append32(image, var.attributes);
    Append32(image, uint32_t(key.first.size()));
    Append32(image, uint32_t(var.data.size()));
    for (char16_t c : key.first) {
      image.push_back(char(c & 0xFF));
      image.push_back(char(c >> 8));
    }
    image.append(reinterpret_cast<const char *>(var.data.data()), var.data.size());
  }
  return image;
}

void VariableStore::SaveFile(const std::string &Path) const { WriteOutputFile(Path, Image()); }

void VariableStore::LoadFile(const std::string &Path) { LoadImage(ReadInputFile(Path, NvramFile::kMaxImageBytes), Path); }

// Parses into a separate map and swaps it in only after the last check, so a bad image throws and
// leaves the stored variables unchanged.
void VariableStore::LoadImage(const std::vector<uint8_t> &image, const std::string &Path) {
  auto bad = [&](const std::string &What) { throw HostFileError(HostFileError::Kind::BadInput, Path + ": " + What); };
  size_t at = 0;
  // The offset never passes the end, so the subtraction cannot wrap, whereas adding a huge length
  // from the image to the offset could. Each read must be preceded by this check.
  auto need = [&](size_t n) {
    if (image.size() - at < n) bad("variable image is truncated at byte " + std::to_string(at));
  };
  auto get32 = [&]() {
    need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(image[at + i]) << (8 * i);
    at += 4;
    return v;
  };
  need(sizeof kMagic);
  if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) bad("not a variable image");
  at = sizeof kMagic;
  uint32_t count = get32();
  std::map<Key, Variable, KeyLess> loaded;
  for (uint32_t i = 0; i < count; i++) {
    const size_t recordAt = at;
    need(sizeof(EFI_GUID));
    EFI_GUID guid;
    std::memcpy(&guid, image.data() + at, sizeof guid);
    at += sizeof guid;
    uint32_t attributes = get32();
    uint32_t nameLength = get32();
    uint32_t dataSize = get32();
    // Widened before doubling, or a length of 0x80000000 would wrap to 0 in 32 bits and pass the
    // check.
    need(size_t(nameLength) * 2);
    std::u16string name;
    for (uint32_t c = 0; c < nameLength; c++) {
      name.push_back(char16_t(image[at] | (image[at + 1] << 8)));
      at += 2;
    }
    if (name.empty()) bad("variable image has a record without a name at byte " + std::to_string(recordAt));
    need(dataSize);
    std::vector<uint8_t> data(image.begin() + at, image.begin() + at + dataSize);
    at += dataSize;
    if (!loaded.emplace(Key{name, guid}, Variable{attributes, std::move(data)}).second) {
      bad("variable image holds " + NarrowName(name) + " twice (second record at byte " + std::to_string(recordAt) + ")");
    }
  }
  if (at != image.size()) bad("variable image has trailing bytes");
  vars_ = std::move(loaded);
}

}  // namespace orvik::emu
