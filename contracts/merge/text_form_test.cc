// A side's change of the text's form (its line ends, a byte order mark, the
// end of its last line) stands in a clean merge of every kind, beside the
// other side's edit: theirs turning a CRLF script to LF so that it runs,
// ours saving a file with a byte order mark, a side dropping the final line
// end. Where the sides change the form differently, the merge refuses.
#include "contracts/merge/common/text_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// A file of each kind with two values apart, 11 and 22: ours changes the
// first to 33, theirs the second to 44.
struct KindFile {
  std::string path, text;
  // Whether the kind may refuse a change of form rather than keep it.
  bool may_refuse = false;
};

const std::vector<KindFile>& Files() {
  static const std::vector<KindFile> files = {
      {"run.sh", "a() {\n  echo 11\n}\n\nb() {\n  echo 22\n}\n"},
      {"a.rb", "def a\n  11\nend\n\ndef b\n  22\nend\n"},
      {"a.lua",
       "function a()\n  return 11\nend\n\nfunction b()\n  return 22\nend\n"},
      {"a.erl", "-module(a).\n\na() -> 11.\n\nb() -> 22.\n\nc() -> ok.\n"},
      {"a.ml", "let a = 11\n\nlet b = 22\n\nlet c = ()\n"},
      {"a.r",
       "a <- function() 11\n\nb <- function() 22\n\nc <- function() 0\n"},
      {"a.scm", "(define a 11)\n\n(define b 22)\n\n(define c 0)\n"},
      {"A.hs", "module A where\n\na = 11\n\nb = 22\n\nc = 0\n"},
      {"a.ex", "defmodule A do\n  def a, do: 11\n\n  def b, do: 22\nend\n"},
      {"a.nix", "{\n  a = 11;\n\n  b = 22;\n}\n"},
      {"a.m", "function a()\n  x = 11;\nend\n\nfunction b()\n  y = 22;\nend\n"},
      {"a.f90",
       "subroutine a\n  x = 11\nend subroutine a\n\nsubroutine b\n  y = 22\n"
       "end subroutine b\n"},
      {"a.py",
       "def a():\n    return 11\n\n\ndef b():\n    return 22\n\n\ndef c():\n"
       "    return 0\n",
       true},
      {"a.ts",
       "export function a() {\n  return 11;\n}\n\nexport function b() {\n"
       "  return 22;\n}\n"},
      {"a.rs", "fn a() -> i32 {\n    11\n}\n\nfn b() -> i32 {\n    22\n}\n"},
      {"a.go",
       "package a\n\nfunc a() int {\n\treturn 11\n}\n\nfunc b() int {\n"
       "\treturn 22\n}\n"},
      {"a.c",
       "int a(void) {\n  return 11;\n}\n\nint b(void) {\n  return 22;\n}\n"},
      {"a.json", "{\n  \"a\": 11,\n  \"x\": 0,\n  \"b\": 22\n}\n", true},
      {"a.toml", "a = 11\nx = 0\nb = 22\nc = 0\n", true},
      {"a.yaml", "a: 11\nx: 0\nb: 22\nc: 0\n", true},
  };
  return files;
}

// The form a version is written in.
struct Form {
  bool crlf = false, bom = false, ended = true;
  std::string lead;   // white space before the first line's text
  std::string trail;  // white space after the last line's end
};

std::string Written(std::string text, const Form& f) {
  text = f.lead + text + f.trail;
  if (!f.ended) text.pop_back();
  if (f.crlf) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    text = std::move(out);
  }
  if (f.bom) text.insert(0, "\xEF\xBB\xBF");
  return text;
}

