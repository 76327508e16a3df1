// The non-volatile variable store behind GetVariable/SetVariable, with UEFI semantics, a
// quota, per-call fault injection and a file image written atomically.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/base/Base.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/firmware/NvramFile.h"

namespace orvik::emu {

class VariableStore {
 public:
  struct Variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  using Key = std::pair<std::u16string, EFI_GUID>;
  // A key that refers to its name, for look-ups that need no copy of it.
  using KeyRef = std::pair<std::u16string_view, EFI_GUID>;
  // Names code unit by code unit (a name before any longer one it starts), then GUIDs.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(const Key &a, const Key &b) const { return Less(a.first, a.second, b.first, b.second); }
    bool operator()(const Key &a, const KeyRef &b) const { return Less(a.first, a.second, b.first, b.second); }
    bool operator()(const KeyRef &a, const Key &b) const { return Less(a.first, a.second, b.first, b.second); }
    static bool Less(std::u16string_view a, const EFI_GUID &aGuid, std::u16string_view b, const EFI_GUID &bGuid);
  };
  using Map = std::map<Key, Variable, KeyLess>;
  enum class Op { Get, Set };
  struct Call {
    Op op;
    std::u16string name;
    size_t size;  // data size asked for (Get: the caller's buffer size; Set: the data size)
    EFI_STATUS status;
  };

  // GetVariable: EFI_INVALID_PARAMETER for a null name, GUID or size, or a null buffer that
  // would have to be filled; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with *DataSize set to the
  // size needed. Attributes may be null.
  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attributes, UINTN *dataSize, void *data);
  // SetVariable: a size of 0 (or attributes of 0) deletes (EFI_NOT_FOUND when absent);
  // EFI_INVALID_PARAMETER for a null or empty name, a null GUID, null data with a size, runtime
  // access without boot-service access, or other attributes than an existing variable's;
  // EFI_OUT_OF_RESOURCES when the data would exceed the quota.
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes, UINTN dataSize, const void *data);
  // GetNextVariableName in UEFI form (an empty name starts the walk).
  EFI_STATUS GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const;

  // Host-side access, no fault injection, no quota, no call log.
  void Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  const Variable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  bool Erase(const std::u16string &name, const EFI_GUID &guid);
  const Map &All() const { return vars_; }
  void Clear() { vars_.clear(); }
  // The content made equal to Content in one ordered pass: the variables both hold keep their
  // nodes and buffers, so putting back a store that changed a little costs little.
  void Assign(const Map &content);

  // Quota on the sum of all data sizes, in bytes; no quota by default.
  void SetQuota(std::optional<size_t> bytes) { quota_ = bytes; }
  size_t UsedBytes() const;

  // The next Count calls of Op for Name (any name when Name is empty) return Status without
  // touching the store, after Skip matching calls have gone through normally.
  void InjectFault(Op which, std::u16string name, EFI_STATUS status, unsigned count = 1, unsigned skip = 0);
  void ClearFaults() { faults_.clear(); }
  const std::vector<Call> &Calls() const { return calls_; }
  // A call refused before it reached the store (a fault of the service), logged as made.
  void NoteRefused(Op which, std::u16string name, size_t size, EFI_STATUS status) {
    Record(which, std::move(name), size, status);
  }
  size_t CallCount(Op which, const std::u16string &name) const;
  void ClearCalls() { calls_.clear(); }

  // File image. Image() is the store as the file holds it; LoadImage replaces the content
  // (throws HostFileError, a bad input naming Source, on a malformed image or a variable
  // stored twice). LoadFile and SaveFile read and write a file without locking it.
  std::string Image() const;
  void LoadImage(const std::vector<uint8_t> &bytes, const std::string &source);
  void LoadFile(const std::string &path);
  void SaveFile(const std::string &path) const;
  // When attached, every successful SetVariable replaces the file's image. A save that fails
  // undoes the change, records the reason (HostFaultLog) and SetVariable returns
  // EFI_DEVICE_ERROR, so nothing is thrown through the driver's frames.
  void AttachFile(std::shared_ptr<NvramFile> file) { attached_ = std::move(file); }
  const NvramFile *AttachedFile() const { return attached_.get(); }
  // Called between writing and renaming the temporary file, for crash tests.
  void SetBeforeRenameHook(void (*hook)(const std::string &tempPath)) { beforeRename_ = hook; }

 private:
  struct Fault {
    Op op;
    std::u16string name;
    EFI_STATUS status;
    unsigned count;
    unsigned skip;
  };
  std::optional<EFI_STATUS> TakeFault(Op which, const std::u16string &name);
  EFI_STATUS Record(Op which, std::u16string name, size_t size, EFI_STATUS status);
  bool SaveAttached(const std::u16string &name);

  Map vars_;
  std::optional<size_t> quota_;
  std::vector<Fault> faults_;
  std::vector<Call> calls_;
  std::shared_ptr<NvramFile> attached_;
  void (*beforeRename_)(const std::string &) = nullptr;
};

// "MemoryConfig0" from a UTF-16 name, as UTF-8 (U+FFFD for a code unit of no pair), and back.
std::string NarrowName(const std::u16string &name);
std::u16string WideName(const std::string &name);

}  // namespace orvik::emu
