/*
 * The parser, printer and literal functions are checked here against recorded results and small
 * tables. Recorded data comes from the testdata directory, named by a relative path, so the tests
 * depend on the working directory; one test also walks an installed Go source tree. Small helpers
 * read the files and flatten a tree into strings, which lets whole lists be compared at once.
 * Further tests cover the nesting limit, comments that share a line, and the rules for string and
 * integer literals.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/golang/literal.h"
#include "core/golang/parser.h"
#include "core/golang/printer.h"

namespace vn::golang {
namespace {

// Opened in binary mode so that carriage returns and byte offsets survive. A file that cannot be
// opened yields an empty string and no error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty text is not valid JSON, so a missing golden file ends in a parse exception here and not
// in a test that compares nothing.
nlohmann::json ReadJSON(const std::string& name) {
  return nlohmann::json::parse(ReadFile("testdata/" + name));
}

// The Go standard library sources of the golang-1.19-src package, which
// scripts/setup installs.
std::filesystem::path GoSourceRoot() {
  // Takes the first directory that exists; an empty path tells the caller that neither does.
  for (const char* p : {"/usr/share/go-1.19/src", "/usr/lib/go-1.19/src"}) {
    if (std::filesystem::is_directory(p)) return p;
  }
  return {};
}

// Collects the first error of each file that fails and compares the whole map with the recorded
// one. A file that newly fails and a recorded file that now parses both show up as differences.
TEST(ParseFile, EveryStandardLibraryFileParsesAndKnownBrokenOnesFailAlike) {
  std::filesystem::path root = GoSourceRoot();
  ASSERT_FALSE(root.empty()) << "golang-1.19-src is not installed";
  // Go's own parser fails on exactly these files, with these first errors.
  std::map<std::string, std::string> expected;
  std::istringstream list(ReadFile("testdata/stdlib_broken.txt"));
  for (std::string line; std::getline(list, line);) {
    // A list line holds the relative path, a tab, and the error as "line:column: message", the
    // form built for the failed files below.
    size_t tab = line.find('\t');
    expected[line.substr(0, tab)] = line.substr(tab + 1);
  }
  // Catches a missing or truncated list, which ReadFile would pass on silently as a short or empty
  // text.
  ASSERT_GT(expected.size(), 40u);
  std::map<std::string, std::string> failed;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".go") continue;
    ++files;
    auto parsed = ParseFile(e.path().string(), ReadFile(e.path()));
    // A tree is expected even for a file with syntax errors.
    ASSERT_NE(parsed->Tree(), nullptr);
    if (!parsed->Ok()) {
      const SyntaxError& first = parsed->Errors().front();
      // Relative to the root, so the keys are the same whichever of the two directories was found.
      failed[std::filesystem::relative(e.path(), root).string()] =
          std::to_string(first.pos.line) + ":" +
          std::to_string(first.pos.column) + ": " + first.msg;
    }
  }
  // Without a lower bound on the number of files, an incomplete source tree could go unnoticed.
  EXPECT_GT(files, 5000);
  EXPECT_EQ(failed, expected);
}

// Lists the identifiers in the order Inspect visits them, each with its position and byte offset.
// The position follows line directives while the offset counts bytes of the file, so an error in
// either one is visible.
std::vector<std::string> IdentPositions(const ParsedFile& f) {
  std::vector<std::string> out;
  Inspect(f.Tree(), [&](const Node* n) {
    if (auto* id = As<Ident>(n)) {
      Position p = f.PositionOf(id->name_pos);
      out.push_back(std::string(id->name) + " " + p.String() + "@" +
                    std::to_string(p.offset));
    }
    // Returning true lets the walk go on into the children of the node.
    return true;
  });
  return out;
}

// Positions with line directives, printed nodes and comment groups against
// what Go's own parser and printer make of the same files.
TEST(ParseFile, MatchesTheGoToolchainOnTheGoldenFiles) {
  // An entry names its source file and holds the expected identifiers, printed nodes and comment
  // groups for it.
  for (const auto& g : ReadJSON("golden.json")) {
    std::string name = g["file"];
    SCOPED_TRACE(name);
    auto parsed = ParseFile(name, ReadFile("testdata/" + name));
    ASSERT_TRUE(parsed->Ok()) << ErrorListText(parsed->Errors());
    EXPECT_EQ(IdentPositions(*parsed),
              g["idents"].get<std::vector<std::string>>());

    std::vector<std::pair<int, std::string>> printed;
    PrinterConfig plain;
    auto print = [&](const Node* n) {
      printed.emplace_back(parsed->Source().PhysicalLine(NodePos(n)) == 0
                               ? 0
                               : parsed->PositionOf(NodePos(n)).line,
                           PrintNode(parsed->Source(), n, plain).value_or("?"));
    };
    for (const Decl* d : parsed->Tree()->decls) {
      if (auto* gd = As<GenDecl>(d)) {
        for (const Spec* s : gd->specs) {
          if (auto* vs = As<ValueSpec>(s)) {
            for (const Expr* v : vs->values) print(v);
          } else if (auto* ts = As<TypeSpec>(s)) {
            print(ts->type);
          }
        }
      } else if (auto* fd = As<FuncDecl>(d)) {
        // A shallow copy of the declaration: clearing body and doc on it leaves only the signature
        // to print and does not touch the parsed tree.
        FuncDecl head = *fd;
        head.body = nullptr;
        head.doc = nullptr;
        print(&head);
      }
    }
    // Compared as an ordered list, so the nodes must have been printed in source order as well as
    // with the right text.
    std::vector<std::pair<int, std::string>> want;
    for (const auto& p : g["printed"]) want.emplace_back(p["line"], p["text"]);
    EXPECT_EQ(printed, want);

    // The comment groups are read from a second parse that has comments switched on; the checks
    // above used the default options.
    ParseOptions with_comments;
    with_comments.comments = true;
    auto commented =
        ParseFile(name, ReadFile("testdata/" + name), with_comments);
    std::vector<std::array<int, 2>> groups;
    for (const CommentGroup* c : commented->Tree()->comments) {
      // Uses physical lines, so line directives inside the file do not shift the expected first
      // and last line of a group.
      groups.push_back({commented->Source().PhysicalLine(NodePos(c)),
                        commented->Source().PhysicalLine(NodeEnd(c))});
    }
    std::vector<std::array<int, 2>> want_groups;
    // A file without comments has null in the golden data, which stands for an empty list and
    // could not be converted to a vector.
    if (!g["comments"].is_null()) {
      want_groups = g["comments"].get<std::vector<std::array<int, 2>>>();
    }
    EXPECT_EQ(groups, want_groups);
  }
}

// The inputs sit in one text file, each after a header line "-- name --". They are split into a
// map by name and then matched with the golden errors.
TEST(ParseFile, ReportsBrokenInputsInGoWords) {
  std::string inputs = ReadFile("testdata/broken_inputs.txt");
  std::map<std::string, std::string> sources;
  size_t pos = 0;
  // For "-- a --\nx\n-- b --\n" the first round finds the name "a" at offset 3, the body at offset
  // 8, and the next header's line break at offset 9.
  while ((pos = inputs.find("-- ", pos)) != std::string::npos) {
    size_t end_name = inputs.find(" --\n", pos);
    std::string name = inputs.substr(pos + 3, end_name - pos - 3);
    size_t body = end_name + 4;
    size_t next = inputs.find("\n-- ", body);
    // The step of one keeps the final line break in this body and puts pos exactly on the next
    // header.
    next = next == std::string::npos ? inputs.size() : next + 1;
    sources[name] = inputs.substr(body, next - body);
    pos = next;
  }
  auto golden = ReadJSON("broken_golden.json");
  // Equal counts, together with the lookup by name below, mean that no input is left without an
  // expectation.
  ASSERT_EQ(sources.size(), golden.size());
  for (const auto& c : golden) {
    std::string name = c["name"];
    SCOPED_TRACE(name);
    auto parsed = ParseFile("x.go", sources.at(name));
    // The complete error text is compared, and the count separately, so an extra or missing error
    // is noticed as well.
    EXPECT_EQ(ErrorListText(parsed->Errors()), c["error"].get<std::string>());
    EXPECT_EQ(parsed->Errors().size(), c["errors"].get<size_t>());
  }
}

// Nested constructs are refused beyond a limit, while chains of operators and calls may be much
// longer. The second half checks that such long trees can be walked, printed and measured.
TEST(ParseFile, RefusesNestingBeyondTheLimitAndWalksLongChains) {
  std::string deep = "package p\nvar x = " + std::string(5000, '(') + "1" +
                     std::string(5000, ')') + "\n";
  auto parsed = ParseFile("deep.go", deep);
  ASSERT_FALSE(parsed->Ok());
  EXPECT_EQ(parsed->Errors().front().msg, "exceeded max nesting depth");

  // Nested blocks go through statements and not expressions, and must run into the same limit with
  // the same message.
  std::string blocks = "package p\nfunc f() {" + std::string(3000, '{') +
                       std::string(3000, '}') + "}\n";
  EXPECT_EQ(ParseFile("blocks.go", blocks)->Errors().front().msg,
            "exceeded max nesting depth");

  // Chains of operators and calls are read in loops and may be long; every
  // walker handles them.
  std::string chain = "package p\nconst c = 1";
  // Adds " + 1" 100000 times; the result is a single expression without parentheses, so the
  // nesting limit must not apply.
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  chain += "\nvar v = a";
  for (int i = 0; i < 20000; ++i) chain += ".b()";
  chain += "\n";
  auto long_chain = ParseFile("chain.go", chain);
  ASSERT_TRUE(long_chain->Ok()) << ErrorListText(long_chain->Errors());
  int idents = 0;
  // Visits the whole tree including both chains, and adds 1 for a node that is an identifier and 0
  // for another.
  Inspect(long_chain->Tree(), [&](const Node* n) {
    idents += As<Ident>(n) != nullptr;
    return true;
  });
  EXPECT_EQ(idents, 4 + 20000);  // p, c, v, a and every b
  auto* sum = As<GenDecl>(long_chain->Tree()->decls[0]);
  const Expr* value = As<ValueSpec>(sum->specs[0])->values[0];
  std::optional<std::string> printed =
      PrintNode(long_chain->Source(), value, PrinterConfig{});
  ASSERT_TRUE(printed.has_value());
  // The first "1" is one byte and each " + 1" four, which gives 400001 bytes.
  EXPECT_EQ(printed->size(), 1 + 100000 * 4);
  // "const c = " takes ten columns, so the value starts in column 11 and its end, just past the
  // last byte, is at 11 plus its length.
  EXPECT_EQ(long_chain->PositionOf(NodeEnd(value)).column,
            static_cast<int>(printed->size()) + 11);
  // The call chain nests the tree deeper than the printer follows: it
  // refuses instead of exhausting the stack.
  auto* calls = As<GenDecl>(long_chain->Tree()->decls[1]);
  EXPECT_FALSE(
      PrintNode(long_chain->Source(), As<ValueSpec>(calls->specs[0])->values[0])
          .has_value());
}

// Comments of one doc group that share a source line, after a blank or a
// lone carriage return (no line break in Go), are printed on one line,
// separated by a tab as Go's printer separates them: at the start of a line
// of their own, "//line a.go:5" would be a line directive that renumbers
// the rest of the file. Comments on lines of their own stay so.
TEST(Printer, CommentsSharingALineStayOnIt) {
  // The cases reach the shared line by a blank and by a carriage return, in front of a function
  // and in front of a struct field; one case keeps its comments on separate lines.
  struct Case {
    std::string src, want;
  } cases[] = {
      {"package p\n\n/* x */\r//line a.go:5\nfunc F() {}\n",
       "/* x */\t//line a.go:5\nfunc F()"},
      {"package p\n\n/* x */ //line a.go:5\nfunc F() {}\n",
       "/* x */\t//line a.go:5\nfunc F()"},
      {"package p\n\n// a\n/* b */\n// c\nfunc F() {}\n",
       "// a\n/* b */\n// c\nfunc F()"},
      {"package p\n\ntype T struct {\n\t/* x */\r//line a.go:5\n\tB int\n}\n",
       "type T struct {\n\t/* x */\t//line a.go:5\n\tB int\n}"},
  };
  for (const auto& c : cases) {
    ParseOptions with_comments;
    with_comments.comments = true;
    auto parsed = ParseFile("a.go", c.src, with_comments);
    ASSERT_TRUE(parsed->Ok()) << ErrorListText(parsed->Errors());
    const Decl* d = parsed->Tree()->decls.front();
    // Declared outside the if because d may point to it until the node is printed. Only functions
    // need the copy, to print without a body.
    FuncDecl head;
    if (auto* fd = As<FuncDecl>(d)) {
      head = *fd;
      head.body = nullptr;
      d = &head;
    }
    EXPECT_EQ(PrintNode(parsed->Source(), d, {}).value_or("?"), c.want)
        << c.src;
  }
}

