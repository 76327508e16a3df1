/*
 * Keeps UEFI variables in an ordered map keyed by name and GUID and answers the driver's calls
 * with EFI status codes. Get and Set check their pointers, let an injected fault take the call,
 * then use the map, and each return goes through Record so that the call log matches what the
 * caller saw. With a file attached, Set saves the whole image before it reports success and puts
 * the old content back if the save fails. Image and LoadImage are two halves of one byte format
 * and have to change together. GetNextName and Assign depend on the map's order.
 */
#include "emulator/firmware/VariableStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/platform/SystemTable.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/host/HostFile.h"
#include "emulator/host/NameText.h"

namespace orvik::emu {

namespace {
constexpr char kMagic[8] = {'O', 'R', 'V', 'K', 'N', 'V', '0', '1'};
// Set takes attributes with none of these bits as a delete, even if other bits are set. Other bits
// beside a known one are stored as given.
constexpr uint32_t kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS;

// The pointer must not be null and the text must end in a zero unit; callers test for null first.
std::u16string FromC(const CHAR16 *name) {
  size_t length = 0;
  while (name[length] != 0) length++;
  return std::u16string(name, length);
}

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01, which
// LoadImage's get32 reads back.
void Append32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(char(v >> (8 * i)));
}
}  // namespace

std::string NarrowName(const std::u16string &name) { return Utf16ToUtf8(name); }

std::u16string WideName(const std::string &name) {
  std::u16string wide;
  // Not UTF-8: each byte as one code unit, as the text was given.
  if (!Utf8ToUtf16(name, wide)) wide.assign(name.begin(), name.end());
  return wide;
}

// Out of line and written out, not the string's own compare: that template may be linked from
// a comparison-traced copy in the fuzzers, where the chunk names' look-ups were a tenth of each
// S3 entry.
bool VariableStore::KeyLess::Less(std::u16string_view a, const EFI_GUID &aGuid, std::u16string_view b,
                                  const EFI_GUID &bGuid) {
  const size_t common = std::min(a.size(), b.size());
  const char16_t *left = a.data();
  const char16_t *right = b.data();
  for (size_t index = 0; index < common; index++) {
    if (left[index] != right[index]) return left[index] < right[index];
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Variables that share a name are therefore neighbours in the map, in the byte order of their
  // GUIDs.
  return GuidLess()(aGuid, bGuid);
}

// The first matching fault, in the order of injection, decides the call. With skip 1 and count 2,
// the first matching call goes through, the second and third get the status, and the entry is then
// removed.
std::optional<EFI_STATUS> VariableStore::TakeFault(Op which, const std::u16string &name) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != which || (!it->name.empty() && it->name != name)) continue;
    // A skipped call ends the search, so a later fault for the same name does not see it.
    if (it->skip > 0) {
      it->skip--;
      return std::nullopt;
    }
    // Copied out first, because the erase below invalidates the iterator.
    EFI_STATUS status = it->status;
    if (--it->count == 0) faults_.erase(it);
    return status;
  }
  return std::nullopt;
}

// Hands the status back so that a caller can log and return in one statement. The name is usually
// moved in, so this has to be its last use.
EFI_STATUS VariableStore::Record(Op which, std::u16string name, size_t size, EFI_STATUS status) {
  calls_.push_back(Call{which, std::move(name), size, status});
  return status;
}

EFI_STATUS VariableStore::Get(const CHAR16 *rawName, const EFI_GUID *guid, uint32_t *attributes, UINTN *dataSize,
                              void *data) {
  // Refused before TakeFault, so a malformed call does not use up an injected fault.
  if (rawName == nullptr || guid == nullptr || dataSize == nullptr) {
    return Record(Op::Get, rawName ? FromC(rawName) : u"", 0, EFI_INVALID_PARAMETER);
  }
  std::u16string name = FromC(rawName);
  // Kept for the log, since *dataSize may be overwritten with the real size below.
  size_t asked = *dataSize;
  if (auto fault = TakeFault(Op::Get, name)) return Record(Op::Get, std::move(name), asked, *fault);
  auto it = vars_.find(KeyRef{name, *guid});
  if (it == vars_.end()) return Record(Op::Get, std::move(name), asked, EFI_NOT_FOUND);
  const Variable &v = it->second;
  // Tested before the null buffer, so a caller can ask for the size: 0 bytes and a null buffer on
  // a 12-byte variable give EFI_BUFFER_TOO_SMALL and 12.
  if (*dataSize < v.data.size()) {
    *dataSize = v.data.size();
    return Record(Op::Get, std::move(name), asked, EFI_BUFFER_TOO_SMALL);
  }
  if (data == nullptr && !v.data.empty()) return Record(Op::Get, std::move(name), asked, EFI_INVALID_PARAMETER);
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *dataSize = v.data.size();
  if (attributes != nullptr) *attributes = v.attributes;
  return Record(Op::Get, std::move(name), asked, EFI_SUCCESS);
}

