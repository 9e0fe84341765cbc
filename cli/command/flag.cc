/*
 * Turns flag text into typed values and renders flags as help lines. The typed definers of FlagSet
 * wrap the caller's variable in a value class built on Bound, which writes the default at once,
 * and pass it to Add, which records the default's text and stores the flag. FlagSet::Set later
 * finds the flag by name, hands the text to its value and marks the flag changed once that
 * succeeds. The integer parsers share ParseDigits, and lists go through ReadCSV and WriteCSV.
 * FlagUsages reads the stored flags back, with UnquoteUsage giving the placeholder word and
 * DefaultIsZero deciding whether a default is printed.
 */
#include "cli/command/flag.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cli/command/wrap.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"

namespace vn::command {

namespace {

// Folds ASCII letters only and ignores the locale; other bytes come back unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The reasons a value is refused, in the words the user reads after
// "invalid value "x" for --flag: ".
constexpr std::string_view kNotWholeNumber = "not a whole number";
constexpr std::string_view kNotBool = "not true or false";

// The bounds differ in type because lo can be as low as the int64 minimum while hi can be as high
// as the uint64 maximum.
Error OutOfRange(int64_t lo, uint64_t hi) {
  return Error("out of range: a whole number from " + std::to_string(lo) +
               " to " + std::to_string(hi));
}

// Whether underscores in a number stand only between digits (or after a
// base prefix).
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. An underscore is accepted only after '0', so "1__0" fails
  // at its second underscore.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets "0x_1f" pass.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore has no digit after it, as in "1_".
  return saw != '_';
}

// Syntax and range are kept apart because callers word them differently, and the range message
// needs bounds that only the caller knows.
enum class NumFault { kNone, kSyntax, kRange };

// Digits with a base taken from the prefix: 0x, 0o, 0b, a leading 0 (octal),
// else decimal; underscores may separate digits.
NumFault ParseDigits(std::string_view s, int bits, uint64_t* out) {
  // Accepts no sign: '+' and '-' end in kSyntax, so ParseInt strips them first. Writes *out only
  // on kNone.
  if (s.empty()) return NumFault::kSyntax;
  // Kept with its prefix for the underscore check at the end, since s loses it below.
  std::string_view whole = s;
  int base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" falls to the octal branch, where
    // 'x' has the digit value 33 and is refused.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // For "0" alone this leaves s empty, the loop does not run and the result is 0. For "017"
      // the digits 17 are read as octal, giving 15.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Shifting a 64-bit value by 64 is undefined in C++, so the full width is a case of its own.
  uint64_t max = bits >= 64 ? std::numeric_limits<uint64_t>::max()
                            : (uint64_t{1} << bits) - 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters count on from 10 whatever the base; the check against base below then refuses
      // those too large, such as 'g' (16) in a hex number.
      d = Lower(c) - 'a' + 10;
    } else {
      return NumFault::kSyntax;
    }
    if (d >= base) return NumFault::kSyntax;
    // Tests n * base + d > max without computing the product, which could wrap. With 8 bits and n
    // = 25, the digit 5 passes since (255 - 5) / 10 is 25, while 6 fails since (255 - 6) / 10 is
    // 24.
    if (n > (max - uint64_t(d)) / uint64_t(base)) return NumFault::kRange;
    n = n * uint64_t(base) + uint64_t(d);
  }
  // Runs only after all digits are read, so a number that is too large is reported as out of range
  // even if its underscores are misplaced too.
  if (underscores && !UnderscoreOK(whole)) return NumFault::kSyntax;
  *out = n;
  return NumFault::kNone;
}

