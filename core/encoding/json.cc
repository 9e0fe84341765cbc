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

// Copies the plain bytes of d from i on into p, sixteen or eight at a time,
// up to the first that may need care or until fewer than eight are left
// before end; gives where it stopped. p has room for six bytes per byte
// before end, so whole blocks may be stored past the run.
size_t CopyPlainRun(const char* d, size_t i, size_t end, bool escape_html,
                    char*& p) {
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
    const unsigned k = mask == 0 ? 16 : __builtin_ctz(mask);
    p += k;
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
    i += k;
    if (k < 8) return i;
  }
  return i;
}

// Writes the escaped form of s from i on into p until at least end, and
// gives where it stopped: at end, or up to three bytes past it when a
// character began before end. p has room for six bytes per byte read.
size_t EscapeInto(std::string_view s, size_t i, size_t end, bool escape_html,
                  char*& p) {
  const char* d = s.data();
  while (i < end) {
    i = CopyPlainRun(d, i, end, escape_html, p);
    if (i >= end) break;
    const unsigned char b = static_cast<unsigned char>(d[i]);
    if (b < 0x80) {
      const bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                        !(escape_html && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        *p++ = static_cast<char>(b);
        ++i;
        continue;
      }
      *p++ = '\\';
      switch (b) {
        case '"':
          *p++ = '"';
          break;
        case '\\':
          *p++ = '\\';
          break;
        case '\b':
          *p++ = 'b';
          break;
        case '\f':
          *p++ = 'f';
          break;
        case '\n':
          *p++ = 'n';
          break;
        case '\r':
          *p++ = 'r';
          break;
        case '\t':
          *p++ = 't';
          break;
        default:
          std::memcpy(p, "u00", 3);
          p[3] = kHex[b >> 4];
          p[4] = kHex[b & 0xF];
          p += 5;
      }
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      std::memcpy(p, "\\ufffd", 6);
      p += 6;
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped as Go
    // does.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      std::memcpy(p, "\\u202", 5);
      p[5] = kHex[r.rune & 0xF];
      p += 6;
    } else {
      std::memcpy(p, d + i, r.size);
      p += r.size;
    }
    i += r.size;
  }
  return i;
}

// Writes a value into one output, or into two at once whose forms differ
// only in indentation: each string of the value is escaped once, into the
// first, and copied from there into the second.
class Writer {
 public:
  Writer(std::string& out, const JsonOptions& opts)
      : out_(out), opts_(opts), indent_(&opts.indent) {}
  Writer(std::string& out, const JsonOptions& opts, std::string& second,
         const std::string& second_indent)
      : out_(out),
        opts_(opts),
        indent_(&opts.indent),
        second_(&second),
        second_indent_(&second_indent) {}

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
      case Json::value_t::binary: {
        const size_t at = out_.size();
        out_.push_back('"');
        AppendBase64(out_, v.get_binary());
        out_.push_back('"');
        Copied(at);
        return;
      }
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
  // What the first output gained since at, copied into the second.
  void Copied(size_t at) {
    if (second_ != nullptr) second_->append(std::string_view(out_).substr(at));
  }
  void String(const std::string& text) {
    const size_t at = out_.size();
    AppendJSONString(out_, text, opts_.escape_html);
    Copied(at);
  }

  static void Newline(std::string& out, const std::string& indent, int depth) {
    if (indent.empty()) return;
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out += indent;
  }
  void Newline(int depth) {
    Newline(out_, *indent_, depth);
    if (second_ != nullptr) Newline(*second_, *second_indent_, depth);
  }
  void Colon() {
    out_ += indent_->empty() ? ":" : ": ";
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
  const std::string* indent_;
  std::string* second_ = nullptr;
  const std::string* second_indent_ = nullptr;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  // The text is written straight into the string's buffer, a piece of the
  // input at a time: no byte comes out as more than six (\u00XX, \ufffd for
  // one invalid byte, \u2028 for three), so each piece gets room for six
  // times its length and the string is cut to what was written. The pieces
  // are small, so that the room asked for past the text stays within what a
  // caller reserved for it.
  constexpr size_t kPiece = 1024;
  size_t i = 0;
  while (i < s.size()) {
    const size_t end = std::min(s.size(), i + kPiece);
    const size_t at = out.size();
    // A character that begins before end may run three bytes past it.
    out.resize_and_overwrite(at + 6 * (end - i) + 8, [&](char* buf, size_t) {
      char* p = buf + at;
      i = EscapeInto(s, i, end, escape_html, p);
      return static_cast<size_t>(p - buf);
    });
  }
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
  Writer(*out, opts, *second, indent).Value(v, 0);
  if (opts.final_newline) {
    out->push_back('\n');
    second->push_back('\n');
  }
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
