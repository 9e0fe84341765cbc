/*
 * Formats JSON values by the rules of Go's fmt package, from a format string or as a plain list.
 * Sprintf reads the flags, width and precision of a verb into a Spec and hands the next argument
 * to FormatOne, which picks a formatter by JSON type and calls itself for the elements of arrays
 * and objects. The formatters build the text first and pad it last, so signs and prefixes count
 * towards the width. A verb that doesn't suit its value, or a wrong number of arguments, shows up
 * as a "%!" note inside the output, not as an error to the caller.
 */
#include "core/encoding/gofmt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/encoding/number.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

// The options of one verb. A width or precision of -1 means that none was given, which is not the
// same as 0: %f prints six decimals, %.0f none.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
};

// Json keeps keys in the order they were added, so they are sorted here, by bytes. The result
// holds iterators, not copies, and is good only while the object lives and stays unchanged.
std::vector<Json::const_iterator> SortedItems(const Json& obj) {
  std::vector<Json::const_iterator> items;
  for (auto it = obj.begin(); it != obj.end(); ++it) items.push_back(it);
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.key() < b.key(); });
  return items;
}

// Pads to the width, counted in characters as Go counts it.
std::string Pad(std::string s, const Spec& sp, bool zero_ok) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = sp.width - n;
  // Left alignment is tested before zeros, because zeros on the right would change a number.
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && zero_ok) {
    // Zeros go after any sign.
    size_t at =
        (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    // With width 6, "-42" has three places to fill and at is 1, which gives "-00042".
    return s.insert(at, fill, '0');
  }
  return std::string(fill, ' ') + s;
}

std::string IntText(int64_t x, int base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  bool neg = x < 0;
  // The sign is dropped in unsigned arithmetic, because negating the smallest int64_t would
  // overflow. Here it becomes 2^63 as it should.
  uint64_t u = neg ? ~static_cast<uint64_t>(x) + 1 : static_cast<uint64_t>(x);
  std::string s;
  // Digits come out lowest first and go in at the front. The test sits at the end so that zero
  // still yields one digit.
  do {
    s.insert(s.begin(), digits[u % base]);
    u /= base;
  } while (u != 0);
  if (neg) s.insert(s.begin(), '-');
  return s;
}

std::string UintText(uint64_t u, int base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[u % base]);
    u /= base;
  } while (u != 0);
  return s;
}

// Builds a note such as %!d(string=abc). The value is printed with 'v', a verb that FormatOne
// handles for each type, so a bad verb can't lead back here without end.
std::string BadVerb(char verb, const Json* v) {
  std::string out = "%!";
  out.push_back(verb);
  out.push_back('(');
  if (v == nullptr) {
    out += "MISSING";
  } else if (v->is_null()) {
    out += "<nil>";
  } else {
    out += GoTypeName(*v) + "=" + FormatValue(*v);
  }
  out.push_back(')');
  return out;
}

// Outer callers leave the depth at 0; the calls for elements pass one more.
std::string FormatOne(const Json& v, char verb, const Spec& sp,
                      int depth = 0);

std::string FormatInt(const Json& v, char verb, const Spec& sp) {
  // Unsigned values are kept apart because those above the int64_t maximum would turn negative if
  // read as signed.
  bool is_unsigned = v.is_number_unsigned();
  int64_t x = is_unsigned ? 0 : v.get<int64_t>();
  uint64_t u = is_unsigned ? v.get<uint64_t>() : 0;
  auto text = [&](int base, bool upper) {
    return is_unsigned ? UintText(u, base, upper) : IntText(x, base, upper);
  };
  std::string s;
  switch (verb) {
    case 'v':
    case 'd':
      s = text(10, false);
      break;
    case 'x':
      s = text(16, false);
      break;
    case 'X':
      s = text(16, true);
      break;
    case 'o':
      s = text(8, false);
      break;
    case 'b':
      s = text(2, false);
      break;
    // The character verbs return at once, so precision, sign and the 0x prefix below don't apply
    // to them.
    case 'c':
      return Pad(EncodeRune(static_cast<char32_t>(is_unsigned ? u : x)), sp,
                 false);
    case 'q':
      return Pad(QuoteRune(static_cast<char32_t>(is_unsigned ? u : x)), sp,
                 false);
    case 'U':
      return Pad(FormatU(static_cast<char32_t>(is_unsigned ? u : x)), sp,
                 false);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 's':
    case 't':
    default:
      return BadVerb(verb, &v);
  }
  // For integers precision is the least number of digits, not counting the sign: -5 with %.3d
  // gives "-005". Zero with precision 0 prints no digits at all.
  if (sp.prec >= 0) {
    bool neg = !s.empty() && s[0] == '-';
    std::string digits = neg ? s.substr(1) : s;
    if (sp.prec == 0 && digits == "0") digits.clear();
    if (digits.size() < static_cast<size_t>(sp.prec))
      digits.insert(0, sp.prec - digits.size(), '0');
    s = (neg ? "-" : "") + digits;
  }
  // The prefix comes after the precision step so that it isn't counted as digits: 255 with %#.4x
  // gives "0x00ff". It goes behind a minus sign.
  if (sp.sharp) {
    size_t at = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (verb == 'x') s.insert(at, "0x");
    if (verb == 'X') s.insert(at, "0X");
    if (verb == 'o') s.insert(at, "0");
  }
  // The text can be empty here, for zero with %.0d. Reading s[0] is then still defined and yields
  // the null character.
  if (s[0] != '-') {
    if (sp.plus)
      s.insert(s.begin(), '+');
    else if (sp.space)
      s.insert(s.begin(), ' ');
  }
  // A precision turns zero padding off: 5 with %06.3d gets three spaces and then "005".
  return Pad(s, sp, sp.prec < 0);
}