// Quotes each list element only where a comma-separated reader needs it.
std::string WriteCSV(const std::vector<std::string>& values) {
  // An element with a comma, quote or line break, or with a leading blank, is quoted and its inner
  // quotes are doubled: the elements "x,y" and "z" become "x,y",z. Empty elements are written as
  // nothing between the commas.
  std::string out;
  for (size_t i = 0; i < values.size(); i++) {
    if (i > 0) out += ',';
    const std::string& v = values[i];
    bool quote =
        !v.empty() && (v.find_first_of(",\"\r\n") != std::string::npos ||
                       v[0] == ' ' || v[0] == '\t' || v == "\\.");
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// One line of comma-separated fields; a field may be double-quoted, with ""
// standing for one quote inside it.
Result<std::vector<std::string>> ReadCSV(std::string_view text) {
  std::vector<std::string> fields;
  // Empty text is an empty list, not a list with one empty field.
  if (text.empty()) return fields;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      // Remembered so that a quote that is never closed is reported at its opening column.
      size_t start = i;
      i++;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          i++;
          break;
        }
        field += text[i++];
      }
      // After the closing quote only a comma or the end may follow. For "a"b the column reported
      // is 4, that of the b.
      if (!closed || (i < text.size() && text[i] != ',')) {
        return Fail("parse error on line 1, column " +
                    std::to_string((closed ? i : start) + 1) +
                    ": extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        // A quote is special only as a field's first character; later in an unquoted field it is
        // an error, so a"b fails at column 2.
        if (text[i] == '"') {
          return Fail("parse error on line 1, column " + std::to_string(i + 1) +
                      ": bare \" in non-quoted-field");
        }
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    // The end is tested before the comma is skipped, so "a," goes round once more and yields a
    // second, empty field.
    if (i >= text.size()) break;
    i++;  // the comma
  }
  return fields;
}

// Storage shared by the value classes. p_ points to the caller's variable, which must outlive the
// flag, or to own_ when the target is null. The default is written through p_ in the constructor,
// so the variable holds it as soon as the flag is defined, before any parsing.
template <typename T>
class Bound {
 protected:
  Bound(T* target, T def) : p_(target ? target : &own_) {
    *p_ = std::move(def);
  }
  // Stays where p_ points because the value objects live behind a unique_ptr, and moving that does
  // not move the object.
  T own_{};
  T* p_;
};

// Takes text as it is, so its Set cannot refuse a value.
class StringValue : public FlagValue, Bound<std::string> {
 public:
  StringValue(std::string* t, std::string def) : Bound(t, std::move(def)) {}
  Status Set(std::string_view text) override {
    *p_ = std::string(text);
    return Ok();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }
};

class BoolValue : public FlagValue, Bound<bool> {
 public:
  BoolValue(bool* t, bool def) : Bound(t, def) {}
  Status Set(std::string_view text) override {
    // Parsing comes before the store, so refused text leaves the variable as it was.
    VN_TRY(v, ParseBool(text));
    *p_ = v;
    return Ok();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
};

// Serves int and int64_t. The type word is passed in because help and DefaultIsZero select by it.
template <typename T>
class SignedValue : public FlagValue, Bound<T> {
 public:
  SignedValue(T* t, T def, std::string type)
      : Bound<T>(t, def), type_(std::move(type)) {}
  Status Set(std::string_view text) override {
    // The width comes from T, so ParseInt refuses whatever would not fit and the narrowing T(v)
    // keeps the value. p_ needs this-> because the base class depends on T.
    VN_TRY(v, ParseInt(text, int(sizeof(T) * 8)));
    *this->p_ = T(v);
    return Ok();
  }
  std::string String() const override { return std::to_string(*this->p_); }
  std::string Type() const override { return type_; }

 private:
  std::string type_;
};

class Uint64Value : public FlagValue, Bound<uint64_t> {
 public:
  Uint64Value(uint64_t* t, uint64_t def) : Bound(t, def) {}
  Status Set(std::string_view text) override {
    VN_TRY(v, ParseUint(text));
    *p_ = v;
    return Ok();
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "uint64"; }
};

class DurationValue : public FlagValue, Bound<std::chrono::nanoseconds> {
 public:
  DurationValue(std::chrono::nanoseconds* t, std::chrono::nanoseconds def)
      : Bound(t, def) {}
  Status Set(std::string_view text) override {
    auto v = ParseDuration(text);
    // The parser's own message is replaced by one fixed reason, since the caller already adds the
    // value and the flag's name.
    if (!v) return Fail(Error("not a duration such as 90s, 15m or 2h"));
    *p_ = *v;
    return Ok();
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string Type() const override { return "duration"; }
};

// A repeatable list: the first use replaces the default, later uses append.
class ListValue : public FlagValue, Bound<std::vector<std::string>> {
 public:
  ListValue(std::vector<std::string>* t, std::vector<std::string> def,
            bool split)
      : Bound(t, std::move(def)), split_(split) {}
  Status Set(std::string_view text) override {
    // Collected apart from the bound list, so text that fails to parse neither clears the default
    // nor adds part of its values.
    std::vector<std::string> add;
    if (split_) {
      auto fields = ReadCSV(text);
      if (!fields) {
        return Fail(
            Error("not a comma-separated list: " + fields.error().Text()));
      }
      add = std::move(*fields);
    } else {
      add.emplace_back(text);
    }
    // Only an accepted use gets here. An empty text with split_ set yields no fields, so a first
    // use like that empties the default list; without split_ it adds one empty string.
    if (!used_) {
      p_->clear();
      used_ = true;
    }
    p_->insert(p_->end(), add.begin(), add.end());
    return Ok();
  }
  std::string String() const override { return "[" + WriteCSV(*p_) + "]"; }
  std::string Type() const override {
    return split_ ? "stringSlice" : "stringArray";
  }

 private:
  bool split_;
  // Never reset, so uses keep appending for the life of the object, also across separate parses.
  bool used_ = false;
};

// The placeholder word after a flag in help: a `word` in backquotes in the
// usage text (the quotes are then dropped), else one derived from the type.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  // Works on a copy, so the flag keeps its backquotes. "write to `file` now" gives the word "file"
  // and the text "write to file now"; a lone backquote is left in place.
  std::string usage = flag.Usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, usage};
    }
  }
  std::string name = flag.Value->Type();
  // An empty word makes FlagUsages print no placeholder, as a switch takes no separate value.
  // Types not listed here show their own type word.
  if (name == "bool") {
    name = "";
  } else if (name == "int64") {
    name = "int";
  } else if (name == "uint64") {
    name = "uint";
  } else if (name == "stringSlice") {
    name = "strings";
  }
  return {name, usage};
}

}  // namespace

