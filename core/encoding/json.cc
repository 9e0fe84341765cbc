#include "core/encoding/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/encoding/json_twice.h"
#include "core/encoding/number.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendBase64(std::string& out, const std::vector<std::uint8_t>& data) {
  constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i + 1 == data.size()) {
    uint32_t v = data[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

// The first of the 8 bytes of w that may need more than a copy in a JSON
// string (a control byte, a quote, a backslash, a byte of a multi-byte
// character or, with escape_html, one of < > &), or 8 when none does. The
// tests may raise false alarms only above a true one, and the careful path
// looks at the byte named again.
inline unsigned FirstCareByte(uint64_t w, bool escape_html) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_byte = [](uint64_t x, uint8_t b) {
    uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHigh;
  };
  uint64_t r = ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) |
               has_byte(w, '"') | has_byte(w, '\\');
  if (escape_html) r |= has_byte(w, '<') | has_byte(w, '>') | has_byte(w, '&');
  if (r == 0) return 8;
  // Bytes are loaded little-endian: the first in memory is the lowest.
  return static_cast<unsigned>(__builtin_ctzll(r)) / 8;
}

// Copies the plain bytes of d from i on into p (and with kSecond into q as
// well), sixteen or eight at a time, up to the first that may need care or
// until fewer than eight are left before end; gives where it stopped. p and q
// have room for six bytes per byte before end, so whole blocks may be stored
// past the run.
template <bool kSecond>
size_t CopyPlainRun(const char* d, size_t i, size_t end, bool escape_html,
                    char*& p, char*& q) {
#if defined(__SSE2__)
  while (i + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // Compared as signed, a byte of a multi-byte character is below 0x20 too.
    __m128i care =
        _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    if (escape_html) {
      care = _mm_or_si128(
          care,
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))),
                       _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
    }
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(care));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    if constexpr (kSecond) _mm_storeu_si128(reinterpret_cast<__m128i*>(q), x);
    const unsigned k = mask == 0 ? 16 : __builtin_ctz(mask);
    p += k;
    if constexpr (kSecond) q += k;
    i += k;
    if (k < 16) return i;
  }
#endif
  while (i + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    const unsigned k = FirstCareByte(w, escape_html);
    std::memcpy(p, d + i, 8);
    p += k;
    if constexpr (kSecond) {
      std::memcpy(q, d + i, 8);
      q += k;
    }
    i += k;
    if (k < 8) return i;
  }
  return i;
}

// What one ASCII byte becomes inside a JSON string: itself, a short escape
// (\" \\ \b \f \n \r \t), \u00XX for another control byte or, with
// escape_html, for < > &. Its twice-escaped form is that text written inside
// another JSON string: each backslash doubled and a quote escaped.
struct AsciiEscape {
  char text[8];
  unsigned char size;
};
struct AsciiEscapeTable {
  AsciiEscape once[2][128];   // [escape_html][byte]
  AsciiEscape twice[2][128];  // [escape_html][byte]
};

constexpr AsciiEscapeTable MakeAsciiEscapeTable() {
  AsciiEscapeTable t{};
  for (int html = 0; html < 2; ++html) {
    for (int b = 0; b < 128; ++b) {
      AsciiEscape& e = t.once[html][b];
      auto put = [&e](char c) { e.text[e.size++] = c; };
      const bool tag = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(html != 0 && tag)) {
        put(static_cast<char>(b));
      } else {
        put('\\');
        switch (b) {
          case '"':
          case '\\':
            put(static_cast<char>(b));
            break;
          case '\b':
            put('b');
            break;
          case '\f':
            put('f');
            break;
          case '\n':
            put('n');
            break;
          case '\r':
            put('r');
            break;
          case '\t':
            put('t');
            break;
          default:
            put('u');
            put('0');
            put('0');
            put(kHex[b >> 4]);
            put(kHex[b & 0xF]);
        }
      }
      AsciiEscape& w = t.twice[html][b];
      for (unsigned k = 0; k < e.size; ++k) {
        if (e.text[k] == '\\' || e.text[k] == '"') w.text[w.size++] = '\\';
        w.text[w.size++] = e.text[k];
      }
    }
  }
  return t;
}

