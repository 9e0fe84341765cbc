/*
 * Pins, byte for byte, the text that the encoding library writes and reads: numbers, quoted
 * strings, UTF-8, JSON, durations, times and display widths. Most tests hold a table of inputs
 * with literal results and run it through a loop that usually prints the failing input. Where a
 * table would cover too little, a test compares with a second reader or writer instead: the jq
 * program, the C library's wcwidth, or EncodeJSON called on its own. The tests pass no data to
 * each other, but the jq test needs a shell and a temporary directory, and the wcwidth test
 * changes the locale of the whole process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "core/encoding/ascii.h"
#include "core/encoding/duration.h"
#include "core/encoding/http_status.h"
#include "core/encoding/json.h"
#include "core/encoding/json_twice.h"
#include "core/encoding/number.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

using namespace std::chrono_literals;

TEST(Number, FloatFormsMatchGo) {
  struct Case {
    double v;
    const char* json;    // encoding/json
    const char* v_form;  // fmt %v
  };
  // The last row is 2^53 + 1, which a double can't hold. The literal itself rounds to
  // 9007199254740992, so both forms print that. The sum 0.1 + 0.2 needs 17 digits to read back as
  // the same double, and -0.0 must keep its sign.
  const Case cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {1, "1", "1"},
      {0.5, "0.5", "0.5"},
      {3.14, "3.14", "3.14"},
      {100, "100", "100"},
      {123456, "123456", "123456"},
      {1e6, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {1.5e10, "15000000000", "1.5e+10"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e21, "1e+21", "1e+21"},
      {0.0001, "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-05"},
      {1e-6, "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07"},
      {1.5e-10, "1.5e-10", "1.5e-10"},
      {1.5e300, "1.5e+300", "1.5e+300"},
      {5e-324, "5e-324", "5e-324"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {-2.5, "-2.5", "-2.5"},
      {9007199254740993.0, "9007199254740992", "9.007199254740992e+15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJSONFloat(c.v), c.json) << c.v;
    EXPECT_EQ(FormatFloatV(c.v), c.v_form) << c.v;
  }
  // JSON has no notation for NaN or the infinities, so these are checked in the %v form alone.
  EXPECT_EQ(FormatFloatV(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFloatV(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Precision means digits after the point for 'f' and 'e', but significant digits for 'g', which
// also drops trailing zeros: 0.5 with 'g' and 6 stays "0.5". A 'g' precision of 0 acts as 1, and
// -1 asks for the shortest text that reads back as the same value.
TEST(Number, FloatWithPrecision) {
  struct Case {
    double v;
    char fmt;
    int prec;
    const char* want;
  };
  // An exact tie rounds to the even digit, so 2.5 with no decimals gives "2", not "3". A negative
  // value that rounds to zero keeps its sign, as -0.001 does in "-0.0".
  const Case cases[] = {
      {3.14159, 'f', 2, "3.14"},
      {2.5, 'f', 0, "2"},
      {1e21, 'f', 1, "1000000000000000000000.0"},
      {-0.001, 'f', 1, "-0.0"},
      {1234.5678, 'e', 3, "1.235e+03"},
      {0, 'e', 2, "0.00e+00"},
      {1234.5678, 'g', 3, "1.23e+03"},
      {123456, 'g', 10, "123456"},
      {100, 'g', 3, "100"},
      {0.000012345, 'g', 2, "1.2e-05"},
      {1, 'g', 0, "1"},
      {1234.5678, 'E', -1, "1.2345678E+03"},
      {0.5, 'g', 6, "0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec), c.want)
        << c.v << " " << c.fmt << c.prec;
  }
}

TEST(Quote, MatchesStrconvQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\u00e9llo \u263a", "\"h\u00e9llo \u263a\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\xff", R"("\xff")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u2028", R"("\u2028")"},
      {"\u200b", R"("\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"'", R"("'")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;

  // Four hex digits are enough up to U+FFFF. The emoji lies above that and takes the eight-digit
  // \U form.
  EXPECT_EQ(QuoteToASCII("\u263a\U0001F600"), R"("\u263a\U0001f600")");
  // Each kind of literal escapes its own delimiter: the single quote here, the double quote in
  // Quote. The other quote passes through unchanged.
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), R"('"')");
  EXPECT_EQ(QuoteRune(0x263a), "'\u263a'");
  // The hex number is padded to at least four digits, so 0x41 becomes U+0041, while 0x1F600 keeps
  // its five.
  EXPECT_EQ(FormatU('A'), "U+0041");
  EXPECT_EQ(FormatU(0x1F600), "U+1F600");
  const std::string items[] = {"a", "b c"};
  EXPECT_EQ(FormatList(items), "[a b c]");
  EXPECT_EQ(FormatList({}), "[]");
}

// A name shown on a terminal: no byte of it may reach the terminal as a
// control (an escape sequence, a C1 CSI, a carriage return that rewrites the
// line), while every other byte, a backslash or non-ASCII letters included,
// stays as it is.
TEST(Quote, EscapeControlsLeavesNoControlByte) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {"x\\..\\f \"q\" \u00e9\u263a", "x\\..\\f \"q\" \u00e9\u263a"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string_view("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\u009b2J", "csi\\u009b2J"},
      {"\xc2", "\xc2"},  // a cut sequence is no C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.want;
}

// Beyond plain garbage, the table rejects sequences with a well-formed bit pattern that UTF-8
// still forbids. C0 80 is an overlong NUL, ED A0 80 a surrogate, and F4 90 80 80 would be
// 0x110000, one past the last code point.
TEST(UTF8, ValidationAndDecoding) {
  struct Case {
    std::string s;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"\u00e9\u263a\U0001F600", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\x80", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"a\xe2\x98", false},
      // Long ASCII runs, read in blocks, with a character or a fault just
      // inside, at or past a block's edge.
      {std::string(40, 'a') + "\xff", false},
      {std::string(16, 'a') + "\xff" + std::string(16, 'a'), false},
      {std::string(15, 'a') + "\xc3\xa9" + std::string(20, 'a'), true},
      {std::string(17, 'a') + "\xed\xa0\x80" + std::string(16, 'a'), false},
      {std::string(31, 'a') + "\xe2\x98", false},
      {std::string(32, 'a') + "\u263a" + std::string(15, 'a') + "\xc3", false},
      {std::string(32, 'a') + "\u263a" + std::string(33, 'a'), true},
  };
  // The input is quoted in the failure message because many rows hold bytes that aren't valid
  // text.
  for (const Case& c : cases) EXPECT_EQ(ValidUTF8(c.s), c.valid) << Quote(c.s);

  // A byte that can't be decoded counts as one character, so "a", the two-byte letter and 0xFF
  // make three.
  EXPECT_EQ(RuneCount("a\u00e9\xff"), 3u);
  // A run of bad bytes becomes a single replacement character: FF FE yields one U+FFFD, not two.
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "b"
  // would join it.
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"
                        "b\xc3"),
            "a\uFFFDb\uFFFD");
  // Decoding from the end has to step back over continuation bytes, here three bytes for U+263A. A
  // continuation byte with no lead byte before it is taken alone, with size 1.
  EXPECT_EQ(DecodeLastRune("x\u263a").rune, 0x263au);
  EXPECT_EQ(DecodeLastRune("x\x98").size, 1);
  // Surrogates have no UTF-8 form, so the replacement character is written in their place.
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
}

// The limit counts bytes, not characters, and the cut moves back to the nearest character start.
// In the third row the accented letter fills bytes 1 and 2, so a limit of 2 would split it and
// only "h" is left; a limit of 3 takes it whole.
TEST(UTF8, TruncateKeepsWholeCharacters) {
  struct Case {
    std::string s;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"h\u00e9llo", 2, "h"},
      {"h\u00e9llo", 3, "h\u00e9"},
      {"\U0001F600x", 3, ""},
      {"\U0001F600x", 4, "\U0001F600"},
      {"a\u263a", 3, "a"},
      {"a\xff"
       "b",
       2, "a\xff"},
  };
  for (const Case& c : cases) {
    std::string_view got = TruncateUTF8(c.s, c.max);
    EXPECT_EQ(got, c.want) << Quote(c.s) << " " << c.max;
    // Valid output is promised only for valid input. The row with a stray 0xFF keeps that byte, so
    // checking its result would fail.
    if (ValidUTF8(c.s)) {
      EXPECT_TRUE(ValidUTF8(got));
    }
  }
}

TEST(UTF8, SpaceAndTrim) {
  // Unicode spaces such as U+00A0 and U+3000 are trimmed along with the ASCII ones, and spaces
  // inside the text stay. A broken byte isn't a space, so it stops the trim and is kept.
  EXPECT_EQ(TrimSpace(" \t\u00a0x y\u3000\n"), "x y");
  EXPECT_EQ(TrimSpace("\u2028\u2029"), "");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_FALSE(IsPrint(0x2028));
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint(0x4E2D));
}

TEST(ASCII, CaseMappingLeavesOtherBytesAlone) {
  // "Ä" (C3 84) and a lone 0xC4 byte must come out unchanged; only A-Z/a-z
  // move.
  const std::string mixed = "HTTPS://Ex\xC3\x84mple-09_\xC4z";
  EXPECT_EQ(ToLowerASCII(mixed), "https://ex\xC3\x84mple-09_\xC4z");
  EXPECT_EQ(ToUpperASCII(mixed), "HTTPS://EX\xC3\x84MPLE-09_\xC4Z");
  // A default string_view has a null data pointer as well as length zero, so the mapping must not
  // read through the pointer.
  EXPECT_EQ(ToLowerASCII(std::string_view()), "");
}

// A code without a phrase, such as 299, and a number that can't be a status at all both give an
// empty string.
TEST(HTTPStatus, ReasonPhrases) {
  EXPECT_EQ(HTTPStatusText(200), "OK");
  EXPECT_EQ(HTTPStatusText(308), "Permanent Redirect");
  EXPECT_EQ(HTTPStatusText(404), "Not Found");
  EXPECT_EQ(HTTPStatusText(503), "Service Unavailable");
  EXPECT_EQ(HTTPStatusText(299), "");
  EXPECT_EQ(HTTPStatusText(-1), "");
}

TEST(JSON, StringEscapes) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  };
  const Case cases[] = {
      {"<a href=\"x\">&</a>", true,
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"<a>&", false, R"("<a>&")"},
      {"\u2028\u2029", false, R"("\u2028\u2029")"},
      {"\xff"
       "ok\xc3",
       true, R"("\ufffdok\ufffd")"},
      {"\x01\b\f\n\r\t\x1f", true, R"("\u0001\b\f\n\r\t\u001f")"},
      {"\x7f\u00e9/", true, "\"\x7f\u00e9/\""},
      {"back\\slash", true, R"("back\\slash")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJSONString(out, c.in, c.html);
    EXPECT_EQ(out, c.want);
  }
}

// Plain runs are skipped a word at a time: every byte that needs care is
// still found at every offset within a word.
TEST(JSON, StringEscapesAtEveryOffset) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},      {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"<", "\\u003c"},    {"&", "\\u0026"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}, {"\u2028", "\\u2028"}};
  for (const auto& [in, want] : specials) {
    // The offsets 0 to 16 cover two full eight-byte words and the first byte of a third. The tail
    // shrinks as the offset grows, so the plain bytes add up to 19 each time and at least three
    // follow the special one.
    for (size_t at = 0; at < 17; ++at) {
      std::string s = std::string(at, 'a') + in + std::string(19 - at, 'b');
      std::string out;
      AppendJSONString(out, s, true);
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + want +
                         std::string(19 - at, 'b') + "\"")
          << at;
    }
  }
}

// Keys come out in the order they were added, "zeta" before "alpha", unless sort_keys is set.
// Empty objects and arrays stay on one line even in the indented form.
TEST(JSON, IndentedAndCompactForms) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({1.5, -3, nullptr, true, "x"});
  v["empty_obj"] = Json::object();
  v["empty_arr"] = Json::array();
  // The first number is 2^64 - 1, which doesn't fit a signed 64-bit integer. It must stay unsigned
  // through the encoder, without a detour through double, to keep all its digits.
  v["nested"] = {{"b", 18446744073709551615u}, {"a", 1e-7}};

  EXPECT_EQ(MarshalIndentJSON(v),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    1.5,\n"
            "    -3,\n"
            "    null,\n"
            "    true,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n"
            "  \"nested\": {\n"
            "    \"b\": 18446744073709551615,\n"
            "    \"a\": 1e-7\n"
            "  }\n"
            "}\n");
  // The compact form has no spaces after colons or commas, and unlike the indented one it ends
  // without a newline.
  EXPECT_EQ(
      MarshalJSON(v),
      R"({"zeta":1,"alpha":[1.5,-3,null,true,"x"],"empty_obj":{},"empty_arr":[],)"
      R"("nested":{"b":18446744073709551615,"a":1e-7}})");
  // An empty indent selects the compact layout. Sorting reaches nested objects too, so "a" moves
  // ahead of "b" inside "nested".
  JsonOptions sorted;
  sorted.indent.clear();
  sorted.sort_keys = true;
  sorted.final_newline = false;
  EXPECT_EQ(EncodeJSON(v, sorted),
            R"({"alpha":[1.5,-3,null,true,"x"],"empty_arr":[],"empty_obj":{},)"
            R"("nested":{"a":1e-7,"b":18446744073709551615},"zeta":1})");
  // JSON has no type for raw bytes, so they are written as a base64 string. Four bytes make one
  // full group of three and one byte left over, hence the "==" at the end.
  EXPECT_EQ(MarshalJSON(Json::binary({'h', 'i', '!', '?'})), R"("aGkhPw==")");
  EXPECT_EQ(MarshalIndentJSON("s"), "\"s\"\n");
}

// Both forms written in one walk are the ones EncodeJSON writes alone, for
// every kind of value, keys and strings that need escapes included.
TEST(JSON, TwoFormsInOneWalk) {
  Json v = Json::object();
  v["zeta"] = "line\n\"quoted\" <b>\xff";
  v["a\tkey"] = Json::array({1.5, -3, nullptr, true, "x", Json::object(),
                             Json::array(), Json::binary({'h', 'i'})});
  v["nested"] = {{"b", 18446744073709551615u}, {"a", {{"deep", "\u2028"}}}};
  for (bool sorted : {false, true}) {
    for (bool html : {false, true}) {
      for (bool newline : {false, true}) {
        JsonOptions pretty;
        pretty.sort_keys = sorted;
        pretty.escape_html = html;
        pretty.final_newline = newline;
        // Copied after the other options are set, so the two forms differ in the indent alone.
        JsonOptions compact = pretty;
        compact.indent.clear();
        // The text already in the first string must survive, which shows that the function appends
        // to its outputs and doesn't overwrite them.
        std::string first = "kept:", second;
        EncodeJSONTwice(v, pretty, &first, "", &second);
        EXPECT_EQ(first, "kept:" + EncodeJSON(v, pretty));
        EXPECT_EQ(second, EncodeJSON(v, compact));
        // The second call swaps the roles: the first output is compact and the second is indented,
        // with a tab this time. Neither output is tied to one layout.
        std::string again, tabbed;
        JsonOptions tab = compact;
        tab.indent = "\t";
        EncodeJSONTwice(v, compact, &again, "\t", &tabbed);
        EXPECT_EQ(again, EncodeJSON(v, compact));
        EXPECT_EQ(tabbed, EncodeJSON(v, tab));
      }
    }
  }
}

// The generic form turns integers into doubles and sorts the keys. 9007199254740993 is 2^53 + 1,
// so it loses its last digit to rounding and ends in 992.
TEST(JSON, GenericFormAndParse) {
  // The arguments after the text are nlohmann's: no callback, exceptions on, comments not
  // accepted.
  Json v = Json::parse(R"({"b":9007199254740993,"a":[1,{"d":2,"c":3}]})",
                       nullptr, true, false);
  Json g = ToGenericJSON(v);
  EXPECT_TRUE(g["b"].is_number_float());
  EXPECT_EQ(MarshalJSON(g), R"({"a":[1,{"c":3,"d":2}],"b":9007199254740992})");
  EXPECT_TRUE(ParseJSON("[1, 2]").has_value());
  // Broken text comes back as an error value, not as an exception. Its message must not begin with
  // the prefix that nlohmann puts on its own exception texts.
  auto bad = ParseJSON("{oops");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kErrInvalidArgument));
  EXPECT_FALSE(bad.error().message().starts_with("[json.exception"));
}

TEST(JSON, DeepNestingIsRefusedWhenRead) {
  auto nested = [](int n, char open, char close) {
    return std::string(n, open) + std::string(n, close);
  };
  // Exactly the limit is still accepted. The compact form of nested empty arrays is the input
  // again, one bracket on each side per level, hence twice the depth in size.
  auto ok = ParseJSON(nested(kMaxJSONDepth, '[', ']'));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(MarshalJSON(*ok).size(), 2u * kMaxJSONDepth);
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_TRUE(ParseJSON("[\"\\\"" + std::string(600, '[') + "\"]").has_value());
  // The first row is one level too deep. The second never closes its brackets, yet the error must
  // name the nesting, so the depth check has to win over the syntax error. In the third the object
  // itself counts as a level, on top of arrays that alone would pass.
  for (const std::string& text :
       {nested(kMaxJSONDepth + 1, '[', ']'), std::string(200000, '['),
        "{\"a\":" + nested(kMaxJSONDepth, '[', ']') + "}"}) {
    auto bad = ParseJSON(text);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().Is(kErrInvalidArgument));
    EXPECT_EQ(bad.error().Text(), "json: nesting exceeds 512 levels");
    // The limit also holds when the target is plain nlohmann::json instead of Json.
    auto unordered = ParseJSONAs<nlohmann::json>(text);
    ASSERT_FALSE(unordered.has_value());
    EXPECT_EQ(unordered.error().Text(), "json: nesting exceeds 512 levels");
  }
  // Plain nlohmann::json stores an object in a sorted map, so the order of the input is gone when
  // it is dumped.
  EXPECT_EQ(ParseJSONAs<nlohmann::json>(R"({"b":1,"a":2})")->dump(),
            R"({"a":2,"b":1})");
  EXPECT_FALSE(
      ParseJSONAs<nlohmann::json>("{oops").error().message().starts_with(
          "[json.exception"));
}

// jq, an independent reader, gets back every string we escape.
TEST(JSON, JqReadsOurStrings) {
  const std::string texts[] = {"<tag>&amp;", "line\nbreak\ttab\x01",
                               "quote\"back\\slash", "\u2028sep\u2029",
                               "\u00e9\U0001F600"};
  Json arr = Json::array();
  for (const auto& t : texts) arr.push_back(t);
  // The process id keeps test processes that run at the same time from writing to the same file.
  auto path = std::filesystem::temp_directory_path() /
              ("vn_encoding_jq_" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary that ends with this statement, which flushes and closes the file
  // before jq opens it.
  std::ofstream(path) << MarshalIndentJSON(arr);
  // With -j jq prints raw strings and no newlines. The filter puts a NUL after each string, so
  // texts that contain newlines themselves can still be told apart.
  std::string cmd = "jq -j '.[] | ., \"\\u0000\"' " + path.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The status is that of the shell command, so a failing or absent jq fails the test here, before
  // the output is compared.
  ASSERT_EQ(::pclose(p), 0);
  std::filesystem::remove(path);
  std::string want;
  // The NUL is built by count, because appending the literal "\0" would add nothing.
  for (const auto& t : texts) want += t + std::string(1, '\0');
  EXPECT_EQ(out, want);
}

// A duration is a signed sum of number and unit pairs: 1h2m3.5s is 3600 + 120 + 3.5 seconds, or
// 3723500ms. Microseconds may be spelled with u, the micro sign U+00B5 or the Greek letter U+03BC.
// Digits finer than a nanosecond are dropped, and zero may go without a unit.
TEST(Duration, ParseLikeGo) {
  struct Case {
    const char* in;
    Duration want;
  };
  const Case cases[] = {
      {"1h2m3.5s", 3723500ms},
      {"300ms", 300ms},
      {"1.5h", 5400s},
      {"-2m", -2min},
      {"+5s", 5s},
      {"0", 0s},
      {"-0", 0s},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"7ns", 7ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"2h45m", 165min},
      {"1.0000000001s", 1s},
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // The check must end the test on failure, since the next line reads the value, which an error
    // result doesn't have.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  struct Bad {
    const char* in;
    const char* msg;
  };
  // The number 9223372036854775808ns is one past the largest int64_t, so it fails here while its
  // negative is accepted above. 3000000h is about 1.08e19 nanoseconds and overflows as well. In
  // these messages non-ASCII text is shown as \x bytes, even the valid micro sign.
  const Bad bad[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {".s", R"(time: invalid duration ".s")"},
      {"soon", R"(time: invalid duration "soon")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const Bad& b : bad) {
    auto got = ParseDuration(b.in);
    ASSERT_FALSE(got.has_value()) << b.in;
    EXPECT_EQ(got.error().Text(), b.msg);
  }
}

// Below one second the text uses a single unit with a fraction, so 1500ns is 1.5 microseconds.
// From one second up, leading zero units are left out but those after the first are written:
// 1h0m0s. The smallest value has no positive counterpart in int64_t, so simply negating it would
// overflow.
TEST(Duration, FormatLikeGo) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {1500ns, "1.5\u00b5s"},
      {1100us, "1.1ms"},
      {300ms, "300ms"},
      {1s, "1s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {3723500ms, "1h2m3.5s"},
      {-2min, "-2m0s"},
      {1000000001ns, "1.000000001s"},
      {Duration(std::numeric_limits<int64_t>::max()),
       "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// The seconds are UTC and the offset is kept for printing: 12:34:56+02:00 is the instant 10:34:56
// UTC, yet prints with +02:00 again. The plain form drops the fraction, the nano form only its
// trailing zeros, so .100 becomes .1. A comma is accepted before the fraction but a point is
// written.
TEST(Time, RFC3339RoundTrips) {
  struct Case {
    const char* in;
    int64_t unix;
    int nsec;
    const char* rfc3339;
    const char* nano;
  };
  // In the row from 1969 the local time is half a second before midnight. That is second -1 plus
  // 500000000 nanoseconds, since nanoseconds count forward even before 1970, and the offset of
  // -00:30 adds 1800 seconds.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00Z"},
      {"2024-02-29T12:34:56.123456789+02:00", 1709202896, 123456789,
       "2024-02-29T12:34:56+02:00", "2024-02-29T12:34:56.123456789+02:00"},
      {"2024-01-01T00:00:00.100Z", 1704067200, 100000000,
       "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.1Z"},
      {"1969-12-31T23:59:59.5-00:30", -1 + 1800, 500000000,
       "1969-12-31T23:59:59-00:30", "1969-12-31T23:59:59.5-00:30"},
      {"2024-01-01T00:00:00,25Z", 1704067200, 250000000, "2024-01-01T00:00:00Z",
       "2024-01-01T00:00:00.25Z"},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->UnixSeconds(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.rfc3339);
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
  }
  // The zero time is the first of January of year 1, not the Unix epoch, and a default Time equals
  // it.
  auto zero = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->IsZero());
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(FormatRFC3339(Time()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(Time::Unix(1709202896).In(-8 * 3600)),
            "2024-02-29T02:34:56-08:00");
}

// Two kinds of message are told apart. If the text doesn't fit the layout, the error names the
// unread rest and the layout piece it failed on. If it fits but a field is impossible, as the 29th
// of February 2023 is, the error names the field and leaves out the layout.
TEST(Time, ParseErrorsLikeGo) {
  struct Case {
    const char* in;
    const char* msg;
  };
  const Case cases[] = {
      {"bad",
       R"(parsing time "bad" as "2006-01-02T15:04:05Z07:00": cannot parse "bad" as "2006")"},
      {"2024-01-01",
       R"(parsing time "2024-01-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2024-01-01T00:00:00",
       R"(parsing time "2024-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-1-01T00:00:00Z",
       R"(parsing time "2024-1-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T00:00:00Z" as "01")"},
      {"2023-02-29T00:00:00Z",
       R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-13-01T00:00:00Z",
       R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2024-01-01T24:00:00Z",
       R"(parsing time "2024-01-01T24:00:00Z": hour out of range)"},
      {"2024-01-01T00:00:00Zjunk",
       R"(parsing time "2024-01-01T00:00:00Zjunk": extra text: "junk")"},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().Text(), c.msg);
  }
}

TEST(Time, ArithmeticAndCivil) {
  // The time sits on the last nanosecond of its second, so adding one has to carry into the
  // seconds, and subtracting 1500ms has to borrow.
  Time t = Time::Unix(1709202896, 999999999);
  Time u = t.Add(1ns);
  EXPECT_EQ(u.UnixSeconds(), 1709202897);
  EXPECT_EQ(u.Nanosecond(), 0);
  EXPECT_EQ(u.Sub(t), 1ns);
  EXPECT_EQ(t.Add(-1500ms).Sub(t), -1500ms);
  EXPECT_LT(t, u);
  // Equality compares the instant only, so the same moment at another offset is equal.
  EXPECT_EQ(t.In(3600), t);
  // From year 1 to 2100 is far more than the 292 years or so that 64-bit nanoseconds can hold. The
  // difference stops at the smallest value instead of wrapping round.
  EXPECT_EQ(Time().Sub(Time::Unix(4102444800)).count(),
            std::numeric_limits<int64_t>::min());
  CivilTime c = Time::Unix(951782400).Civil();  // 2000-02-29
  EXPECT_EQ(c.year, 2000);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  // FromCivil carries an excess month into the next year, where ParseRFC3339 rejects month 13.
  EXPECT_EQ(Time::FromCivil({2024, 13, 1, 0, 0, 0, 0}).UnixSeconds(),
            1735689600);  // 2025-01-01
  // The round trip is exact down to the last nanosecond, so the system clock type has to count
  // nanoseconds for this to pass.
  EXPECT_EQ(Time::FromSystem(t.ToSystem()), t);
}

// The C library's wcwidth in a UTF-8 locale is the independent reader:
// over whole blocks of Latin, Cyrillic, combining marks, kana, CJK
// ideographs, Hangul syllables and fullwidth forms, every character has the
// columns it gives.
TEST(Unicode, RuneWidthAgreesWithWcwidth) {
  // wcwidth follows LC_CTYPE, so the locale has to be set before the loops. A machine without this
  // locale skips the test.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x20, 0x7E},     {0xA0, 0x24F},    {0x300, 0x36F},   {0x400, 0x4FF},
      {0x3041, 0x30FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF01, 0xFF60},
  };
  for (const auto& [lo, hi] : blocks) {
    for (char32_t r = lo; r <= hi; ++r) {
      if (r == 0xAD) continue;  // the soft hyphen shows only at a break
      const int want = ::wcwidth(static_cast<wchar_t>(r));
      // A negative result means that the C library has no printable character there, so it gives
      // nothing to compare with.
      if (want < 0) continue;
      ASSERT_EQ(RuneWidth(r), want) << std::hex << static_cast<uint32_t>(r);
    }
  }
  std::setlocale(LC_CTYPE, "C");
}

// Ideographs and Hangul syllables take two columns, combining marks none, and a broken byte one.
// The third row is four ideographs, a slash and ".md": 8 + 1 + 3 = 12.
TEST(Unicode, DisplayWidthAndPadding) {
  struct Case {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},         {"src/main.go", 11},    {"文档/说明.md", 12},
      {"한글.txt", 8}, {"e\u0301te\u0301", 3}, {"\xff\xfe", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
    EXPECT_EQ(DisplayWidth(PadToWidth(c.text, 14)),
              std::max<size_t>(14, c.width))
        << c.text;
  }
  // Padding only adds. The text is four columns wide, already more than the three asked for, and
  // must not be cut.
  EXPECT_EQ(PadToWidth("文档", 3), "文档");
}

}  // namespace
}  // namespace vn::encoding