std::string Quote(std::string_view text) { return encoding::Quote(text); }

// A sign is a syntax fault here, so "-1" is "not a whole number" rather than out of range. The
// bits must be from 1 to 64.
Result<uint64_t> ParseUint(std::string_view text, int bits) {
  uint64_t v = 0;
  switch (ParseDigits(text, bits, &v)) {
    case NumFault::kNone:
      return v;
    case NumFault::kSyntax:
      return Fail(Error(std::string(kNotWholeNumber)));
    case NumFault::kRange:
      break;
  }
  return Fail(OutOfRange(0, bits >= 64 ? std::numeric_limits<uint64_t>::max()
                                       : (uint64_t{1} << bits) - 1));
}

// Reads the magnitude as 64 unsigned bits and applies sign and width afterwards, because the
// negative side reaches one further than the positive. The bits must be from 1 to 64.
Result<int64_t> ParseInt(std::string_view text, int bits) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  NumFault fault = ParseDigits(s, 64, &un);
  if (fault == NumFault::kSyntax) {
    return Fail(Error(std::string(kNotWholeNumber)));
  }
  // For 32 bits this is 2147483648: refused as a positive number, accepted as a negative one.
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (fault == NumFault::kRange || (!neg && un >= cutoff) ||
      (neg && un > cutoff)) {
    return Fail(OutOfRange(int64_t(0 - cutoff), cutoff - 1));
  }
  // Negating in unsigned arithmetic avoids signed overflow for the smallest int64 value, whose
  // magnitude has no positive int64.
  return neg ? int64_t(0 - un) : int64_t(un);
}

// Matches exact spellings only; "yes", "tRUE" and empty text are refused.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail(Error(std::string(kNotBool)));
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  return encoding::ParseDuration(text);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  return encoding::FormatDuration(d);
}

// Defining a name again puts the new flag in the old one's place in the order and destroys the old
// record, so references and pointers to it dangle. Otherwise a returned reference survives later
// definitions, because the vector holds pointers and only those move when it grows.
Flag& FlagSet::Add(std::unique_ptr<FlagValue> value, std::string name,
                   std::string usage) {
  auto flag = std::make_unique<Flag>();
  flag->Name = std::move(name);
  flag->Usage = std::move(usage);
  // Must come before value is moved away, and before any Set, as the text is read from the current
  // value.
  flag->DefValue = value->String();
  flag->Value = std::move(value);
  for (auto& existing : flags_) {
    if (existing->Name == flag->Name) {
      existing = std::move(flag);
      return *existing;
    }
  }
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* target, std::string name, std::string def,
                      std::string usage) {
  return Add(std::make_unique<StringValue>(target, std::move(def)),
             std::move(name), std::move(usage));
}

Flag& FlagSet::Bool(bool* target, std::string name, bool def,
                    std::string usage) {
  Flag& f = Add(std::make_unique<BoolValue>(target, def), std::move(name),
                std::move(usage));
  // Lets the switch stand without a value and keeps it from taking the next word.
  f.NoOptDefVal = "true";
  return f;
}

Flag& FlagSet::Int(int* target, std::string name, int def, std::string usage) {
  return Add(std::make_unique<SignedValue<int>>(target, def, "int"),
             std::move(name), std::move(usage));
}

Flag& FlagSet::Int64(int64_t* target, std::string name, int64_t def,
                     std::string usage) {
  return Add(std::make_unique<SignedValue<int64_t>>(target, def, "int64"),
             std::move(name), std::move(usage));
}

Flag& FlagSet::Uint64(uint64_t* target, std::string name, uint64_t def,
                      std::string usage) {
  return Add(std::make_unique<Uint64Value>(target, def), std::move(name),
             std::move(usage));
}