constexpr AsciiEscapeTable kAsciiEscapes = MakeAsciiEscapeTable();

// Stores an escape (eight bytes, of which size count) at p.
inline void PutEscape(const AsciiEscape& e, char*& p) {
  std::memcpy(p, e.text, sizeof e.text);
  p += e.size;
}

// Writes the escaped form of s from i on into p until at least end, and
// gives where it stopped: at end, or up to three bytes past it when a
// character began before end. With kTwice, p gets the escaped form written
// inside another JSON string (as AppendJSONString of the escaped text would
// write it, but in one pass), and with kSecond, q gets the escaped form once
// at the same time. p has room for seven bytes per byte read (six without
// kTwice), q for six, and both eight more.
template <bool kTwice, bool kSecond>
size_t EscapeInto(std::string_view s, size_t i, size_t end, bool escape_html,
                  char*& p, char*& q) {
  const char* d = s.data();
  const int html = escape_html ? 1 : 0;
  while (i < end) {
    i = CopyPlainRun<kSecond>(d, i, end, escape_html, p, q);
    if (i >= end) break;
    const unsigned char b = static_cast<unsigned char>(d[i]);
    if (b < 0x80) {
      PutEscape(
          kTwice ? kAsciiEscapes.twice[html][b] : kAsciiEscapes.once[html][b],
          p);
      if constexpr (kSecond) PutEscape(kAsciiEscapes.once[html][b], q);
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    // An invalid byte becomes U+FFFD; U+2028 and U+2029 end lines in
    // JavaScript, so they are escaped as Go does.
    char escape[6] = {'\\', 'u', 'f', 'f', 'f', 'd'};
    const bool invalid = r.rune == kRuneError && r.size == 1;
    if (!invalid && r.rune != 0x2028 && r.rune != 0x2029) {
      std::memcpy(p, d + i, static_cast<size_t>(r.size));
      p += r.size;
      if constexpr (kSecond) {
        std::memcpy(q, d + i, static_cast<size_t>(r.size));
        q += r.size;
      }
      i += r.size;
      continue;
    }
    if (!invalid) {
      std::memcpy(escape + 2, "202", 3);
      escape[5] = kHex[r.rune & 0xF];
    }
    if constexpr (kTwice) *p++ = '\\';
    std::memcpy(p, escape, 6);
    p += 6;
    if constexpr (kSecond) {
      std::memcpy(q, escape, 6);
      q += 6;
    }
    i += r.size;
  }
  return i;
}

// Appends the escaped form of s, without quotes, to out (written inside
// another JSON string with kTwice), and with kSecond the escaped form once to
// *second in the same pass. The text is written straight into the strings'
// buffers, a piece of the input at a time: no byte comes out as more than
// six (\u00XX, \ufffd for one invalid byte, \u2028 for three), or seven
// written twice, so each piece gets that room per byte and the strings are
// cut to what was written. The pieces are small, so that the room asked for
// past the text stays within what a caller reserved for it.
template <bool kTwice, bool kSecond>
void AppendEscaped(std::string& out, std::string* second, std::string_view s,
                   bool escape_html) {
  constexpr size_t kPiece = 1024;
  constexpr size_t kWidth = kTwice ? 7 : 6;
  size_t i = 0;
  while (i < s.size()) {
    const size_t end = std::min(s.size(), i + kPiece);
    const size_t at = out.size();
    // A character that begins before end may run three bytes past it, and an
    // escape is stored as eight bytes.
    out.resize_and_overwrite(
        at + kWidth * (end - i) + 16, [&](char* buf, size_t) {
          char* p = buf + at;
          if constexpr (kSecond) {
            const size_t at2 = second->size();
            second->resize_and_overwrite(
                at2 + 6 * (end - i) + 16, [&](char* buf2, size_t) {
                  char* q = buf2 + at2;
                  i = EscapeInto<kTwice, true>(s, i, end, escape_html, p, q);
                  return static_cast<size_t>(q - buf2);
                });
          } else {
            char* q = nullptr;
            i = EscapeInto<kTwice, false>(s, i, end, escape_html, p, q);
          }
          return static_cast<size_t>(p - buf);
        });
  }
}

// Writes a value into one output, or into two at once whose forms differ
// only in indentation: each string of the value is escaped once, into the
// first, and copied from there into the second. With quoted, the first
// output gets its form as the inside of a JSON string (the text escaped once
// more), and each string of the value is read once for both outputs.
class Writer {
 public:
  Writer(std::string& out, const JsonOptions& opts, bool quoted = false,
         std::string* second = nullptr,
         const std::string* second_indent = nullptr)
      : out_(out),
        opts_(opts),
        quoted_(quoted),
        second_(second),
        second_indent_(second_indent) {
    if (quoted_ && !opts.indent.empty()) {
      AppendJSONString(indent_, opts.indent, opts.escape_html);
      indent_ = indent_.substr(1, indent_.size() - 2);
    } else {
      indent_ = opts.indent;
    }
  }

  void Value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        Put("null");
        return;
      case Json::value_t::boolean:
        Put(v.get<bool>() ? "true" : "false");
        return;
      case Json::value_t::number_integer:
        Put(std::to_string(v.get<int64_t>()));
        return;
      case Json::value_t::number_unsigned:
        Put(std::to_string(v.get<uint64_t>()));
        return;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        // Non-finite numbers have no JSON form; they cannot come from parsed
        // input.
        Put(std::isfinite(d) ? FormatJSONFloat(d) : "null");
        return;
      }
      case Json::value_t::string:
        String(v.get_ref<const std::string&>());
        return;
      case Json::value_t::binary:
        Binary(v.get_binary());
        return;
      case Json::value_t::array:
        Array(v, depth);
        return;
      case Json::value_t::object:
        Object(v, depth);
        return;
    }
  }

 private:
  void Put(std::string_view text) {
    out_ += text;
    if (second_ != nullptr) *second_ += text;
  }
  void Put(char c) {
    out_.push_back(c);
    if (second_ != nullptr) second_->push_back(c);
  }
  // A quote around a string: escaped in a quoted first output.
  void Quote() {
    if (quoted_) out_.push_back('\\');
    Put('"');
  }
  void Binary(const Json::binary_t& data) {
    Quote();
    const size_t at = out_.size();
    AppendBase64(out_, data);
    if (second_ != nullptr) second_->append(std::string_view(out_).substr(at));
    Quote();
  }
  void String(const std::string& text) {
    if (!quoted_) {
      const size_t at = out_.size();
      AppendJSONString(out_, text, opts_.escape_html);
      if (second_ != nullptr)
        second_->append(std::string_view(out_).substr(at));
      return;
    }
    Quote();
    if (second_ != nullptr) {
      AppendEscaped<true, true>(out_, second_, text, opts_.escape_html);
    } else {
      AppendEscaped<true, false>(out_, nullptr, text, opts_.escape_html);
    }
    Quote();
  }

  static void Newline(std::string& out, std::string_view newline,
                      std::string_view indent, int depth) {
    if (indent.empty()) return;
    out += newline;
    for (int i = 0; i < depth; ++i) out += indent;
  }
  void Newline(int depth) {
    Newline(out_, quoted_ ? "\\n" : "\n", indent_, depth);
    if (second_ != nullptr) Newline(*second_, "\n", *second_indent_, depth);
  }
  void Colon() {
    out_ += indent_.empty() ? ":" : ": ";
    if (second_ != nullptr) *second_ += second_indent_->empty() ? ":" : ": ";
  }

  void Array(const Json& v, int depth) {
    if (v.empty()) {
      Put("[]");
      return;
    }
    Put('[');
    bool first = true;
    for (const Json& e : v) {
      if (!first) Put(',');
      first = false;
      Newline(depth + 1);
      Value(e, depth + 1);
    }
    Newline(depth);
    Put(']');
  }

  void Object(const Json& v, int depth) {
    if (v.empty()) {
      Put("{}");
      return;
    }
    std::vector<Json::const_iterator> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.push_back(it);
    if (opts_.sort_keys) {
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.key() < b.key(); });
    }
    Put('{');
    bool first = true;
    for (const auto& it : items) {
      if (!first) Put(',');
      first = false;
      Newline(depth + 1);
      String(it.key());
      Colon();
      Value(it.value(), depth + 1);
    }
    Newline(depth);
    Put('}');
  }

  std::string& out_;
  const JsonOptions& opts_;
  const bool quoted_;
  // The first output's indentation, escaped when it is quoted.
  std::string indent_;
  std::string* second_;
  const std::string* second_indent_;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  AppendEscaped<false, false>(out, nullptr, s, escape_html);
  out.push_back('"');
}