std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(TextFormOfAMerge, FollowsTheSideThatChangedIt) {
  struct Case {
    std::string name;
    Form base, ours, theirs;
    std::optional<Form> want;  // nullopt: refused
    // A kind that writes its standard layout refuses a base not in it (Go
    // files do not end with empty lines).
    bool layout_may_refuse = false;
  };
  const Form lf, crlf{.crlf = true}, bom{.bom = true}, open{.ended = false};
  const Case cases[] = {
      {"theirs turns CRLF to LF", crlf, crlf, lf, lf},
      {"ours turns LF to CRLF", lf, crlf, lf, crlf},
      {"both turn CRLF to LF", crlf, lf, lf, lf},
      {"theirs drops the final line end", lf, lf, open, open},
      {"ours ends the last line", open, lf, open, lf},
      {"ours adds a byte order mark", lf, bom, lf, bom},
      {"theirs drops the byte order mark", bom, bom, lf, lf},
      {"ours drops all three of a CRLF text",
       {.crlf = true, .bom = true},
       {.ended = false},
       {.crlf = true, .bom = true},
       Form{.ended = false}},
      {"every version ends with two empty lines",
       {.trail = "\n\n"},
       {.trail = "\n\n"},
       {.trail = "\n\n"},
       Form{.trail = "\n\n"},
       true},
      {"theirs adds an empty line at the end",
       lf,
       lf,
       {.trail = "\n"},
       Form{.trail = "\n"},
       true},
      {"ours drops the empty lines at the end",
       {.trail = "\n\n"},
       lf,
       {.trail = "\n\n"},
       lf,
       true},
      {"theirs opens the text with an empty line",
       lf,
       lf,
       {.lead = "\n"},
       Form{.lead = "\n"},
       true},
      {"ours drops the empty lines a CRLF text opens with",
       {.crlf = true, .lead = "\n\n"},
       {.crlf = true},
       {.crlf = true, .lead = "\n\n"},
       Form{.crlf = true},
       true},
      {"every version indents the first line",
       {.lead = "\n  "},
       {.lead = "\n  "},
       {.lead = "\n  "},
       Form{.lead = "\n  "},
       true},
      {"both sides change the empty lines at the end apart",
       {.trail = "\n"},
       lf,
       {.trail = "\n\n"},
       std::nullopt},
      {"both sides change the blank lines at the start apart",
       {.lead = "\n"},
       lf,
       {.lead = "\n\n"},
       std::nullopt},
      {"theirs turns a text that ends with blanks to LF",
       {.crlf = true, .trail = "  \n"},
       {.crlf = true, .trail = "  \n"},
       {.trail = "  \n"},
       Form{.trail = "  \n"},
       true},
  };
  for (const KindFile& k : Files()) {
    const std::string ours = Sub(k.text, "11", "33");
    const std::string theirs = Sub(k.text, "22", "44");
    const std::string merged = Sub(ours, "22", "44");
    for (const Case& c : cases) {
      SCOPED_TRACE(k.path + ": " + c.name);
      std::optional<std::string> got =
          TryAutoMerge(k.path, Written(k.text, c.base), Written(ours, c.ours),
                       Written(theirs, c.theirs));
      if (!got && (k.may_refuse || c.layout_may_refuse)) continue;
      if (!c.want) {
        EXPECT_EQ(got, std::nullopt);
        continue;
      }
      EXPECT_EQ(got, Written(merged, *c.want));
    }
  }
}

// An empty base both sides fill has no form of its own: the sides' form
// stands where they agree (CR LF kept CR LF), and sides that write the line
// ends, a byte order mark or the final line end apart refuse.
TEST(TextFormOfAMerge, SidesFillingAnEmptyBaseDecideTogether) {
  const std::string ours = "def a():\n    return 1\n";
  const std::string theirs = "def b():\n    return 2\n";
  const std::string merged = theirs + "\n\n" + ours;
  const Form lf, crlf{.crlf = true}, bom{.bom = true}, open{.ended = false};
  struct Case {
    std::string name;
    Form ours, theirs;
    std::optional<Form> want;
  } cases[] = {
      {"both CR LF", crlf, crlf, crlf},
      {"both LF", lf, lf, lf},
      {"CR LF against LF", crlf, lf, std::nullopt},
      {"a byte order mark on one side", bom, lf, std::nullopt},
      {"one side's last line open", open, lf, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got =
        TryAutoMerge("pkg/__init__.py", "", Written(ours, c.ours),
                     Written(theirs, c.theirs));
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, Written(merged, *c.want));
    }
  }
}

// The final line end one side put back is written in the line ends the
// other side chose, not in its own: its own would mix the two.
TEST(TextFormOfAMerge, AFinalLineEndPutBackFollowsTheChosenLineEnds) {
  EXPECT_EQ(KeepTextForm("a\r\nb", "A\nb", "a\r\nB\r\n", "A\nB"), "A\nB\n");
  EXPECT_EQ(KeepTextForm("a\nb", "A\r\nb", "a\nB\n", "A\r\nB"), "A\r\nB\r\n");
}

// Sides that change the line ends two ways leave no form to follow.
TEST(TextFormOfAMerge, RefusesLineEndsChangedTwoWays) {
  const std::string base = "a() {\r\n  echo 11\n}\r\n\r\nb() {\n  echo 22\n}\n";
  EXPECT_EQ(TryAutoMerge("run.sh", base,
                         "a() {\n  echo 33\n}\n\nb() {\n  echo 22\n}\n",
                         "a() {\r\n  echo 11\r\n}\r\n\r\nb() {\r\n  echo 44\r\n"
                         "}\r\n"),
            std::nullopt);
}

}  // namespace
}  // namespace vn::merge