Flag& FlagSet::Duration(std::chrono::nanoseconds* target, std::string name,
                        std::chrono::nanoseconds def, std::string usage) {
  return Add(std::make_unique<DurationValue>(target, def), std::move(name),
             std::move(usage));
}

Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string name,
                           std::vector<std::string> def, std::string usage) {
  return Add(std::make_unique<ListValue>(target, std::move(def), false),
             std::move(name), std::move(usage));
}

Flag& FlagSet::StringSlice(std::vector<std::string>* target, std::string name,
                           std::vector<std::string> def, std::string usage) {
  return Add(std::make_unique<ListValue>(target, std::move(def), true),
             std::move(name), std::move(usage));
}

Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name,
                   std::string usage) {
  return Add(std::move(value), std::move(name), std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return nullptr;
}

// The first flag defined wins if two share a shorthand.
Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  // Without this an empty text would match the first flag that has no shorthand.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand == shorthand) return f.get();
  }
  return nullptr;
}

// False for an unknown name as well as for a flag that was not given.
bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->Changed;
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) {
    return Fail(kErrNotFound, "no such flag -" + std::string(name));
  }
  // A refused value returns here with the bare reason, leaving Changed as it was.
  VN_CHECK_OK(f->Value->Set(value));
  f->Changed = true;
  return Ok();
}

// The set keeps ownership; the pointers hold until a flag is redefined or the set is destroyed.
std::vector<Flag*> FlagSet::InOrder() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

// Orders by byte value, so upper-case names come before lower-case ones.
std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out = InOrder();
  std::stable_sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) {
    return a->Name < b->Name;
  });
  return out;
}

// Compares the default's text, not the value, so it depends on how each type prints its zero.
// Custom types fall through to the last line, which accepts several common spellings.
bool DefaultIsZero(const Flag& flag) {
  std::string type = flag.Value->Type();
  const std::string& d = flag.DefValue;
  if (type == "bool") return d == "false";
  if (type == "duration") return d == "0" || d == "0s";
  if (type == "int" || type == "int64" || type == "uint64") return d == "0";
  if (type == "string") return d.empty();
  if (type == "stringArray" || type == "stringSlice") return d == "[]";
  return d == "false" || d == "<nil>" || d.empty() || d == "0";
}

// Works in two passes, since the description column is known only after every head is built.
std::string FlagUsages(const std::vector<Flag*>& flags, size_t width) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t head_width = 0;
  for (const Flag* f : flags) {
    if (f->Hidden || !f->Deprecated.empty()) continue;
    std::string head;
    if (!f->Shorthand.empty() && f->ShorthandDeprecated.empty()) {
      head = "  -" + f->Shorthand + ", --" + f->Name;
    } else {
      // Six spaces, the width of "  -C, ", line the long names up whether or not a shorthand is
      // shown.
      head = "      --" + f->Name;
    }
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) head += " " + varname;
    // Shows what a bare flag means, as in --json string[="*"]. A switch whose bare value is "true"
    // needs no such hint.
    if (!f->NoOptDefVal.empty()) {
      std::string type = f->Value->Type();
      if (type == "string") {
        head += "[=\"" + f->NoOptDefVal + "\"]";
      } else if (type != "bool" || f->NoOptDefVal != "true") {
        head += "[=" + f->NoOptDefVal + "]";
      }
    }
    if (!DefaultIsZero(*f)) {
      usage += f->Value->Type() == "string"
                   ? " (default " + Quote(f->DefValue) + ")"
                   : " (default " + f->DefValue + ")";
    }
    head_width = std::max(head_width, head.size());
    lines.emplace_back(std::move(head), std::move(usage));
  }
  std::string out;
  // At least three spaces follow the longest head, so the subtraction below cannot go under zero.
  // If "  -C, --directory string" (24 characters) is the longest, descriptions start after 27 and
  // wrapping needs a width of 47 or more. A width of 0 never wraps.
  const size_t column = head_width + 3;
  // Too narrow a screen for the column: the descriptions run on unwrapped.
  const bool wrap = width >= column + 20;
  std::string indent = "\n" + std::string(column, ' ');
  for (auto& [head, usage] : lines) {
    out += head;
    out.append(column - head.size(), ' ');
    size_t start = 0;
    for (;;) {
      // Line breaks in a usage text are kept, and each following part is indented to the column.
      size_t nl = usage.find('\n', start);
      const std::string_view part = std::string_view(usage).substr(
          start, nl == std::string::npos ? std::string::npos : nl - start);
      if (wrap) {
        AppendWrappedParagraph(out, part, width, column, column);
      } else {
        out += part;
      }
      if (nl == std::string::npos) break;
      out += indent;
      start = nl + 1;
    }
    out += '\n';
  }
  return out;
}

}  // namespace vn::command