EFI_STATUS VariableStore::Set(const CHAR16 *rawName, const EFI_GUID *guid, uint32_t attributes, UINTN dataSize,
                              const void *data) {
  if (rawName == nullptr || *rawName == 0 || guid == nullptr) {
    return Record(Op::Set, rawName ? FromC(rawName) : u"", dataSize, EFI_INVALID_PARAMETER);
  }
  std::u16string name = FromC(rawName);
  if (auto fault = TakeFault(Op::Set, name)) return Record(Op::Set, std::move(name), dataSize, *fault);
  auto it = vars_.find(KeyRef{name, *guid});
  // The copy is made just when a file is attached, the one case in which a finished change may
  // have to be undone.
  std::optional<Variable> previous;
  if (it != vars_.end() && attached_ != nullptr) previous = it->second;
  // Deletion is decided before the checks on data and attributes, so those do not apply to it.
  if (dataSize == 0 || (attributes & kKnownAttributes) == 0) {
    if (it == vars_.end()) return Record(Op::Set, std::move(name), dataSize, EFI_NOT_FOUND);
    vars_.erase(it);
  } else {
    if (data == nullptr) return Record(Op::Set, std::move(name), dataSize, EFI_INVALID_PARAMETER);
    if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
      return Record(Op::Set, std::move(name), dataSize, EFI_INVALID_PARAMETER);
    }
    // To change the attributes, a caller deletes the variable and sets it again.
    if (it != vars_.end() && it->second.attributes != attributes) {
      return Record(Op::Set, std::move(name), dataSize, EFI_INVALID_PARAMETER);
    }
    // The old data is about to be replaced, so it does not count. With a quota of 100, 90 bytes
    // used and 40 of them here, 50 new bytes fit (90 - 40 + 50 = 100) and 51 do not.
    size_t used = UsedBytes() - (it != vars_.end() ? it->second.data.size() : 0);
    if (quota_ && used + dataSize > *quota_) return Record(Op::Set, std::move(name), dataSize, EFI_OUT_OF_RESOURCES);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    Variable stored{attributes, std::vector<uint8_t>(bytes, bytes + dataSize)};
    if (it != vars_.end()) {
      it->second = std::move(stored);
    } else {
      vars_.emplace(Key{name, *guid}, std::move(stored));
    }
  }
  // The image is built from the map, so the save can come only after the change.
  if (attached_ != nullptr && !SaveAttached(name)) {
    // The undo goes by key because the iterator is no longer valid after a delete. A variable that
    // was new is erased, an overwritten or deleted one gets its copy back.
    Key key{name, *guid};
    if (previous) vars_[key] = std::move(*previous);
    else vars_.erase(key);
    return Record(Op::Set, std::move(name), dataSize, EFI_DEVICE_ERROR);
  }
  return Record(Op::Set, std::move(name), dataSize, EFI_SUCCESS);
}

// The caller passes back the name and GUID of the previous step. The walk follows the map's order
// and is neither logged nor open to injected faults.
EFI_STATUS VariableStore::GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  if (name[0] != 0) {
    // The previous variable must still exist: deleting it in mid-walk makes the next step fail
    // here.
    it = vars_.find(Key{FromC(name), *guid});
    if (it == vars_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  // In bytes, with the terminator: a name of 5 units needs (5 + 1) * 2 = 12. If the buffer is
  // smaller, name and GUID stay as they were, so the caller can retry.
  size_t need = (it->first.first.size() + 1) * sizeof(CHAR16);
  if (*nameSize < need) {
    *nameSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->first.first.c_str(), need);
  *guid = it->first.second;
  *nameSize = need;
  return EFI_SUCCESS;
}

// Unlike Set, this may change the attributes of an existing variable. It does not save to an
// attached file, but the next image built includes the change.
void VariableStore::Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  auto it = vars_.find(KeyRef{name, guid});
  if (it != vars_.end()) {
    it->second = Variable{attributes, std::move(data)};
  } else {
    vars_.emplace(Key{name, guid}, Variable{attributes, std::move(data)});
  }
}

// The pointer stays good while the variable remains in the map; erasing it or loading another
// image ends that.
const VariableStore::Variable *VariableStore::Find(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = vars_.find(KeyRef{name, guid});
  return it == vars_.end() ? nullptr : &it->second;
}

// Works because both maps use the same order. With A, B, D in the store and B, C as content, A is
// erased, B updated, C inserted before D, and D erased at the end.
void VariableStore::Assign(const Map &content) {
  const KeyLess less;
  auto it = vars_.begin();
  for (const auto &[name, value] : content) {
    while (it != vars_.end() && less(it->first, name)) it = vars_.erase(it);
    if (it == vars_.end() || less(name, it->first)) {
      // The iterator stays on the larger key, to be compared with the next name, and is also the
      // right hint for the insert.
      vars_.emplace_hint(it, name, value);
      continue;
    }
    it->second.attributes = value.attributes;
    it->second.data = value.data;
    ++it;
  }
  vars_.erase(it, vars_.end());
}

