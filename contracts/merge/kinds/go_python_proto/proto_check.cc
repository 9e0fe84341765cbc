// The naming and numbering rules of schema files that a merge can break:
// repeated names and keys, field numbers out of range, in the band the
// runtime keeps for itself, repeated, reserved or in an extensions range,
// and overlapping ranges. Each failure has its reason text; the yes-or-no
// checks are the same rules.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/kinds/go_python_proto/proto.h"
#include "core/encoding/utf8.h"

namespace vn::merge::proto {
namespace {

// Once the ranges are sorted by low end, neighbours that do not touch leave no overlap further
// apart, so one pass over adjacent pairs is enough. That rests on each range having lo <= hi,
// which the parser enforces. Both ends are inclusive: 5..10 and 10..12 overlap because 10 >= 10,
// while 5..9 and 10..12 do not. The vector is taken by value because the sort reorders it.
bool Overlap(std::vector<TagRange> r) {
  if (r.size() < 2) return false;
  std::sort(r.begin(), r.end(), [](const TagRange& a, const TagRange& b) {
    return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
  });
  for (size_t i = 1; i < r.size(); ++i) {
    if (r[i - 1].hi >= r[i].lo) return true;
  }
  return false;
}

// Both ends count as inside, so a single number stored with lo == hi matches itself. The ranges
// need no order, and an empty list matches nothing.
bool InRanges(const std::vector<TagRange>& r, int64_t v) {
  return std::any_of(r.begin(), r.end(),
                     [&](const TagRange& x) { return x.lo <= v && v <= x.hi; });
}

std::string Q(std::string_view s) { return QuoteProto(s); }

// The name of the message a map field declares for its entries: the
// field's name with each "_" dropped and the letter after it, and the first,
// in upper case, then "Entry".
std::string MapEntryName(std::string_view field) {
  std::string out;
  // Starting with true capitalises the first letter as well: foo_bar gives FooBarEntry. A digit
  // stays as it is but still uses up the pending capital, so a_1b gives A1bEntry.
  bool upper = true;
  for (char c : field) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out + "Entry";
}

// The names one scope declares, all together: a file's or a message's
// types, a message's fields and oneofs, the entry messages of its map
// fields, and the values of the enums it holds, which stand in the scope
// of their enum rather than in the enum. The first name declared twice is
// its clash, with whether both are types.
struct Scope {
  std::unordered_map<std::string, bool> names;  // name: declares a type
  std::string clash;
  bool types = false;