std::string FormatFloatVerb(double d, char verb, const Spec& sp) {
  std::string s;
  switch (verb) {
    case 'v':
      s = FormatFloat(d, 'g', sp.prec);
      break;
    case 'e':
    case 'E':
      s = FormatFloat(d, verb, sp.prec < 0 ? 6 : sp.prec);
      break;
    case 'f':
    case 'F':
      s = FormatFloat(d, 'f', sp.prec < 0 ? 6 : sp.prec);
      break;
    case 'g':
    case 'G':
      s = FormatFloat(d, verb, sp.prec);
      break;
    default:
      // Only the double is known here, so this is a marker. FormatOne sees the "%!" and builds the
      // note again with type and value.
      return BadVerb(verb, nullptr);
  }
  // Positive infinity arrives with a plus sign, which is kept only if the flag asks for it.
  if (s == "+Inf") s = sp.plus ? "+Inf" : (sp.space ? " Inf" : "Inf");
  if (s[0] != '-' && s[0] != '+' && s != "NaN" && s != " Inf") {
    if (sp.plus)
      s.insert(s.begin(), '+');
    else if (sp.space)
      s.insert(s.begin(), ' ');
  }
  // Infinity and NaN are padded with spaces even under the 0 flag.
  bool finite = std::isfinite(d);
  return Pad(s, sp, finite);
}

std::string FormatString(const std::string& str, char verb, const Spec& sp) {
  std::string s = str;
  switch (verb) {
    case 'v':
    case 's':
      if (sp.prec >= 0) {
        size_t i = 0;
        for (int n = 0; n < sp.prec && i < s.size(); ++n)
          i += DecodeRune(std::string_view(s).substr(i)).size;
        s.resize(i);
      }
      return Pad(s, sp, true);
    case 'q':
      return Pad(sp.plus ? QuoteToASCII(s) : Quote(s), sp, false);
    case 'x':
    case 'X': {
      const char* digits =
          verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      std::string out;
      // In hex the precision counts input bytes, not characters or digits.
      size_t n = sp.prec >= 0 ? std::min<size_t>(sp.prec, s.size()) : s.size();
      for (size_t i = 0; i < n; ++i) {
        if (sp.space && i > 0) out.push_back(' ');
        // For "hi", %#x writes the prefix once, 0x6869, while %# x repeats it for each byte: 0x68
        // 0x69.
        if (sp.sharp && (sp.space || i == 0)) out += verb == 'x' ? "0x" : "0X";
        // Where char is signed, a byte from 0x80 up would be negative and give a wrong index into
        // digits.
        unsigned char c = static_cast<unsigned char>(s[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
      }
      return Pad(out, sp, false);
    }
    default: {
      Json j = str;
      return BadVerb(verb, &j);
    }
  }
}

std::string FormatOne(const Json& v, char verb, const Spec& sp, int depth) {
  // Bounds the recursion, so a deeply nested value can't use up the stack. Scalars don't recurse
  // and still print below the limit.
  if (depth > kMaxPrintDepth && v.is_structured())
    return std::string("%!") + verb + "(DEPTH)";
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      if (verb == 'v') return Pad("<nil>", sp, false);
      return BadVerb(verb, &v);
    case Json::value_t::boolean:
      if (verb == 'v' || verb == 't')
        return Pad(v.get<bool>() ? "true" : "false", sp, false);
      return BadVerb(verb, &v);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return FormatInt(v, verb, sp);
    case Json::value_t::number_float: {
      std::string s = FormatFloatVerb(v.get<double>(), verb, sp);
      if (s.starts_with("%!")) return BadVerb(verb, &v);
      return s;
    }
    case Json::value_t::string:
      return FormatString(v.get_ref<const std::string&>(), verb, sp);
    case Json::value_t::binary:
      // The verb is ignored for binary data, which prints as its JSON text, a quoted base64
      // string.
      return Pad(MarshalJSON(v), sp, false);
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        // Elements get the same verb and options, so a width pads each of them and not the whole:
        // [1,2] with %3d gives "[  1   2]".
        out += FormatOne(e, verb, sp, depth + 1);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& it : SortedItems(v)) {
        if (!first) out.push_back(' ');
        first = false;
        // Keys go through the verb as well, so {"a":1} with %d gives "map[%!d(string=a):1]".
        out += FormatString(it.key(), verb, sp) + ":" +
               FormatOne(it.value(), verb, sp, depth + 1);
      }
      return out + "]";
    }
  }
  return "";
}

}  // namespace

