/*
 * Runs small templates over one fixed JSON value and compares the output, or the exact text and
 * kind of the error, with what is expected. Render joins parsing and execution and hands a failure
 * of either stage to the caller as an error. Tests that concern parsing alone, or the output left
 * after a failed run, use Template directly.
 */
#include "core/tmpl/template.h"

#include <gtest/gtest.h>

#include "core/encoding/gofmt.h"

namespace vn::tmpl {
namespace {

// Built on the first call and then shared, so tests may only read it. The size is written
// 1000000.0 to decode as a float, which prints as 1e+06. The keys of m stand out of order so that
// sorted output can't come from insertion order, which ordered_json keeps.
const Json& Data() {
  static const Json data = Json::parse(R"({
    "name": "vn", "count": 3, "size": 1000000.0, "items": ["a", "b"],
    "m": {"z": 1, "a": 2}, "nested": {"x": {"y": "deep"}}, "empty": [],
    "flag": false, "nil": null, "html": "<b>&"
  })");
  return data;
}

// Partial output is lost on an execution failure, since only the error is returned; a test of that
// output must call Execute itself.
Result<std::string> Render(std::string_view text, Options options = {}) {
  VN_TRY(t, Template::Parse("vn", text, {}, options));
  std::string out;
  VN_CHECK_OK(t.Execute(Data(), out));
  return out;
}

TEST(Template, Renders) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Some rows turn on fine rules. An inner := declares a variable that ends with its block, so the
  // redeclared $x prints 2 inside the if and 1 after it, while a plain = changes the existing one.
  // A piped value becomes the last argument, so "x" piped into printf with "y" gives yx. The
  // function and returns one of its arguments, not a boolean: and 1 0 2 gives 0.
  const Case cases[] = {
      {"{{.name}} {{.nested.x.y}} {{.count}} {{.size}}", "vn deep 3 1e+06"},
      {"{{.missing}} {{.nested.nope.deeper}} {{.nil}}",
       "<no value> <no value> <nil>"},
      {"{{.items}} {{.m}} {{.flag}}", "[a b] map[a:2 z:1] false"},
      {"{{range .items}}[{{.}}]{{end}}", "[a][b]"},
      {"{{range $i, $v := .items}}{{$i}}={{$v}} {{end}}", "0=a 1=b "},
      {"{{range $k, $v := .m}}{{$k}}:{{$v}},{{end}}", "a:2,z:1,"},
      {"{{range $v := .items}}{{$v}}{{end}}", "ab"},
      {"{{range .empty}}x{{else}}none{{end}}{{range .missing}}x{{end}}",
       "none"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range .items}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
      {"{{range .items}}{{if eq . \"a\"}}{{continue}}{{end}}{{.}}{{end}}", "b"},
      {"{{if .flag}}y{{else if .count}}c{{else}}n{{end}}", "c"},
      {"{{if .flag}}y{{else if .nil}}c{{else}}n{{end}}", "n"},
      {"{{with .nested.x}}{{.y}}{{end}}{{with .missing}}x{{else}}w{{end}}",
       "deepw"},
      {"{{with .flag}}x{{else with .name}}{{.}}{{end}}", "vn"},
      {"{{with $v := .nested}}{{$v.x.y}}{{end}}", "deep"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{range .items}}{{$.name}}{{end}}", "vnvn"},
      {"a  {{- /* note */ -}}  b", "ab"},
      {"  {{- .name -}}  \n", "vn"},
      {"{{3 -}} {{- 4}}", "34"},
      {"{{len .items}} {{len .name}} {{len .m}}", "2 2 2"},
      {"{{index .items 1}} {{index .m \"z\"}} {{index .nested \"x\" \"y\"}} "
       "{{index .m \"q\"}}",
       "b 1 deep <nil>"},
      {"{{print 1 2 \"a\"}}|{{println .name 1}}", "1 2a|vn 1\n"},
      {"{{printf \"%-5s|%3d|%.1f|%q|%t|%x\" .name .count .size .name .flag "
       "255}}",
       "vn   |  3|1000000.0|\"vn\"|false|ff"},
      {"{{.name | printf \"%s!\"}} {{\"x\" | printf \"%s%s\" \"y\"}}",
       "vn! yx"},
      {"{{if and .count .name}}{{or .flag .missing \"d\"}}{{end}} {{and 1 0 "
       "2}}",
       "d 0"},
      {"{{not .flag}} {{not .items}}", "true false"},
      {"{{eq .name \"vn\"}} {{ne .count 3}} {{lt 1 2}} {{ge 2.5 2.5}} {{eq "
       ".name \"x\" \"vn\"}}",
       "true false true true true"},
      {"{{gt \"b\" \"a\"}} {{le 3 2}} {{eq .missing \"x\"}}",
       "true false false"},
      {"{{json .m}} {{json .html}} {{json .items}}",
       R"({"a":2,"z":1} "\u003cb\u003e\u0026" ["a","b"])"},
      {"{{(index .items 0)}} {{(index .nested \"x\").y}}", "a deep"},
      {"{{\"\\u00e9\\t\"}}{{`raw\\n`}} {{'a'}} {{0x10}} {{1e3}} {{-2}} {{1.5}}",
       "\u00e9\traw\\n 97 16 1000 -2 1.5"},
      {"{{/* only a comment */}}", ""},
      {"line1\nline2 {{.name}}", "line1\nline2 vn"},
  };
  for (const Case& c : cases) {
    auto got = Render(c.text);
    // Stops the test at a row without a value, because reading *got below would then be undefined;
    // a mere mismatch lets the later rows run.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // A width of a million on every element of a list writes 64 Ki characters
  // per element, not a million.
  auto wide = Render("{{range .items}}{{printf \"%1000000s\" .}}{{end}}");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 2u * encoding::kMaxFormatWidth);
}