  void Add(std::string name, bool type) {
    auto [it, fresh] = names.emplace(std::move(name), type);
    // Later clashes are ignored once one is recorded. The text is copied from the map's key
    // because name may already have been moved from.
    if (!fresh && clash.empty()) {
      clash = it->first;
      // True only if the earlier and the later declaration are both types; a type against a field
      // or an enum value is worded as a plain symbol clash by MessageReason.
      types = type && it->second;
    }
  }
  void AddEnumValues(const Item& e) {
    for (const ItemPtr& v : e.children) {
      if (v->kind == kEnumValue) Add(v->name, false);
    }
  }
};

// Covers one level only: the fields inside a nested message belong to that message's own scope,
// which is checked when MessageReason recurses into it. Options, reserved and extensions
// statements and extend blocks add no name here.
Scope MessageScope(const Item& m) {
  Scope s;
  for (const ItemPtr& c : m.children) {
    switch (c->kind) {
      case kMessage:
        s.Add(c->name, true);
        break;
      case kEnum:
        s.Add(c->name, true);
        s.AddEnumValues(*c);
        break;
      case kField:
        s.Add(c->name, false);
        break;
      case kMapField:
        s.Add(c->name, false);
        // A map field takes two names. With map<string, int32> foo_bar = 1, a nested message
        // FooBarEntry in the same message is a clash, although neither text mentions the other.
        s.Add(MapEntryName(c->name), true);
        break;
      case kOneof:
        s.Add(c->name, false);
        // The members of a oneof are named in the message's scope, not in one of their own, so
        // they must differ from the message's direct fields and nested types too.
        for (const ItemPtr& f : c->children) {
          if (f->kind == kField || f->kind == kMapField) s.Add(f->name, false);
        }
        break;
      default:
        break;
    }
  }
  return s;
}

// Works in two passes. The first gathers the reserved names and ranges and the alias option, the
// second tests the values against them, so a reserved statement or allow_alias counts even when it
// stands below the values it affects. The string views in the sets point into the items of e,
// which stay alive for the whole call. Returns the first broken rule, or "" if there is none.
std::string EnumReason(const Item& e, const std::string& path) {
  std::unordered_set<std::string_view> keys;
  bool alias = false;
  std::set<std::string_view> reservedNames;
  std::vector<TagRange> ranges;
  for (const ItemPtr& c : e.children) {
    if (!keys.insert(c->key).second) {
      return "protobuf: duplicate item " + Q(c->key) + " in enum " + path;
    }
    if (c->kind == kOption && c->isAllowAliasTrue) alias = true;
    if (c->kind == kReserved) {
      ranges.insert(ranges.end(), c->reservedRanges.begin(),
                    c->reservedRanges.end());
      for (const std::string& n : c->reservedNames) {
        if (!reservedNames.insert(n).second) {
          return "protobuf: duplicate reserved name " + Q(n) + " in enum " +
                 path;
        }
      }
    }
  }
  // Ranges from all reserved statements are pooled, so two separate statements can overlap each
  // other as well as ranges within one.
  if (Overlap(ranges)) {
    return "protobuf: overlapping reserved tag ranges in enum " + path;
  }
  std::unordered_set<std::string_view> names;
  std::map<int64_t, std::string_view> numbers;
  for (const ItemPtr& c : e.children) {
    if (c->kind != kEnumValue) continue;
    if (!names.insert(c->name).second) {
      return "protobuf: duplicate enum value " + Q(c->name) + " in enum " +
             path;
    }
    if (reservedNames.contains(c->name)) {
      return "protobuf: enum value " + Q(c->name) +
             " reuses reserved name in enum " + path;
    }
    if (InRanges(ranges, c->tag)) {
      return "protobuf: enum value " + Q(c->name) + " reuses reserved tag " +
             std::to_string(c->tag) + " in enum " + path;
    }
    // With allow_alias = true several values may share a number. Otherwise A = 1 followed by B = 1
    // fails, and it->second still names A because emplace leaves the existing entry alone.
    if (!alias) {
      auto [it, fresh] = numbers.emplace(c->tag, c->name);
      if (!fresh) {
        return "protobuf: duplicate enum tag " + std::to_string(c->tag) +
               " in enum " + path + " (" + Q(it->second) + " and " +
               Q(c->name) + ")";
      }
    }
  }
  return "";
}

// The names the sets hold are views of the items checked, which outlive them.
struct MessageSets {
  // Also holds the names of oneofs, since these share the message's field namespace.
  std::unordered_set<std::string_view> fieldNames;
  std::map<int64_t, std::string_view> fieldNumbers;
  std::set<std::string_view> reservedNames;
  std::vector<TagRange> reserved;
  std::vector<TagRange> extensions;
};

// Tests one field against what the message has gathered and records it in s, so the result depends
// on the fields checked before it. The caller must have filled the reserved and extensions sets
// completely beforehand, or a field placed above its reserved statement would slip through. Direct
// fields and oneof members go through the same s, which makes a number repeated across the two a
// duplicate.
std::string FieldCheck(const Item& f, const std::string& path, MessageSets& s) {
  const std::string_view n = f.name;
  const int64_t t = f.tag;
  if (t >= 19000 && t <= 19999) {
    return "protobuf: field " + Q(n) + " in message " + path +
           " uses reserved range tag " + std::to_string(t) + " (19000..19999)";
  }
  // The top is 2^29 - 1, the highest field number, which the parser also uses for "max" in
  // messages. The parser accepts values outside these bounds, so 0 is turned down here.
  if (t < 1 || t > 536870911) {
    return "protobuf: field " + Q(n) + " in message " + path +
           " has out-of-range tag " + std::to_string(t);
  }
  if (!s.fieldNames.insert(n).second) {
    return "protobuf: duplicate field name " + Q(n) + " in message " + path;
  }
  auto [it, fresh] = s.fieldNumbers.emplace(t, n);
  if (!fresh) {
    return "protobuf: duplicate field tag " + std::to_string(t) +
           " in message " + path + " (fields " + Q(it->second) + " and " +
           Q(n) + ")";
  }
  if (s.reservedNames.contains(n)) {
    return "protobuf: field " + Q(n) + " reuses reserved name in message " +
           path;
  }
  if (InRanges(s.reserved, t)) {
    return "protobuf: field " + Q(n) + " reuses reserved tag " +
           std::to_string(t) + " in message " + path;
  }
  // An extensions range hands its numbers to extend blocks elsewhere, so the message's own fields
  // must stay out of it.
  if (InRanges(s.extensions, t)) {
    return "protobuf: field " + Q(n) + " uses extension tag " +
           std::to_string(t) + " in message " + path;
  }
  return "";
}

// The name protoc compares in proto3 to keep the fields' JSON names apart:
// lower case, without underscores (foo_bar, fooBar and FooBar are one).
std::string JsonKey(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '_') continue;
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, and plain char may be signed.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Checks a message and, through recursion, the types nested in it; path is the dotted name used in
// reason texts. Reservations and extensions are gathered first, then the members are checked in
// source order, then the names across kinds, and last the JSON names if proto3 is set. The first
// failure ends the check, so the order decides which reason is reported.
std::string MessageReason(const Item& m, const std::string& path, bool proto3) {
  MessageSets s;
  std::unordered_set<std::string_view> keys;
  for (const ItemPtr& c : m.children) {
    // Keys carry the kind as a prefix, so this catches repeats of one kind, such as two "field:id"
    // items. A message and an enum of one name have different keys and get past it to the checks
    // below.
    if (!keys.insert(c->key).second) {
      return "protobuf: duplicate item " + Q(c->key) + " in message " + path;
    }
    if (c->kind == kReserved) {
      s.reserved.insert(s.reserved.end(), c->reservedRanges.begin(),
                        c->reservedRanges.end());
      for (const std::string& n : c->reservedNames) {
        if (!s.reservedNames.insert(n).second) {
          return "protobuf: duplicate reserved name " + Q(n) + " in message " +
                 path;
        }
      }
    } else if (c->kind == kExtensions) {
      // The parser stores the numbers of an extensions statement in reservedRanges too; the item's
      // kind tells the two uses apart.
      s.extensions.insert(s.extensions.end(), c->reservedRanges.begin(),
                          c->reservedRanges.end());
    }
  }
  if (Overlap(s.reserved)) {
    return "protobuf: overlapping reserved ranges in message " + path;
  }
  if (Overlap(s.extensions)) {
    return "protobuf: overlapping extensions ranges in message " + path;
  }
  // Messages and enums share this set: message State and enum State in one body collide here
  // despite their different keys.
  std::unordered_set<std::string_view> nested;
  for (const ItemPtr& c : m.children) {
    switch (c->kind) {
      case kMessage:
      case kEnum: {
        if (!nested.insert(c->name).second) {
          return std::string("protobuf: duplicate nested ") +
                 (c->kind == kMessage ? "type " : "enum ") + Q(c->name) +
                 " in message " + path;
        }
        // The path grows by one name per level, for example Outer.Inner, so that a reason points
        // to the exact nested type.
        std::string sub = path + "." + c->name;
        std::string r = c->kind == kMessage ? MessageReason(*c, sub, proto3)
                                            : EnumReason(*c, sub);
        if (!r.empty()) return r;
        break;
      }
      case kField:
      case kMapField: {
        std::string r = FieldCheck(*c, path, s);
        if (!r.empty()) return r;
        break;
      }
      case kOneof: {
        if (s.fieldNames.contains(c->name)) {
          return "protobuf: duplicate field/oneof name " + Q(c->name) +
                 " in message " + path;
        }
        if (s.reservedNames.contains(c->name)) {
          return "protobuf: oneof " + Q(c->name) +
                 " reuses reserved name in message " + path;
        }
        // Recorded before the members are checked, so a member named like its own oneof, or a
        // later field of that name, is reported as a duplicate field name.
        s.fieldNames.insert(c->name);
        std::unordered_set<std::string_view> okeys;
        for (const ItemPtr& oc : c->children) {
          if (!okeys.insert(oc->key).second) {
            return "protobuf: duplicate item " + Q(oc->key) + " in oneof " +
                   path + "." + c->name;
          }
        }
        for (const ItemPtr& oc : c->children) {
          if (oc->kind != kField && oc->kind != kMapField) continue;
          // The message's own sets are passed on: a oneof does not open a new number space, so
          // field 3 inside it collides with field 3 beside it.
          std::string r = FieldCheck(*oc, path, s);
          if (!r.empty()) return r;
        }
        break;
      }
      default:
        break;
    }
  }
  // The checks above compare like with like. This one finds clashes across kinds, such as a field
  // and a nested message of the same name, or one value name used in two enums of the message.
  if (Scope scope = MessageScope(m); !scope.clash.empty()) {
    return std::string("protobuf: duplicate ") +
           (scope.types ? "nested type " : "symbol ") + Q(scope.clash) +
           " in message " + path;
  }
  // The map runs from the folded name to the name as written. With foo_bar = 1 and fooBar = 2 both
  // fold to "foobar", and the second is reported against the first.
  if (proto3) {
    std::map<std::string, std::string_view> json;
    auto check = [&](const Item& f) -> std::string {
      if (f.kind != kField && f.kind != kMapField) return "";
      auto [it, fresh] = json.emplace(JsonKey(f.name), f.name);
      if (fresh) return "";
      return "protobuf: the JSON name of field " + Q(f.name) +
             " conflicts with field " + Q(it->second) + " in message " + path;
    };
    for (const ItemPtr& c : m.children) {
      std::string r = check(*c);
      // For a oneof the loop also checks its members, as their JSON names stand beside those of
      // the direct fields. An error already found in r stops it at once.
      for (size_t k = 0;
           r.empty() && c->kind == kOneof && k < c->children.size(); ++k) {
        r = check(*c->children[k]);
      }
      if (!r.empty()) return r;
    }
  }
  return "";
}

std::string ServiceReason(const Item& svc) {
  std::unordered_set<std::string_view> keys, rpcs;
  for (const ItemPtr& c : svc.children) {
    if (!keys.insert(c->key).second) {
      return "protobuf: duplicate item " + Q(c->key) + " in service " +
             svc.name;
    }
    if (c->kind == kRPC && !rpcs.insert(c->name).second) {
      return "protobuf: duplicate rpc " + Q(c->name) + " in service " +
             svc.name;
    }
  }
  return "";
}

// Writes exactly the given number of digits, high digit first, padded with zeros: 0x7 with two
// digits gives "07". Higher bits of v are dropped, so the caller picks a width that fits.
void Hex(std::string& out, uint32_t v, int digits) {
  static const char* kHex = "0123456789abcdef";
  for (int k = digits - 1; k >= 0; --k)
    out.push_back(kHex[(v >> (4 * k)) & 15]);
}

bool Printable(char32_t r) {
  // Letters, marks, numbers, punctuation, symbols and the ASCII space; the
  // other spaces, controls, format characters and unassigned planes not.
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
      (r >= 0x2028 && r <= 0x202F) || r == 0x205F || r == 0x3000 ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || r == 0xAD) {
    return false;
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // Matches the last two code points of each plane, such as U+FFFE and U+1FFFF, which are
  // noncharacters.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

std::string QuoteProto(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Escapes are written in the forms ScanString in the lexer reads back: short letters where
    // they exist, otherwise \x with two digits.
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            Hex(out, c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    encoding::DecodedRune r = encoding::DecodeRune(s.substr(i));
    // An error rune with size 1 is a byte that is not valid UTF-8 and is written as \x. A real
    // U+FFFD in the text decodes to the same rune but with size 3, so it falls through and is
    // copied.
    if (r.rune == encoding::kRuneError && r.size <= 1) {
      out += "\\x";
      Hex(out, c, 2);
      ++i;
      continue;
    }
    if (Printable(r.rune)) {
      out += s.substr(i, r.size);
    } else if (r.rune < 0x10000) {
      out += "\\u";
      Hex(out, r.rune, 4);
    } else {
      out += "\\U";
      Hex(out, r.rune, 8);
    }
    i += r.size;
  }
  out += "\"";
  return out;
}

std::string ValidateFileReason(const File& f) {
  // The parser builds this name from the keyword, "=" and the string's value, so quote style and
  // spacing in the source do not matter.
  bool proto3 = f.syntaxItem && f.syntaxItem->name == "syntax=proto3";
  std::unordered_set<std::string_view> paths;
  for (const Import& imp : f.imports) {
    // Compared by path alone: importing a path once plainly and once as public is a duplicate.
    if (!paths.insert(imp.path).second) {
      return "protobuf: duplicate import " + Q(imp.path);
    }
  }
  std::unordered_set<std::string_view> keys, symbols;
  for (const ItemPtr& d : f.decls) {
    if (!keys.insert(d->key).second) {
      return "protobuf: duplicate top-level declaration " + Q(d->key);
    }
    // Options and extend blocks need distinct keys but declare no symbol here, so they skip the
    // name and body checks.
    if (d->kind != kMessage && d->kind != kEnum && d->kind != kService) {
      continue;
    }
    if (!symbols.insert(d->name).second) {
      return "protobuf: duplicate top-level symbol " + Q(d->name);
    }
    std::string r = d->kind == kMessage ? MessageReason(*d, d->name, proto3)
                    : d->kind == kEnum  ? EnumReason(*d, d->name)
                                        : ServiceReason(*d);
    if (!r.empty()) return r;
  }
  // Runs after the bodies were checked one by one. It adds the values of top-level enums to the
  // file's type names, which catches a message RED beside an enum value RED, or RED in two enums.
  Scope scope;
  for (const ItemPtr& d : f.decls) {
    if (d->kind != kMessage && d->kind != kEnum && d->kind != kService) {
      continue;
    }
    scope.Add(d->name, true);
    if (d->kind == kEnum) scope.AddEnumValues(*d);
  }
  if (!scope.clash.empty()) {
    return "protobuf: duplicate top-level symbol " + Q(scope.clash);
  }
  return "";
}

bool ValidateFile(const File& f) { return ValidateFileReason(f).empty(); }
// A message on its own does not carry the file's syntax, so the JSON name comparison is switched
// off here; it runs through ValidateFileReason for proto3 files.
bool ValidateMessage(const Item& m) {
  return MessageReason(m, m.name, false).empty();
}
bool ValidateEnum(const Item& e) { return EnumReason(e, e.name).empty(); }

}  // namespace vn::merge::proto
