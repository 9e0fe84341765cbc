#include "core/encoding/gofmt.h"

#include <gtest/gtest.h>

namespace vn::encoding {
namespace {

TEST(GoFmt, SprintfVerbsFlagsAndErrors) {
  struct Case {
    const char* format;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"%d|%5d|%-5d|%05d|%+d", {3, 42, 42, -42, 5}, "3|   42|42   |-0042|+5"},
      {"%x %X %#x %o %b", {255, 255, 255, 8, 5}, "ff FF 0xff 10 101"},
      {"%c %q %U", {65, 65, 0x1F600}, "A 'A' U+1F600"},
      {"%s|%10s|%-10s|%.2s|%5s",
       {"hi", "hi", "hi", "h\u00e9llo", "\u00e9"},
       "hi|        hi|hi        |h\u00e9|    \u00e9"},
      {"%q %+q %x % x",
       {"a\"b", "\u263a", "hi", "hi"},
       R"("a\"b" "\u263a" 6869 68 69)"},
      {"%v %f %.2f %8.3f %e %g %g %v",
       {3.0, 3.14159, 3.14159, 3.14159, 1234.5678, 1e6, 100000.0, 1e21},
       "3 3.141590 3.14    3.142 1.234568e+03 1e+06 100000 1e+21"},
      {"%t %v %v", {true, nullptr, false}, "true <nil> false"},
      {"%s %d %s %z",
       {nullptr, 3.0, 3, 1},
       "%!s(<nil>) %!d(float64=3) %!s(int=3) %!z(int=1)"},
      {"%d %s", {1}, "1 %!s(MISSING)"},
      {"x", {1, "y"}, "x%!(EXTRA int=1, string=y)"},
      {"100%%", Json::array(), "100%"},
      {"%v|%d|%q",
       {Json::array({1, "a", nullptr}), Json::array({1, 2}),
        Json::array({"a", "b"})},
       R"([1 a <nil>]|[1 2]|["a" "b"])"},
      {"%v", {Json{{"b", 1}, {"a", "x"}}}, "map[a:x b:1]"},
      {"%.5d|%.3d|%.0d|%8.4d", {-42, 7, 0, 12}, "-00042|007||    0012"},
  };
  for (const Case& c : cases) {
    std::vector<Json> args(c.args.begin(), c.args.end());
    EXPECT_EQ(Sprintf(c.format, args), c.want) << c.format;
  }
}

TEST(GoFmt, LargePrecisionAndDeepValues) {
  // A precision or width of a million counts as the cap, and pads in one
  // step.
  std::vector<Json> one = {1};
  std::string padded = Sprintf("%.1000000d", one);
  ASSERT_EQ(padded.size(), size_t{kMaxFormatWidth});
  EXPECT_EQ(padded.find_first_not_of('0'), size_t{kMaxFormatWidth} - 1);
  EXPECT_EQ(Sprintf("%1000000d", one).size(), size_t{kMaxFormatWidth});
  EXPECT_EQ(Sprintf("%-99999999999s|", std::vector<Json>{"x"}).size(),
            size_t{kMaxFormatWidth} + 1);
  EXPECT_EQ(Sprintf("%.1000000f", std::vector<Json>{1.5}).size(),
            size_t{kMaxFormatWidth} + 2);
  EXPECT_EQ(Sprintf("%65536d", one).size(), 65536u);

  auto nested = [](int levels) {
    Json v = 1;
    for (int i = 0; i < levels; ++i) v = Json::array({std::move(v)});
    return v;
  };
  std::string full = FormatValue(nested(kMaxPrintDepth + 1));
  EXPECT_EQ(full, std::string(kMaxPrintDepth + 1, '[') + "1" +
                      std::string(kMaxPrintDepth + 1, ']'));
  std::vector<Json> deep = {nested(kMaxPrintDepth + 2)};
  EXPECT_EQ(Sprintf("%d", deep), std::string(kMaxPrintDepth + 1, '[') +
                                     "%!d(DEPTH)" +
                                     std::string(kMaxPrintDepth + 1, ']'));
}

TEST(GoFmt, SprintAndSprintln) {
  std::vector<Json> mixed = {"a", 1, 2, "b", 0.5};
  EXPECT_EQ(Sprint(mixed), "a1 2b0.5");
  EXPECT_EQ(Sprintln(mixed), "a 1 2 b 0.5\n");
  EXPECT_EQ(FormatValue(Json::parse(R"({"k":[1.5,{"z":null}]})")),
            "map[k:[1.5 map[z:<nil>]]]");
  EXPECT_EQ(GoTypeName(Json::array()), "[]interface {}");
}

}  // namespace
}  // namespace vn::encoding
