// The orvik_ras extension: one booted session (emulator/session) per Session object, each
// workflow returning the same JSON record the tool prints with --json, as a dict.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <orvik-ras/RasServices.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/host/EfiStatusName.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"
#include "tools/RecordJson.h"
#include "tools/ServiceCall.h"

namespace py = pybind11;
using orvik::emu::Emulator;
namespace session = orvik::session;
namespace tool = orvik::tool;

namespace {

// nlohmann's ordered JSON to Python objects, keys in the record's order.
py::object ToPython(const nlohmann::ordered_json &j) {
  // Recurses through objects and arrays, so nesting depth in the record is nesting depth in the
  // result. It creates Python objects at every level, so the caller must hold the GIL.
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::object: {
      py::dict d;
      for (auto it = j.begin(); it != j.end(); ++it) d[py::str(it.key())] = ToPython(it.value());
      return d;
    }
    case nlohmann::ordered_json::value_t::array: {
      py::list l;
      for (const auto &v : j) l.append(ToPython(v));
      return l;
    }
    case nlohmann::ordered_json::value_t::string: return py::str(j.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return py::bool_(j.get<bool>());
    // Unsigned and signed numbers are read through separate types so that the upper half of the
    // 64-bit range survives: 0xFFFFFFFFFFFFFFFF becomes 18446744073709551615, where an int64_t
    // would give -1.
    case nlohmann::ordered_json::value_t::number_unsigned: return py::int_(j.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_integer: return py::int_(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_float: return py::float_(j.get<double>());
    // JSON null lands here and becomes None.
    default: return py::none();
  }
}

// The exceptions of the package (set once at import).
int gLinkedSessions = 0;  // live sessions running the linked driver (guarded by the GIL)
// Plain pointers without a reference of their own; the static py::exception objects in the module
// init keep the types alive.
PyObject *gError, *gSessionError, *gInjectTargetError, *gPlatformError, *gThreadError;

// Sets the Python error first, then throws the C++ exception that carries it out to pybind11. Both
// steps touch interpreter state, so call it only with the GIL held, and only after the module init
// has filled in the type pointers.
[[noreturn]] void Raise(PyObject *type, const std::string &message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Refuses a value instead of narrowing it: 256 would otherwise turn into 0 and address a different
// node or rank. It checks the width only, so 200 passes as a socket and is left for the session to
// judge, and 255 passes as well.
uint8_t Byte(unsigned value, const char *name) {
  if (value > 0xFF) throw py::value_error(std::string(name) + " must be 0..255, got " + std::to_string(value));
  return static_cast<uint8_t>(value);
}

// Owns one emulated machine and ties it to the thread that created it. Workflows go through Call,
// which checks the thread, runs the work without the GIL, maps C++ exceptions to the package's
// types and converts the record. The register-style readers and the bulk loops return no record,
// so they bypass Call and make the thread check themselves.
class PySession {
 public:
  PySession(const std::string &platformPath, const std::string &nvram, const std::string &image, bool linked)
      : owner_(std::this_thread::get_id()), nvram_(nvram) {
    // The linked driver is one set of module variables in this process: a second machine
    // running it would reset the first one's driver under it.
    if (linked || image.empty()) {
      if (gLinkedSessions > 0)
        Raise(gSessionError,
              "another Session runs the linked driver in this process, and the linked driver exists once per "
              "process; close it first (del session) or give this one image=");
      linked_ = true;
    }
    orvik::emu::EmulatorOptions options;
    // linked takes precedence over image: with both given the path is cleared. An empty path means
    // the linked driver, which is why the test above also looks at image.empty().
    options.imagePath = linked ? "" : image;
    options.nvramPath = nvram;
    // Handlers are tried in order, so std::runtime_error has to stay last: ahead of the others it
    // would also take any of them derived from it. What reaches it, such as a failure to load the
    // platform, is reported as PlatformError.
    try {
      orvik::emu::PlatformModel model = platformPath.empty() ? orvik::emu::LoadDefaultPlatform()
                                                             : orvik::emu::LoadPlatformFile(platformPath);
      session_ = std::make_unique<session::Session>(std::move(model), options);
      {
        // Only the boot runs without the GIL. The inner scope gives it back before the counter
        // below is touched, and unwinding gives it back before a handler calls Raise.
        py::gil_scoped_release release;
        session_->BootOrFail();
      }
      if (linked_) gLinkedSessions++;
    } catch (const session::SessionError &e) {
      Raise(gSessionError, e.what());
    } catch (const orvik::emu::ImageLoadError &e) {
      Raise(gPlatformError, std::string("firmware image: ") + e.what());
    } catch (const std::runtime_error &e) {
      Raise(gPlatformError, e.what());
    }
  }

  ~PySession() {
    // Undoes the constructor's increment. C++ runs no destructor for an object whose constructor
    // threw, so a session that failed to boot is neither counted nor subtracted.
    if (linked_ && session_) gLinkedSessions--;
  }

  py::object Boot() {
    // Starts no boot: the constructor has already booted the machine, and this formats the record
    // the session keeps.
    return Call([&] { return tool::BootJson(session_->LastBoot()); });
  }

  py::object Translate(uint64_t address) {
    // What the caller gave, written as a user would type it on the tool's command line.
    char input[2 + 16 + 1];
    // The longest result, 0xFFFFFFFFFFFFFFFF, takes 18 characters and the terminator, which is
    // exactly the buffer's 19 bytes; 4096 gives 0x1000. The lambda below refers to this local
    // buffer, which is fine because Call runs it before returning.
    std::snprintf(input, sizeof input, "0x%llX", static_cast<unsigned long long>(address));
    return Call([&] { return tool::TranslationJson(session_->Translate(address), input); });
  }

  py::object Reverse(unsigned socket, unsigned mc, unsigned channel, unsigned dimm, unsigned rank, uint32_t row,
                     uint32_t column, unsigned bank, unsigned bankGroup, unsigned chipId) {
    // The bytes are checked before Call, so an oversized one raises ValueError with the argument's
    // Python name and the machine is not entered. Row and column keep their full 32 bits.
    session::DimmLocation l;
    l.socket = Byte(socket, "socket");
    l.mc = Byte(mc, "mc");
    l.channel = Byte(channel, "channel");
    l.dimm = Byte(dimm, "dimm");
    l.rank = Byte(rank, "rank");
    l.row = row;
    l.column = column;
    l.bank = Byte(bank, "bank");
    l.bankGroup = Byte(bankGroup, "bank_group");
    l.chipId = Byte(chipId, "chip_id");
    return Call([&] { return tool::ReverseJson(session_->Reverse(l)); });
  }

  py::object Inject(std::optional<uint64_t> address, std::optional<unsigned> node, std::optional<unsigned> channel,
                    std::optional<unsigned> rank, unsigned device, std::optional<unsigned> count, bool stopAtOverflow) {
    // Equal sides mean that both forms or neither were given: address with rank compares true with
    // true, no argument at all compares false with false, and both raise.
    if (address.has_value() == (node.has_value() || channel.has_value() || rank.has_value()))
      throw py::value_error("inject takes either address= or node=, channel= and rank=");
    // Catches the partial form the first test lets through, for example node= alone.
    if (!address && !(node && channel && rank)) throw py::value_error("inject needs node=, channel= and rank=");
    if (address) {
      return Call([&] {
        return tool::InjectDocumentJson(session_->Emu().Model().name,
                                        session_->InjectAtAddress(*address, Byte(device, "device"), count));
      });
    }
    // The two tests above guarantee that node, channel and rank hold values here, so dereferencing
    // them is valid. count stays optional, so the session can tell an omitted count from zero.
    session::InjectRequest request;
    request.node = Byte(*node, "node");
    request.channel = Byte(*channel, "channel");
    request.rank = Byte(*rank, "rank");
    request.device = Byte(device, "device");
    request.count = count;
    request.stopAtOverflow = stopAtOverflow;
    return Call([&] { return tool::InjectDocumentJson(session_->Emu().Model().name, session_->Inject(request)); });
  }

  py::object Smi(unsigned count, std::optional<unsigned> untilNode, std::optional<unsigned> passState,
                 std::optional<unsigned> channel, std::optional<unsigned> rank) {
    session::SmiRequest request;
    request.count = count;
    // The other filters only refine a stop condition on a node. Without node= the request carries
    // the count alone, and a stray filter is an error instead of being dropped: count=5 is
    // accepted, count=5 with rank=1 raises ValueError.
    if (untilNode) {
      session::SmiUntil until;
      until.node = Byte(*untilNode, "node");
      if (passState) until.passState = static_cast<uint16_t>(*passState);
      if (channel) until.channel = Byte(*channel, "channel");
      if (rank) until.rank = Byte(*rank, "rank");
      request.until = until;
    } else if (passState || channel || rank) {
      throw py::value_error("smi: pass_state, channel and rank need node=");
    }
    return Call([&] { return tool::SmiJson(session_->Smi(request)); });
  }

  // As `orvik-ras s3`: the refresh, then the next boot that reads the configuration back.
  py::object S3() {
    return Call([&] {
      // Copied by value before the refresh and the next boot, so the document shows the value from
      // before either of them.
      const std::string memoryInit = session_->LastBoot().memoryInit;
      // A statement of its own because the order in which function arguments are evaluated is
      // unspecified; the refresh must be complete before NextBoot runs inside the call below.
      const session::S3Record refresh = session_->EnterS3();
      return tool::S3DocumentJson(session_->Emu().Model().name, nvram_, memoryInit, refresh, session_->NextBoot());
    });
  }
  py::object Reboot() {
    // Goes straight to the next boot, without the refresh that S3 puts in front of it.
    return Call([&] { return tool::NextBootJson(session_->NextBoot()); });
  }

  // As `orvik-ras call`: Slot a word or a name, each argument by its name (an int; for a pointer
  // also None, "smram" or "outside").
  py::object CallSlot(const py::object &slot, const std::string &records, const py::kwargs &arguments) {
    // All reading of Python objects happens here, with the GIL held; the lambda at the end sees
    // only the finished request. Whether a name or a string fits the slot is left to
    // ReadCallRequest.
    nlohmann::json given = nlohmann::json::object();
    for (auto item : arguments) {
      const std::string name = py::str(item.first);
      const py::handle value = item.second;
      if (value.is_none()) {
        given[name] = nullptr;
      } else if (py::isinstance<py::str>(value)) {
        given[name] = value.cast<std::string>();
      } else if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
        // bool is a subclass of int in Python, so it is excluded explicitly; otherwise True would
        // pass as 1. The sign is compared on Python integers, which have no size limit, so a
        // negative value gets its own message and 2**64 goes on to the cast, which fails and is
        // reported as not fitting.
        if (value.cast<py::int_>() < py::int_(0)) throw py::value_error("call: " + name + " must not be negative");
        try {
          given[name] = value.cast<uint64_t>();
        } catch (const py::cast_error &) {
          throw py::value_error("call: " + name + " does not fit 64 bits");
        }
      } else {
        throw py::type_error("call: " + name + " takes an int, None, \"smram\" or \"outside\"");
      }
    }
    nlohmann::json word;
    // A negative integer or a bool matches neither branch and ends in the TypeError.
    if (py::isinstance<py::str>(slot)) {
      word = slot.cast<std::string>();
    } else if (py::isinstance<py::int_>(slot) && !py::isinstance<py::bool_>(slot) &&
               slot.cast<py::int_>() >= py::int_(0)) {
      word = slot.cast<uint64_t>();
    } else {
      throw py::type_error("call: slot is a word (an int) or a slot's name");
    }
    // Needed before the conditional below, which would take any string other than "smram" as
    // outside.
    if (records != "smram" && records != "outside") throw py::value_error("call: records is \"smram\" or \"outside\"");
    session::ServiceCallRequest request;
    try {
      request = tool::ReadCallRequest(
          word, given, records == "smram" ? session::RecordPlace::Smram : session::RecordPlace::Outside, "");
    } catch (const orvik::emu::PlatformFileError &e) {
      // The pointer names the offending argument: "/Node" becomes the prefix "Node: ". A fault in
      // the slot itself gets no prefix. The empty case must be tested first, since substr(1)
      // throws on an empty string.
      const std::string where = e.pointer == "/slot" || e.pointer.empty() ? "" : e.pointer.substr(1) + ": ";
      throw py::value_error("call: " + where + e.what());
    }
    return Call([&] { return tool::CallJson(session_->Call(request)); });
  }

  py::object Mailbox(unsigned command, unsigned entry, unsigned value, unsigned smi) {
    session::MailboxRequest request;
    request.command = Byte(command, "command");
    // The entry is 16 bits wide, so Byte does not fit: 65535 passes and 65536 raises.
    if (entry > 0xFFFF) throw py::value_error("entry must be 0..65535");
    request.entry = static_cast<uint16_t>(entry);
    request.value = Byte(value, "value");
    request.smi = Byte(smi, "smi");
    return Call([&] { return tool::MailboxRequestJson(session_->Mailbox(request)); });
  }

  py::object Wait(uint64_t microseconds) {
    return Call([&] { return tool::WaitJson(session_->Wait(microseconds)); });
  }

  py::object Engines() {
    return Call([&] {
      // Made an array explicitly: a default-constructed value is null, and a session with no
      // engines would then return None instead of an empty list.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const session::EngineNodeState &n : session_->Engines()) list.push_back(tool::EngineNodeJson(n));
      return list;
    });
  }

  uint32_t Register(unsigned node, unsigned channel, uint32_t csr) {
    // The result is a bare integer, so Call is not involved and the thread check has to be made
    // here. Channel 255 passes Byte, which lets node-level registers be read.
    CheckThread();
    return session_->Register(Byte(node, "node"), Byte(channel, "channel"), csr);
  }
  uint32_t DeviceTag(unsigned node, unsigned channel, unsigned rank) {
    CheckThread();
    return session_->DeviceTag(Byte(node, "node"), Byte(channel, "channel"), Byte(rank, "rank"));
  }
  uint32_t RankCounter(unsigned node, unsigned channel, unsigned rank) {
    CheckThread();
    return session_->RankCounter(Byte(node, "node"), Byte(channel, "channel"), Byte(rank, "rank"));
  }
  uint16_t PassState(unsigned node) {
    CheckThread();
    return session_->PassState(Byte(node, "node"));
  }

  // Slot 35 over a whole buffer into caller-owned columns: one call, the GIL released, no
  // per-address Python object.
  void TranslateInto(const uint64_t *addresses, size_t n, uint64_t *status, uint8_t *bytes[8], uint32_t *row,
                     uint32_t *column) {
    // Every column must have room for n entries; nothing here checks that, the binding does before
    // it calls.
    CheckThread();
    RAS_SERVICE_TABLE *table = session_->Table();
    // Tested before the GIL is released, because Raise needs it.
    if (table == nullptr) Raise(gSessionError, "translate_many: the driver published no service table");
    py::gil_scoped_release release;
    // Declared after the release, so it is destroyed first: the SMM scope ends before this thread
    // waits for the GIL again.
    Emulator::SmmScope smm(session_->Emu());
    for (size_t i = 0; i < n; i++) {
      // The byte columns are socket, controller, channel, DIMM, rank, bank, bank group and chip
      // id; row and column have wider arrays of their own, so index 5 is the bank. A failed
      // address does not stop the loop: its status is stored at the same index and the fields it
      // did not reach read as all ones.
      status[i] = table->TranslateSystemAddress(addresses[i], &bytes[0][i], &bytes[1][i], &bytes[2][i], &bytes[3][i],
                                                &bytes[4][i], &row[i], &column[i], &bytes[5][i], &bytes[6][i],
                                                &bytes[7][i]);
    }
  }

  // The bench's reference: the bare slot-35 loop over the same addresses in the same emulator,
  // results dropped as the C++ bench drops them.
  uint64_t BareTranslateLoop(const uint64_t *addresses, size_t n) {
    CheckThread();
    RAS_SERVICE_TABLE *table = session_->Table();
    uint64_t sink = 0;
    py::gil_scoped_release release;
    Emulator::SmmScope smm(session_->Emu());
    uint8_t s, mc, ch, d, r, b, g, c;
    uint32_t row, col;
    for (size_t i = 0; i < n; i++) {
      // Summing the statuses gives the calls a used result. The sum wraps at 64 bits and is no
      // error count: two results of 0x8000000000000002 add up to 4.
      sink += table->TranslateSystemAddress(addresses[i], &s, &mc, &ch, &d, &r, &row, &col, &b, &g, &c);
    }
    return sink;
  }

 private:
  void CheckThread() const {
    // The GIL cannot replace this check, since Call and the bulk loops release it while the
    // machine runs and a second thread could then enter the same machine. owner_ is set once at
    // construction, so comparing it needs no lock.
    if (std::this_thread::get_id() != owner_)
      Raise(gThreadError,
            "this Session belongs to the thread that created it: one emulated machine runs one SMI at a time; "
            "open a Session per thread");
  }

  template <class F>
  py::object Call(F &&work) {
    // Checked before the GIL is released, because a mismatch raises a Python error.
    CheckThread();
    nlohmann::ordered_json record;
    try {
      // work must not touch Python objects, as it runs without the GIL. The guard lives inside the
      // try block, so an exception destroys it, and takes the GIL back, before a handler calls
      // Raise. InjectTargetError is caught ahead of the more general types so that it keeps its
      // own Python class.
      py::gil_scoped_release release;
      record = work();
    } catch (const session::InjectTargetError &e) {
      Raise(gInjectTargetError, e.what());
    } catch (const session::SessionError &e) {
      Raise(gSessionError, e.what());
    } catch (const std::runtime_error &e) {
      Raise(gError, e.what());
    }
    return ToPython(record);
  }

  // The record as `orvik-ras inject --json` prints it: the platform's name first.
  std::thread::id owner_;
  // True when this session runs the linked driver and so counts in gLinkedSessions.
  bool linked_ = false;
  // Kept only because the S3 document reports it.
  std::string nvram_;
  std::unique_ptr<session::Session> session_;
};

// A contiguous uint64 buffer (numpy array, array.array('Q'), bytes of a memoryview).
py::buffer_info Uint64Buffer(const py::buffer &b) {
  py::buffer_info info = b.request();
  // The item size is tested along with the format because a native "L" is 4 bytes on some
  // platforms. Signed and big-endian formats are refused, since the data is read in place as
  // uint64_t.
  if (info.itemsize != 8 || info.ndim != 1 ||
      (info.format != "Q" && info.format != "L" && info.format != "K" && info.format != "<Q" && info.format != "=Q"))
    throw py::type_error("translate_many: addresses must be a one-dimensional array of uint64");
  // The loops step through a raw pointer, so a slice such as a[::2], with a stride of 16, would be
  // read at the wrong elements. The index is valid because the test above already required one
  // dimension.
  if (info.strides[0] != 8) throw py::type_error("translate_many: the address array must be contiguous");
  return info;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "orvik-ras sessions: the emulated platform booting the RAS driver";
  // Static, so the types outlive the import. Each base must exist before the types derived from
  // it. In Python, catching Error also catches SessionError, InjectTargetError and ThreadError,
  // but not PlatformError, which is a ValueError.
  static py::exception<std::runtime_error> error(m, "Error", PyExc_RuntimeError);
  static py::exception<std::runtime_error> sessionError(m, "SessionError", error.ptr());
  static py::exception<std::runtime_error> injectTargetError(m, "InjectTargetError", sessionError.ptr());
  static py::exception<std::runtime_error> platformError(m, "PlatformError", PyExc_ValueError);
  static py::exception<std::runtime_error> threadError(m, "ThreadError", error.ptr());
  gError = error.ptr();
  gSessionError = sessionError.ptr();
  gInjectTargetError = injectTargetError.ptr();
  gPlatformError = platformError.ptr();
  gThreadError = threadError.ptr();

  m.def(
      "status_name", [](uint64_t status) { return std::string(orvik::emu::EfiStatusName(status)); },
      "The EFI status name of a status code, as the records spell it.");

  // A default of None arrives as an empty std::optional, so node=0 counts as given and an omitted
  // node does not. For call, slot and records are taken by the method itself, and the remaining
  // keywords become the slot's arguments.
  py::class_<PySession>(m, "_Session")
      .def(py::init<const std::string &, const std::string &, const std::string &, bool>(), py::arg("platform_path"),
           py::arg("nvram"), py::arg("image"), py::arg("linked"))
      .def("boot", &PySession::Boot)
      .def("translate", &PySession::Translate, py::arg("address"))
      .def("reverse", &PySession::Reverse, py::arg("socket"), py::arg("mc"), py::arg("channel"), py::arg("dimm"),
           py::arg("rank"), py::arg("row"), py::arg("column"), py::arg("bank"), py::arg("bank_group") = 0xFF,
           py::arg("chip_id") = 0xFF)
      .def("inject", &PySession::Inject, py::arg("address") = py::none(), py::arg("node") = py::none(),
           py::arg("channel") = py::none(), py::arg("rank") = py::none(), py::arg("device") = 0,
           py::arg("count") = py::none(), py::arg("stop_at_overflow") = false)
      .def("smi", &PySession::Smi, py::arg("count") = 1, py::arg("node") = py::none(),
           py::arg("pass_state") = py::none(), py::arg("channel") = py::none(), py::arg("rank") = py::none())
      .def("s3", &PySession::S3)
      .def("reboot", &PySession::Reboot)
      .def("mailbox", &PySession::Mailbox, py::arg("command"), py::arg("entry") = 0, py::arg("value") = 0,
           py::arg("smi") = 0xF1)
      .def("wait", &PySession::Wait, py::arg("microseconds"))
      .def("call", &PySession::CallSlot, py::arg("slot"), py::arg("records") = "smram")
      .def("engines", &PySession::Engines)
      .def("register", &PySession::Register, py::arg("node"), py::arg("channel"), py::arg("csr"))
      .def("device_tag", &PySession::DeviceTag, py::arg("node"), py::arg("channel"), py::arg("rank"))
      .def("rank_counter", &PySession::RankCounter, py::arg("node"), py::arg("channel"), py::arg("rank"))
      .def("pass_state", &PySession::PassState, py::arg("node"))
      .def("_translate_into",
           [](PySession &s, const py::buffer &addresses, const py::buffer &status, const std::vector<py::buffer> &bytes,
              const py::buffer &row, const py::buffer &column) {
             py::buffer_info a = Uint64Buffer(addresses);
             size_t n = static_cast<size_t>(a.shape[0]);
             auto out = [n](const py::buffer &b, size_t itemsize) {
               // Asks for a writable view, so a read-only column fails here. Item size, length and
               // stride are checked against the address count: for 3 addresses the status column
               // must be 3 adjacent items of 8 bytes. The loop then writes without further bounds
               // checks.
               py::buffer_info info = b.request(true);
               if (info.ndim != 1 || info.itemsize != static_cast<ssize_t>(itemsize) ||
                   static_cast<size_t>(info.shape[0]) != n || info.strides[0] != info.itemsize)
                 throw py::type_error("translate_many: a result column has the wrong type or length");
               return info.ptr;
             };
             // Must come before the loop below, which indexes eight entries unconditionally.
             if (bytes.size() != 8) throw py::type_error("translate_many: eight byte columns");
             uint8_t *columns[8];
             for (size_t i = 0; i < 8; i++) columns[i] = static_cast<uint8_t *>(out(bytes[i], 1));
             s.TranslateInto(static_cast<const uint64_t *>(a.ptr), n, static_cast<uint64_t *>(out(status, 8)), columns,
                             static_cast<uint32_t *>(out(row, 4)), static_cast<uint32_t *>(out(column, 4)));
           })
      .def("_bare_translate_loop", [](PySession &s, const py::buffer &addresses) {
        py::buffer_info a = Uint64Buffer(addresses);
        return s.BareTranslateLoop(static_cast<const uint64_t *>(a.ptr), static_cast<size_t>(a.shape[0]));
      });
}