// No data is involved, so these mistakes, unknown functions and variables among them, must be
// found before execution. The messages give a line but no column: the if without a pipeline stands
// after one newline and is reported at vn:2.
TEST(Template, ParseErrors) {
  struct Case {
    const char* text;
    const char* msg;
  };
  const Case cases[] = {
      {"{{foo}}", R"(template: vn:1: function "foo" not defined)"},
      {"{{if .x}}", "template: vn:1: unexpected EOF"},
      {"{{end}}", "template: vn:1: unexpected {{end}}"},
      {"{{else}}", "template: vn:1: unexpected {{else}}"},
      {"{{.x", "template: vn:1: unclosed action"},
      {"{{$x}}", R"(template: vn:1: undefined variable "$x")"},
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}",
       R"(template: vn:1: undefined variable "$y")"},
      {"line1\n{{if}}{{end}}", "template: vn:2: missing value for if"},
      {"{{/* x }}", "template: vn:1: unclosed comment"},
      {"{{/* x */ }}", "template: vn:1: comment ends before closing delimiter"},
      {"{{break}}", "template: vn:1: {{break}} outside {{range}}"},
      {"{{.a | 3}}",
       "template: vn:1: non executable command in pipeline stage 2"},
      {"{{(.a}}", "template: vn:1: unclosed left paren"},
      {"{{.a)}}", "template: vn:1: unexpected right paren U+0029 ')'"},
      {"{{\"abc}}", "template: vn:1: unterminated quoted string"},
      {"{{3x}}", R"(template: vn:1: bad number syntax: "3x")"},
      {"{{if 1}}{{else}}{{else}}{{end}}",
       "template: vn:1: expected end; found {{else}}"},
      {"{{range $a, $b, $c := .x}}{{end}}",
       "template: vn:1: too many declarations in range"},
      {"{{define \"x\"}}{{end}}",
       "template: vn:1: {{define}} is not supported"},
  };
  for (const Case& c : cases) {
    auto t = Template::Parse("vn", c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_TRUE(t.error().Is(kErrParse));
    EXPECT_EQ(t.error().Text(), c.msg) << c.text;
  }
}

TEST(Template, DeepNestingIsRefused) {
  auto ifs = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "{{if true}}\n";
    t += "x";
    for (int i = 0; i < n; ++i) t += "{{end}}";
    return t;
  };
  auto parens = [](int n) {
    return "{{" + std::string(n, '(') + "1" + std::string(n, ')') + "}}";
  };
  auto deepest_if = Render(ifs(kMaxNesting));
  ASSERT_TRUE(deepest_if.has_value()) << deepest_if.error().Text();
  // The newline after each of the 100 openings is plain text inside the block and is written
  // before the x.
  EXPECT_EQ(*deepest_if, std::string(kMaxNesting, '\n') + "x");
  EXPECT_EQ(Render(parens(kMaxNesting)).value_or(""), "1");
  // One level more fails at the line of the action that goes too deep; the
  // thousands of levels that overflowed the stack fail the same way.
  struct Case {
    std::string text, msg;
  } cases[] = {
      {ifs(kMaxNesting + 1), "template: vn:101: max expression depth exceeded"},
      {ifs(4000), "template: vn:101: max expression depth exceeded"},
      {parens(kMaxNesting + 1),
       "template: vn:1: max expression depth exceeded"},
      {parens(2000), "template: vn:1: max expression depth exceeded"},
  };
  for (const Case& c : cases) {
    auto t = Template::Parse("vn", c.text);
    ASSERT_FALSE(t.has_value()) << c.msg;
    EXPECT_TRUE(t.error().Is(kErrParse));
    EXPECT_EQ(t.error().Text(), c.msg);
  }
}

