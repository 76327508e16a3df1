#include "emulator/model/DuplicateKeys.h"

#include <set>
#include <vector>

#include "emulator/model/JsonNesting.h"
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

// The open objects and lists of a SAX parse: the keys each object has given so far, and the
// place of the value being read, for the JSON pointer of a message.
class OpenPlaces {
 public:
  // Before a value inside an array, its index is the place.
  void Value() {
    if (!frames_.empty() && frames_.back().array) frames_.back().index++;
  }
  void Open(bool array) {
    Value();
    frames_.push_back(Frame{array, 0, nullptr, {}});
  }
  void Close() { frames_.pop_back(); }
  size_t Depth() const { return frames_.size(); }
  // A key given twice in its object throws at the pointer of the second.
  void Key(const std::string &key) {
    Frame &top = frames_.back();
    auto [stored, isNew] = top.keys.insert(key);
    top.place = &*stored;
    if (!isNew) throw PlatformFileError(Pointer(), "key \"" + key + "\" is given twice in this object");
  }
  // Built only for a message: the places are kept as read.
  std::string Pointer() const {
    std::string out;
    for (const Frame &f : frames_) out += "/" + (f.array ? std::to_string(f.index - 1) : Escaped(*f.place));
    return out;
  }

 private:
  struct Frame {
    bool array;
    size_t index = 0;                    // in an array: of the value being read, plus one
    const std::string *place = nullptr;  // in an object: the key being read, in keys
    std::set<std::string> keys;
  };
  std::vector<Frame> frames_;
};

// Builds the document from the parser's events with the library's own builder, refusing a key
// given twice where it stands and nesting past the limit before it is built.
class KeyCheckingBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit KeyCheckingBuilder(json &document) : builder_(document) {}

  bool null() { return Value() && builder_.null(); }
  bool boolean(bool v) { return Value() && builder_.boolean(v); }
  bool number_integer(number_integer_t v) { return Value() && builder_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return Value() && builder_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t &text) { return Value() && builder_.number_float(v, text); }
  bool string(string_t &v) { return Value() && builder_.string(v); }
  bool binary(binary_t &v) { return Value() && builder_.binary(v); }
  bool start_object(std::size_t length) { return Open(false) && builder_.start_object(length); }
  bool start_array(std::size_t length) { return Open(true) && builder_.start_array(length); }
  bool end_object() { return Close() && builder_.end_object(); }
  bool end_array() { return Close() && builder_.end_array(); }
  bool key(string_t &key) {
    places_.Key(key);
    return builder_.key(key);
  }
  // Generic, as the builder's: the parser's own exception type reaches it and is thrown as such.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string &token, const Exception &error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool Value() {
    places_.Value();
    return true;
  }
  bool Open(bool array) {
    if (places_.Depth() >= kMaxJsonNesting) {
      places_.Value();  // the place of the list or object one level too deep; the check throws
      CheckJsonNesting(places_.Depth(), places_.Pointer());
    }
    places_.Open(array);
    return true;
  }
  bool Close() {
    places_.Close();
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<json> builder_;
  OpenPlaces places_;
};

// Only the keys of each open object, with the place of each value for the message.
class KeyChecker {
 public:
  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t) { return Value(); }
  bool number_unsigned(json::number_unsigned_t) { return Value(); }
  bool number_float(json::number_float_t, const json::string_t &) { return Value(); }
  bool string(json::string_t &) { return Value(); }
  bool binary(json::binary_t &) { return Value(); }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(json::string_t &key) {
    places_.Key(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

 private:
  bool Value() {
    places_.Value();
    return true;
  }
  bool Open(bool array) {
    places_.Open(array);
    return true;
  }
  bool Close() {
    places_.Close();
    return true;
  }
  OpenPlaces places_;
};

}  // namespace

void RefuseDuplicateKeys(const std::string &text) {
  KeyChecker checker;
  json::sax_parse(text, &checker, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true);
}

nlohmann::json ParseRefusingDuplicateKeys(const std::string &text) {
  json document;
  KeyCheckingBuilder builder(document);
  json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true);
  return document;
}

}  // namespace orvik::emu