bool VariableStore::Erase(const std::u16string &name, const EFI_GUID &guid) {
  auto it = vars_.find(KeyRef{name, guid});
  if (it == vars_.end()) return false;
  vars_.erase(it);
  return true;
}

// Summed afresh on each call, so the methods that change the map have no running total to
// maintain.
size_t VariableStore::UsedBytes() const {
  size_t total = 0;
  for (auto &entry : vars_) total += entry.second.data.size();
  return total;
}

void VariableStore::InjectFault(Op which, std::u16string name, EFI_STATUS status, unsigned count, unsigned skip) {
  // A count of 0 must not get in: TakeFault decrements before it compares with 0, and the unsigned
  // value would wrap.
  if (count == 0) return;
  faults_.push_back(Fault{which, std::move(name), status, count, skip});
}

// Counts calls of any outcome. An empty name here matches just the calls logged with an empty
// name, unlike in a fault.
size_t VariableStore::CallCount(Op which, const std::u16string &name) const {
  size_t n = 0;
  for (auto &c : calls_) n += (c.op == which && c.name == name) ? 1 : 0;
  return n;
}

// Needs an attached file; Set tests for one first. Both handlers turn the exception into false so
// that Set can undo its change.
bool VariableStore::SaveAttached(const std::u16string &name) {
  try {
    attached_->Replace(Image(), beforeRename_);
    return true;
  } catch (const std::exception &e) {
    RecordHostFault(std::string(e.what()) + " (SetVariable " + NarrowName(name) + " returned EFI_DEVICE_ERROR)");
    return false;
  } catch (...) {
    RecordHostFault(attached_->Path() + ": the variable image cannot be saved (SetVariable " + NarrowName(name) +
                    " returned EFI_DEVICE_ERROR)");
    return false;
  }
}

// Image: magic, u32 count, then per variable: GUID (16), u32 attributes, u32 name length in
// code units, u32 data size, the name (UTF-16LE, no terminator), the data.
std::string VariableStore::Image() const {
  // The magic has no terminator, so its length is passed explicitly.
  std::string image(kMagic, sizeof kMagic);
  Append32(image, uint32_t(vars_.size()));
  for (auto &[key, var] : vars_) {
    // The GUID goes in as it lies in memory. A record with a 3-unit name and 4 data bytes takes 16
    // + 12 + 6 + 4 = 38 bytes.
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

void VariableStore::SaveFile(const std::string &path) const {
  const std::string image = Image();
  // The same limit LoadFile reads with, so a saved file is not too large to load again.
  if (image.size() > NvramFile::kMaxImageBytes) {
    throw HostFileError(HostFileError::Kind::WriteFailed,
                        path + ": the variable image would be " + std::to_string(image.size()) +
                            " bytes, more than a variable file may hold (" + std::to_string(NvramFile::kMaxImageBytes) +
                            " bytes); nothing was written");
  }
  WriteOutputFile(path, image);
}

void VariableStore::LoadFile(const std::string &path) {
  LoadImage(ReadInputFile(path, NvramFile::kMaxImageBytes), path);
}

// Parses into a separate map and replaces the store at the very end, so an image refused halfway
// leaves the old content in place.
void VariableStore::LoadImage(const std::vector<uint8_t> &image, const std::string &path) {
  auto bad = [&](const std::string &what) { throw HostFileError(HostFileError::Kind::BadInput, path + ": " + what); };
  size_t at = 0;
  auto need = [&](size_t n) {
    // Subtracting cannot wrap, as at never passes the image's size, whereas at + n could overflow.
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
  // Needs no check of its own: too large a count runs into the truncation test, too small a one
  // leaves trailing bytes.
  uint32_t count = get32();
  Map loaded;
  for (uint32_t i = 0; i < count; i++) {
    const size_t recordAt = at;
    need(sizeof(EFI_GUID));
    EFI_GUID guid;
    std::memcpy(&guid, image.data() + at, sizeof guid);
    at += sizeof guid;
    uint32_t attributes = get32();
    uint32_t nameLength = get32();
    uint32_t dataSize = get32();
    // Widened before doubling, so that a large length does not wrap in 32 bits, and checked before
    // the name starts to grow.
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
    // emplace leaves the first record in place and reports false when the key is already there.
    if (!loaded.emplace(Key{name, guid}, Variable{attributes, std::move(data)}).second) {
      bad("variable image holds " + NarrowName(name) + " twice (second record at byte " + std::to_string(recordAt) +
          ")");
    }
  }
  if (at != image.size()) bad("variable image has trailing bytes");
  vars_ = std::move(loaded);
}

}  // namespace orvik::emu