std::string EncodeJSON(const Json& v, const JsonOptions& opts) {
  std::string out;
  Writer(out, opts).Value(v, 0);
  if (opts.final_newline) out.push_back('\n');
  return out;
}

void EncodeJSONTwice(const Json& v, const JsonOptions& opts, std::string* out,
                     std::string_view second_indent, std::string* second) {
  const std::string indent(second_indent);
  Writer(*out, opts, false, second, &indent).Value(v, 0);
  if (opts.final_newline) {
    out->push_back('\n');
    second->push_back('\n');
  }
}

void EncodeJSONQuoted(const Json& v, const JsonOptions& opts,
                      std::string* quoted, std::string_view second_indent,
                      std::string* second) {
  const std::string indent(second_indent);
  quoted->push_back('"');
  Writer(*quoted, opts, true, second, &indent).Value(v, 0);
  if (opts.final_newline) {
    *quoted += "\\n";
    if (second != nullptr) second->push_back('\n');
  }
  quoted->push_back('"');
}

std::string MarshalJSON(const Json& v, bool escape_html) {
  JsonOptions opts;
  opts.indent.clear();
  opts.escape_html = escape_html;
  opts.final_newline = false;
  return EncodeJSON(v, opts);
}

std::string MarshalIndentJSON(const Json& v, bool escape_html) {
  JsonOptions opts;
  opts.escape_html = escape_html;
  return EncodeJSON(v, opts);
}

Json ToGenericJSON(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<uint64_t>());
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& e : v) out.push_back(ToGenericJSON(e));
      return out;
    }
    case Json::value_t::object: {
      std::vector<Json::const_iterator> items;
      for (auto it = v.begin(); it != v.end(); ++it) items.push_back(it);
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.key() < b.key(); });
      Json out = Json::object();
      for (const auto& it : items) out[it.key()] = ToGenericJSON(it.value());
      return out;
    }
    case Json::value_t::binary:
      return Json::parse(MarshalJSON(v));
    default:
      return v;
  }
}

Status CheckJSONDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) {
        return Fail(kErrInvalidArgument, "json: nesting exceeds " +
                                             std::to_string(kMaxJSONDepth) +
                                             " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return Ok();
}

Error JSONParseError(const std::exception& e) {
  // Drop the library's "[json.exception.parse_error.101] " tag.
  std::string msg = e.what();
  if (size_t close = msg.find("] ");
      msg.starts_with("[json.exception") && close != std::string::npos) {
    msg.erase(0, close + 2);
  }
  return Error(&kErrInvalidArgument, msg);
}

Result<Json> ParseJSON(std::string_view text) {
  return ParseJSONAs<Json>(text);
}

}  // namespace vn::encoding
