#include "emulator/model/DuplicateKeys.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

namespace {

using json = nlohmann::json;

std::string Escaped(const std::string &key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Walks the document as events, keeping the pointer of the current place.
class KeyChecker : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t &) override { return Value(); }
  bool string(string_t &) override { return Value(); }
  bool binary(binary_t &) override { return Value(); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t &key) override {
    Frame &top = frames_.back();
    top.place = Escaped(key);
    if (!top.keys.insert(key).second) throw PlatformFileError(Pointer(), "key \"" + key + "\" is given twice in this object");
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

 private:
  struct Frame {
    bool array;
    size_t index = 0;
    std::string place;  // the key or index being read
    std::set<std::string> keys;
  };
  std::string Pointer() const {
    std::string out;
    for (const Frame &f : frames_) out += "/" + f.place;
    return out;
  }
  // Before a value inside an array, its index is the place.
  void Enter() {
    if (!frames_.empty() && frames_.back().array) frames_.back().place = std::to_string(frames_.back().index++);
  }
  bool Value() {
    Enter();
    return true;
  }
  bool Open(bool array) {
    Enter();
    frames_.push_back(Frame{array});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
};

}  // namespace

void RefuseDuplicateKeys(const std::string &text) {
  KeyChecker checker;
  // Comments are allowed in platform files, so the check reads past them as the parser does.
  json::sax_parse(text, &checker, json::input_format_t::json, true, /*ignore_comments=*/true);
}

}  // namespace orvik::emu
