// The keys of the translation records, in the one order every writer gives them: translate
// and reverse --json, the stream writer's JSON lines and CSV columns, scenario steps and run.
// A writer walks one of these lists and switches on the key, so a key added here reaches all
// of them (or the compiler warns, -Wswitch, about the writer that does not handle it).
#pragma once
#include <cstdint>
#include <string_view>

namespace orvik::tool::batch {

enum class Key : uint8_t {
  Input,  // translate: the token as read; reverse: the input record's "address"
  Line,   // 1-based line of the stream ("argument" for an unreadable command-line address)
  Address,
  AddressHex,
  Status,
  Socket,
  Mc,
  Channel,
  Dimm,
  Rank,
  Row,
  Column,
  Bank,
  BankGroup,
  ChipId,
  Label,    // the DIMM slot's silkscreen name, when the platform file has one
  Warning,  // translate: the address map holds no memory there
  Error,    // why a line is not an address or not a location
};

inline constexpr Key kTranslateKeys[] = {Key::Input,  Key::Line,    Key::Address, Key::AddressHex, Key::Status,
                                         Key::Socket, Key::Mc,      Key::Channel, Key::Dimm,       Key::Rank,
                                         Key::Row,    Key::Column,  Key::Bank,    Key::BankGroup,  Key::ChipId,
                                         Key::Label,  Key::Warning, Key::Error};
inline constexpr Key kReverseKeys[] = {Key::Input,  Key::Line,   Key::Address, Key::AddressHex, Key::Status,
                                       Key::Socket, Key::Mc,     Key::Channel, Key::Dimm,       Key::Rank,
                                       Key::Row,    Key::Column, Key::Bank,    Key::BankGroup,  Key::ChipId,
                                       Key::Label,  Key::Error};

constexpr std::string_view KeyName(Key key) {
  switch (key) {
    case Key::Input: return "input";
    case Key::Line: return "line";
    case Key::Address: return "address";
    case Key::AddressHex: return "addressHex";
    case Key::Status: return "status";
    case Key::Socket: return "socket";
    case Key::Mc: return "mc";
    case Key::Channel: return "channel";
    case Key::Dimm: return "dimm";
    case Key::Rank: return "rank";
    case Key::Row: return "row";
    case Key::Column: return "column";
    case Key::Bank: return "bank";
    case Key::BankGroup: return "bankGroup";
    case Key::ChipId: return "chipId";
    case Key::Label: return "label";
    case Key::Warning: return "warning";
    case Key::Error: return "error";
  }
  return "";
}

// The location's keys (Socket..ChipId) are the ten from Key::Socket on.
constexpr bool IsLocationKey(Key key) { return key >= Key::Socket && key <= Key::ChipId; }

}  // namespace orvik::tool::batch