TEST(Template, LinesOfLateErrorsInLongTexts) {
  // Lines are counted once over the text, so a long one reports its real line
  // without recounting from the start at each token.
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "{{.name}}\n";
  text += "{{foo}}";
  auto t = Template::Parse("vn", text);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Text(),
            R"(template: vn:50001: function "foo" not defined)");
}

TEST(Template, ExecutionErrors) {
  struct Case {
    const char* text;
    const char* msg;
  };
  const Case cases[] = {
      {"{{.missing}}",
       R"(template: vn:1:2: executing "vn" at <.missing>: map has no entry for key "missing")"},
      {"x\n {{.nested.nope}}",
       R"(template: vn:2:3: executing "vn" at <.nested.nope>: map has no entry for key "nope")"},
      {"{{index .items 5}}",
       R"(template: vn:1:2: executing "vn" at <index .items 5>: error calling index: index out of range: 5)"},
      {"{{eq .count 3.0}}",
       R"(template: vn:1:2: executing "vn" at <eq .count 3.0>: error calling eq: incompatible types for comparison)"},
      {"{{.name.x}}",
       R"(template: vn:1:2: executing "vn" at <.name.x>: can't evaluate field x in type interface {})"},
      {"{{.nil.x}}",
       R"(template: vn:1:2: executing "vn" at <.nil.x>: nil pointer evaluating interface {}.x)"},
      {"{{len 3}}",
       R"(template: vn:1:2: executing "vn" at <len 3>: error calling len: len of type int)"},
      {"{{lt true false}}",
       R"(template: vn:1:2: executing "vn" at <lt true false>: error calling lt: invalid type for comparison)"},
      {"{{not}}",
       R"(template: vn:1:2: executing "vn" at <not>: wrong number of args for not: want 1 got 0)"},
      {"{{.count 1}}",
       R"(template: vn:1:2: executing "vn" at <.count>: count is not a method but has arguments)"},
  };
  // Without this option a lacking key gives a missing value instead of a failure, and the first
  // two rows would render.
  Options strict;
  strict.missing_key_error = true;
  for (const Case& c : cases) {
    auto got = Render(c.text, strict);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_TRUE(got.error().Is(kErrExec));
    EXPECT_EQ(got.error().Text(), c.msg) << c.text;
  }
}

TEST(Template, KeepsOutputBeforeFailureAndTakesExtraFunctions) {
  Options strict;
  strict.missing_key_error = true;
  auto t = Template::Parse("vn", "a{{.name}}{{.missing}}b", {}, strict);
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_FALSE(t->Execute(Data(), out).has_value());
  // The text a and the name vn were written before the lookup failed; the b after it was not.
  EXPECT_EQ(out, "avn");

  FuncMap funcs;
  // Receives the piped name as its single argument, just as the 3 arrives in the direct call,
  // where it fails the string check.
  funcs["upper"] = [](std::span<const Json> args) -> Result<Json> {
    if (args.size() != 1 || !args[0].is_string())
      return Fail("upper wants one text");
    std::string s = args[0];
    // The cast matters where char is signed: toupper is undefined for negative values other than
    // EOF.
    for (char& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Json(s);
  };
  auto u = Template::Parse("vn", "{{.name | upper}} {{upper 3}}", funcs);
  ASSERT_TRUE(u.has_value());
  // Execute appends, so the avn of the first run has to go before the next comparison.
  out.clear();
  auto st = u->Execute(Data(), out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(out, "VN ");
  // Column 20 is where upper 3 begins: 17 characters of the first action, a space and two braces
  // come before it.
  EXPECT_EQ(
      st.error().Text(),
      R"(template: vn:1:20: executing "vn" at <upper 3>: error calling upper: upper wants one text)");
}

}  // namespace
}  // namespace vn::tmpl
