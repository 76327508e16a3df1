#include "emulator/model/DuplicateKeys.h"

#include <set>
#include <vector>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

namespace {

using json = nlohmann::json;

std::string Escaped(const std::string &Key) {
  std::string Out;
  for (char C : Key) {
    if (C == '~') Out += "~0";
    else if (C == '/') Out += "~1";
    else Out += C;
  }
  return Out;
}

// Builds the document from the parser's events with the library's own builder, keeping the
// pointer of the current place so that a key given twice is refused where it stands.
class KeyCheckingBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit KeyCheckingBuilder(json &Document) : builder_(Document) {}

  bool null() { return Value() && builder_.null(); }
  bool boolean(bool V) { return Value() && builder_.boolean(V); }
  bool number_integer(number_integer_t V) { return Value() && builder_.number_integer(V); }
  bool number_unsigned(number_unsigned_t V) { return Value() && builder_.number_unsigned(V); }
  bool number_float(number_float_t V, const string_t &Text) { return Value() && builder_.number_float(V, Text); }
  bool string(string_t &V) { return Value() && builder_.string(V); }
  bool binary(binary_t &V) { return Value() && builder_.binary(V); }
  bool start_object(std::size_t Length) { return Open(false) && builder_.start_object(Length); }
  bool start_array(std::size_t Length) { return Open(true) && builder_.start_array(Length); }
  bool end_object() { return Close() && builder_.end_object(); }
  bool end_array() { return Close() && builder_.end_array(); }
  bool key(string_t &Key) {
    Frame &Top = frames_.back();
    auto [Place, New] = Top.keys.insert(Key);
    Top.place = &*Place;
    if (!New) throw PlatformFileError(Pointer(), "key \"" + Key + "\" is given twice in this object");
    return builder_.key(Key);
  }
  // Generic, as the builder's: the parser's own exception type reaches it and is thrown as such.
  template <class Exception>
  bool parse_error(std::size_t Position, const std::string &Token, const Exception &Error) {
    return builder_.parse_error(Position, Token, Error);
  }

 private:
  struct Frame {
    bool array;
    size_t index = 0;                   // in an array: of the value being read, plus one
    const std::string *place = nullptr;  // in an object: the key being read, in keys
    std::set<std::string> keys;
  };
  // Built only for a message: the places are kept as read.
  std::string Pointer() const {
    std::string Out;
    for (const Frame &F : frames_) Out += "/" + (F.array ? std::to_string(F.index - 1) : Escaped(*F.place));
    return Out;
  }
  // Before a value inside an array, its index is the place.
  void Enter() {
    if (!frames_.empty() && frames_.back().array) frames_.back().index++;
  }
  bool Value() {
    Enter();
    return true;
  }
  bool Open(bool Array) {
    Enter();
    frames_.push_back(Frame{Array, 0, nullptr, {}});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::vector<Frame> frames_;
};

}  // namespace

nlohmann::json ParseRefusingDuplicateKeys(const std::string &Text) {
  json Document;
  KeyCheckingBuilder Builder(Document);
  json::sax_parse(Text, &Builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true);
  return Document;
}

}  // namespace orvik::emu
