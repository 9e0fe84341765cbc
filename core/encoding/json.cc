#include "core/encoding/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/encoding/number.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the 8 bytes of w may need more than a copy in a JSON string:
// a control byte, a quote, a backslash, a byte of a multi-byte character or,
// with escape_html, one of < > &. False alarms only send the bytes to the
// careful path.
inline bool WordNeedsCare(uint64_t w, bool escape_html) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_byte = [](uint64_t x, uint8_t b) {
    uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHigh;
  };
  uint64_t r = ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) |
               has_byte(w, '"') | has_byte(w, '\\');
  if (escape_html) r |= has_byte(w, '<') | has_byte(w, '>') | has_byte(w, '&');
  return r != 0;
}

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

class Writer {
 public:
  Writer(std::string& out, const JsonOptions& opts) : out_(out), opts_(opts) {}

  void Value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<int64_t>());
        return;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<uint64_t>());
        return;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        // Non-finite numbers have no JSON form; they cannot come from parsed
        // input.
        out_ += std::isfinite(d) ? FormatJSONFloat(d) : "null";
        return;
      }
      case Json::value_t::string:
        AppendJSONString(out_, v.get_ref<const std::string&>(),
                         opts_.escape_html);
        return;
      case Json::value_t::binary:
        out_.push_back('"');
        AppendBase64(out_, v.get_binary());
        out_.push_back('"');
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
  void Newline(int depth) {
    if (opts_.indent.empty()) return;
    out_.push_back('\n');
    for (int i = 0; i < depth; ++i) out_ += opts_.indent;
  }

  void Array(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const Json& e : v) {
      if (!first) out_.push_back(',');
      first = false;
      Newline(depth + 1);
      Value(e, depth + 1);
    }
    Newline(depth);
    out_.push_back(']');
  }

  void Object(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    std::vector<Json::const_iterator> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.push_back(it);
    if (opts_.sort_keys) {
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.key() < b.key(); });
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& it : items) {
      if (!first) out_.push_back(',');
      first = false;
      Newline(depth + 1);
      AppendJSONString(out_, it.key(), opts_.escape_html);
      out_ += opts_.indent.empty() ? ":" : ": ";
      Value(it.value(), depth + 1);
    }
    Newline(depth);
    out_.push_back('}');
  }

  std::string& out_;
  const JsonOptions& opts_;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  auto flush = [&] { out.append(s.substr(start, i - start)); };
  while (i < s.size()) {
    // Runs of plain bytes are skipped eight at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (WordNeedsCare(w, escape_html)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                  !(escape_html && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped as Go
    // does.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out += "\\u202";
      out.push_back(kHex[d.rune & 0xF]);
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  flush();
  out.push_back('"');
}

std::string EncodeJSON(const Json& v, const JsonOptions& opts) {
  std::string out;
  Writer(out, opts).Value(v, 0);
  if (opts.final_newline) out.push_back('\n');
  return out;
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