TEST(Literal, UnquoteFollowsGoRules) {
  struct Case {
    std::string lit;
    std::optional<std::string> value;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("a\tb\n\\\"")", "a\tb\n\\\""},
      {R"("\x41\101\u00e9\U0001F600")", "AA\u00e9\U0001F600"},
      {R"("\xff")", std::string("\xff")},
      {"`a\\n\r\nb`", "a\\n\nb"},
      {R"('a')", "a"},
      {R"('\n')", "\n"},
      {R"('\'')", "'"},
      {R"('\xff')", "\u00ff"},
      {R"('é')", "é"},
      {R"("\'")", std::nullopt},
      {R"('\"')", std::nullopt},
      {R"('ab')", std::nullopt},
      {R"('')", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\uD800")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("abc)", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {"`a`b`", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unquote(c.lit), c.value) << c.lit;
  }
  // A printable character such as é stays as it is, while control characters and bytes that are
  // not valid UTF-8 are written as escapes.
  EXPECT_EQ(Quote("a\"b\\\n\x01é\xff"), R"("a\"b\\\n\x01é\xff")");
  // Quoting and unquoting again must give back the same bytes.
  EXPECT_EQ(Unquote(Quote("tab\t\u00e9\x7f")), "tab\t\u00e9\x7f");
}

// The two 20-digit numbers lie on either side of the limit: the first is the largest 64-bit value,
// the second is one more and reports a range error. An underscore may follow a prefix or a leading
// 0, but may not be doubled or stand at either end.
TEST(Literal, ParseUintTakesBasePrefixesAndSeparators) {
  struct Case {
    std::string text;
    uint64_t value;
    IntError error;
  } cases[] = {
      {"0", 0, IntError::kNone},
      {"42", 42, IntError::kNone},
      {"0x1F", 31, IntError::kNone},
      {"0X1f", 31, IntError::kNone},
      {"0o17", 15, IntError::kNone},
      {"017", 15, IntError::kNone},
      {"0b1010", 10, IntError::kNone},
      {"1_000_000", 1000000, IntError::kNone},
      {"0x_ff", 255, IntError::kNone},
      {"0_7", 7, IntError::kNone},
      {"18446744073709551615", UINT64_MAX, IntError::kNone},
      {"18446744073709551616", UINT64_MAX, IntError::kRange},
      {"", 0, IntError::kSyntax},
      {"0x", 0, IntError::kSyntax},
      {"08", 0, IntError::kSyntax},
      {"0b2", 0, IntError::kSyntax},
      {"1__0", 0, IntError::kSyntax},
      {"_1", 0, IntError::kSyntax},
      {"1_", 0, IntError::kSyntax},
      {"-1", 0, IntError::kSyntax},
      {"1.0", 0, IntError::kSyntax},
  };
  for (const Case& c : cases) {
    UintResult r = ParseUint(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    // A range error still carries a value, the largest one, so it is compared too; after a syntax
    // error the value is not looked at.
    if (c.error != IntError::kSyntax) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace vn::golang