std::string GoTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "<nil>";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
      return "int";
    // nlohmann's parser stores integers without a minus sign as unsigned, so a parsed 5 is named
    // uint64, while one made from a C++ int is named int.
    case Json::value_t::number_unsigned:
      return "uint64";
    case Json::value_t::number_float:
      return "float64";
    case Json::value_t::string:
      return "string";
    case Json::value_t::binary:
      return "[]uint8";
    case Json::value_t::array:
      return "[]interface {}";
    case Json::value_t::object:
      return "map[string]interface {}";
  }
  return "";
}

std::string FormatValue(const Json& v) { return FormatOne(v, 'v', Spec{}); }

std::string Sprint(std::span<const Json> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // A space goes only between two neighbours that are both not strings: 1, 2, "a", 3 gives "1
    // 2a3".
    if (i > 0 && !args[i].is_string() && !args[i - 1].is_string())
      out.push_back(' ');
    out += FormatValue(args[i]);
  }
  return out;
}

std::string Sprintln(std::span<const Json> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += FormatValue(args[i]);
  }
  out.push_back('\n');
  return out;
}

std::string Sprintf(std::string_view f, std::span<const Json> args) {
  std::string out;
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    Spec sp;
    // Flags may come in any order and repeat. A leading 0 is taken here, so %05d is the zero flag
    // and width 5. A minus cancels the zero flag whichever comes first.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-') {
        sp.minus = true;
        sp.zero = false;
      } else if (c == '+')
        sp.plus = true;
      else if (c == '#')
        sp.sharp = true;
      else if (c == '0')
        sp.zero = !sp.minus;
      else if (c == ' ')
        sp.space = true;
      else
        break;
    }
    // Reads digits at i and leaves the target alone if there are none. The cap is applied at each
    // digit, so a long number can't overflow n or ask for huge padding.
    auto number = [&](int* dst) {
      int n = 0;
      bool any = false;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = std::min(n * 10 + (f[i] - '0'), kMaxFormatWidth);
        ++i;
        any = true;
      }
      if (any) *dst = n;
      return any;
    };
    number(&sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A point without digits means precision 0, not the default.
      if (!number(&sp.prec)) sp.prec = 0;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    DecodedRune d = DecodeRune(f.substr(i));
    i += d.size;
    // A doubled percent sign takes no argument, and options between the two signs have no effect.
    if (d.rune == '%') {
      out.push_back('%');
      continue;
    }
    char verb = d.rune < 0x80 ? static_cast<char>(d.rune) : '?';
    if (argi >= args.size()) {
      out += "%!" + EncodeRune(d.rune) + "(MISSING)";
      continue;
    }
    const Json& arg = args[argi++];
    static constexpr std::string_view kVerbs = "vsqdtxXobcUeEfFgG";
    // Unknown verbs are stopped here because FormatOne wouldn't refuse them all: binary data
    // accepts any verb.
    if (d.rune >= 0x80 || kVerbs.find(verb) == std::string_view::npos) {
      // BadVerb takes a single char, but the verb may be a longer UTF-8 character. The '?' at
      // index 2, right after "%!", holds its place until the whole character is put in.
      std::string bad = BadVerb('?', &arg);
      bad.replace(2, 1, EncodeRune(d.rune));
      out += bad;
      continue;
    }
    out += FormatOne(arg, verb, sp);
  }
  // Arguments that no verb used are listed at the end: "%d" with 1 and 2 gives "1%!(EXTRA int=2)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += args[k].is_null()
                 ? "<nil>"
                 : GoTypeName(args[k]) + "=" + FormatValue(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace vn::encoding
