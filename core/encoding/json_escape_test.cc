// The JSON string escapes against a byte-at-a-time writer of the same rules,
// on many random texts, and a value's text written as a JSON string in one
// pass against the same text escaped a second time.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/encoding/json.h"
#include "core/encoding/json_twice.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

// The rules of AppendJSONString, one byte or character at a time.
std::string ReferenceJSONString(std::string_view s, bool html) {
  std::string out = "\"";
  char hex[8];
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (b < 0x20 || (html && (b == '<' || b == '>' || b == '&'))) {
        std::snprintf(hex, sizeof hex, "\\u%04x", b);
        out += hex;
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(r.rune));
      out += hex;
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.size)));
    }
    i += static_cast<size_t>(r.size);
  }
  return out + "\"";
}

// A text of pieces that each need other handling: plain runs of every length
// around the sixteen and eight byte blocks, every ASCII byte, characters of
// two to four bytes, the JavaScript line ends, and invalid or cut-off UTF-8
// (a text may end inside a character).
std::string RandomText(std::mt19937& rng, size_t pieces) {
  static const std::vector<std::string> kPieces = {"\xc3\xa9",
                                                   "\xe2\x82\xac",
                                                   "\xf0\x9d\x84\x9e",
                                                   "\u2028",
                                                   "\u2029",
                                                   "\xe2\x80\xa7",
                                                   "\x80",
                                                   "\xff",
                                                   "\xc3",
                                                   "\xe2\x80",
                                                   "\xf0\x9d\x84",
                                                   "\xc0\xaf",
                                                   "\xed\xa0\x80",
                                                   "\xf4\x90\x80\x80",
                                                   "\"",
                                                   "\\",
                                                   "<",
                                                   ">",
                                                   "&",
                                                   "\x7f",
                                                   "\xef\xbf\xbd"};
  std::string s;
  for (size_t k = 0; k < pieces; ++k) {
    switch (rng() % 4) {
      case 0:
        s.append(rng() % 40, static_cast<char>('a' + rng() % 26));
        break;
      case 1:
        s.push_back(static_cast<char>(rng() % 128));
        break;
      default:
        s += kPieces[rng() % kPieces.size()];
    }
  }
  return s;
}

TEST(JSONEscape, AgreesWithAByteAtATimeWriter) {
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    texts.push_back("plain text of seventeen" +
                    std::string(1, static_cast<char>(b)) + "x");
  }
  std::mt19937 rng(20261230);
  for (int n = 0; n < 3000; ++n) {
    // Some texts run past the pieces the writer works in, so that a
    // character may straddle their border.
    texts.push_back(RandomText(rng, n % 10 == 0 ? 400 : rng() % 40));
  }
  for (const std::string& s : texts) {
    for (bool html : {false, true}) {
      std::string out = "kept:";
      AppendJSONString(out, s, html);
      ASSERT_EQ(out, "kept:" + ReferenceJSONString(s, html))
          << testing::PrintToString(s) << " html " << html;
    }
  }
}

// A value of random strings (keys too), numbers, bytes and nesting.
Json RandomValue(std::mt19937& rng, int depth) {
  switch (depth > 2 ? rng() % 4 : rng() % 7) {
    case 0:
      return RandomText(rng, rng() % 30);
    case 1:
      return static_cast<int64_t>(rng() % 2001) - 1000;
    case 2:
      return rng() % 2 == 0 ? Json(nullptr) : Json(0.25 * (rng() % 9));
    case 3:
      return Json::binary({static_cast<uint8_t>(rng()), '"', '\\', '\n'});
    case 4: {
      Json a = Json::array();
      for (unsigned k = rng() % 4; k > 0; --k) {
        a.push_back(RandomValue(rng, depth + 1));
      }
      return a;
    }
    default: {
      Json o = Json::object();
      for (unsigned k = rng() % 4; k > 0; --k) {
        o[RandomText(rng, rng() % 4)] = RandomValue(rng, depth + 1);
      }
      return o;
    }
  }
}

TEST(JSONEscape, QuotedFormIsTheTextEscapedAgain) {
  std::mt19937 rng(88);
  std::vector<Json> values = {Json::object(), Json::array(), "", "\n",
                              Json::binary({})};
  // A long text in a record, as a tool's answer holds a file.
  values.push_back({{"content", RandomText(rng, 3000)}, {"path", "/a/b.h"}});
  for (int n = 0; n < 400; ++n) values.push_back(RandomValue(rng, 0));
  for (const Json& v : values) {
    for (bool sorted : {false, true}) {
      for (bool html : {false, true}) {
        for (const char* indent : {"  ", "", "\t"}) {
          JsonOptions opts;
          opts.sort_keys = sorted;
          opts.escape_html = html;
          opts.indent = indent;
          opts.final_newline = indent[0] != ' ';
          JsonOptions compact = opts;
          compact.indent.clear();
          std::string want = "kept:";
          AppendJSONString(want, EncodeJSON(v, opts), html);
          std::string quoted = "kept:", second = "also:";
          EncodeJSONQuoted(v, opts, &quoted, "", &second);
          ASSERT_EQ(quoted, want) << v.dump();
          ASSERT_EQ(second, "also:" + EncodeJSON(v, compact)) << v.dump();
          std::string alone = "kept:";
          EncodeJSONQuoted(v, opts, &alone);
          ASSERT_EQ(alone, want) << v.dump();
        }
      }
    }
  }
}

}  // namespace
}  // namespace vn::encoding
