/*
 * Feeds small HTML texts to TryAutoMerge and ValidateMerged and compares what comes back. A merge
 * case carries base, ours and theirs with the exact text wanted, white space included, or nullopt
 * where the merge has to refuse. The validation tests hand over a finished merged text as well and
 * compare the verdict's reason or its ok flag. Their two sides are plain readable paragraphs,
 * because the validator reports malformed output just when both sides can be read.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// The tables fill these fields by position, so reordering them would silently swap the roles of
// the four texts.
struct HtmlCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Puts both parts in unchanged and adds no line end after them, so a nonempty head or body must
// end in its own newline or the closing tag would land on its last line.
std::string Page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html>\n<html>\n  <head>\n" + std::string(head) +
         "  </head>\n  <body>\n" + std::string(body) + "  </body>\n</html>\n";
}

TEST(HTMLMerge, MergesElementsWithTheHeadKeyedByRole) {
  const std::string head =
      "    <meta charset=\"utf-8\">\n    <title>T</title>\n";
  const std::string body = "    <div id=\"a\">A</div>\n    <p id=\"b\">B</p>\n";
  // The merges that succeed change different elements: in the first, ours adds x.js while theirs
  // turns B into B2, and both survive. Position matters too, since jquery.js has to stay ahead of
  // app.js. The list case is refused although ours edits the first item and theirs the second, as
  // no id tells the items apart. In the unquoted attribute case both sides change the same
  // element, one its text and one its attributes, so its start tag is written anew with quotes
  // while the br beside it keeps its bytes.
  HtmlCase cases[] = {
      {"a script added to head, a paragraph changed", Page(head, body),
       Page(head + "    <script src=\"x.js\"></script>\n", body),
       Page(head, "    <div id=\"a\">A</div>\n    <p id=\"b\">B2</p>\n"),
       Page(head + "    <script src=\"x.js\"></script>\n",
            "    <div id=\"a\">A</div>\n    <p id=\"b\">B2</p>\n")},
      {"a script inserted before the one that needs it stays before it",
       Page(head + "    <script src=\"app.js\"></script>\n", body),
       Page(head + "    <script src=\"jquery.js\"></script>\n"
                   "    <script src=\"app.js\"></script>\n",
            body),
       Page(head + "    <script src=\"app.js\"></script>\n"
                   "    <link rel=\"icon\" href=\"i.png\">\n",
            body),
       Page(head + "    <script src=\"jquery.js\"></script>\n"
                   "    <script src=\"app.js\"></script>\n"
                   "    <link rel=\"icon\" href=\"i.png\">\n",
            body)},
      {"the title changed differently", Page(head, body),
       Page("    <meta charset=\"utf-8\">\n    <title>X</title>\n", body),
       Page("    <meta charset=\"utf-8\">\n    <title>Y</title>\n", body),
       std::nullopt},
      {"one new id added on both sides", Page(head, body),
       Page(head, body + "    <span id=\"n\">1</span>\n"),
       Page(head, "    <b id=\"n\">2</b>\n" + body), std::nullopt},
      {"list items without ids", "<ul><li>1</li><li>2</li></ul>",
       "<ul><li>0</li><li>2</li></ul>", "<ul><li>1</li><li>3</li></ul>",
       std::nullopt},
      {"a paragraph's inline text changed by ours, a sibling by theirs",
       "<div><p>Say <b>hi</b> now</p><i id=\"x\">1</i></div>",
       "<div><p>Say <b>hi</b> later</p><i id=\"x\">1</i></div>",
       "<div><p>Say <b>hi</b> now</p><i id=\"x\">2</i></div>",
       "<div><p>Say <b>hi</b> later</p><i id=\"x\">2</i></div>"},
      {"an unquoted attribute is quoted when its element is rebuilt",
       "<div><a href=x>1</a><br></div>", "<div><a href=x>2</a><br></div>",
       "<div><a href=x class=c>1</a><br></div>",
       "<div><a href=\"x\" class=\"c\">2</a><br></div>"},
      {"the document type and elements that share a line stay on it",
       "<!DOCTYPE html><html><head><title>a</title></head><body>"
       "<p id=\"x\">1</p>\n<p id=\"y\">2</p> <i id=\"z\">3</i></body></html>\n",
       "<!DOCTYPE html><html><head><title>a</title></head><body>"
       "<p id=\"x\">10</p>\n<p id=\"y\">2</p> <i id=\"z\">3</i></body></html>\n",
       "<!DOCTYPE html><html><head><title>a</title></head><body>"
       "<p id=\"x\">1</p>\n<p id=\"y\">2</p> <i id=\"z\">30</i></body></html>\n",
       "<!DOCTYPE html><html><head><title>a</title></head><body>"
       "<p id=\"x\">10</p>\n<p id=\"y\">2</p> <i id=\"z\">30</i></body></html>"
       "\n"},
      {"a comment keeps the empty line below it",
       "<html>\n<!-- c -->\n\n<head><title>a</title></head>\n<body id=\"b\">1</body>\n"
       "</html>\n",
       "<html>\n<!-- c -->\n\n<head><title>b</title></head>\n<body id=\"b\">1</body>\n"
       "</html>\n",
       "<html>\n<!-- c -->\n\n<head><title>a</title></head>\n<body id=\"b\">2</body>\n"
       "</html>\n",
       "<html>\n<!-- c -->\n\n<head><title>b</title></head>\n<body id=\"b\">2</body>\n"
       "</html>\n"},
      {"an end tag keeps its form",
       "<DIV\n><P ID=\"x\">1</P\n><P ID=\"y\">2</P></DIV\n>",
       "<DIV\n><P ID=\"x\">10</P\n><P ID=\"y\">2</P></DIV\n>",
       "<DIV\n><P ID=\"x\">1</P\n><P ID=\"y\">20</P></DIV\n>",
       "<DIV\n><P ID=\"x\">10</P\n><P ID=\"y\">20</P></DIV\n>"},
      {"the space between two inline elements set apart by the sides",
       "<div><a id=\"x\">1</a> <b id=\"y\">2</b></div>",
       "<div><a id=\"x\">10</a><b id=\"y\">2</b></div>",
       "<div><a id=\"x\">1</a>  <b id=\"y\">20</b></div>", std::nullopt},
      {"CRLF comes back CRLF",
       "<div>\r\n  <p id=\"a\">1</p>\r\n  <p id=\"b\">1</p>\r\n</div>\r\n",
       "<div>\r\n  <p id=\"a\">2</p>\r\n  <p id=\"b\">1</p>\r\n</div>\r\n",
       "<div>\r\n  <p id=\"a\">1</p>\r\n  <p id=\"b\">2</p>\r\n</div>\r\n",
       "<div>\r\n  <p id=\"a\">2</p>\r\n  <p id=\"b\">2</p>\r\n</div>\r\n"},
      {"a lone carriage return", "<div><p>a</p><i>x</i></div>",
       "<div><p>a\rb</p><i>x</i></div>", "<div><p>a</p><i>y</i></div>",
       std::nullopt},
      {"an implied end tag", "<div><p>a</div>", "<div><p>b</div>",
       "<div><p>c</div>", std::nullopt},
      {"a bare less-than sign", "<p>a</p>", "<p>a < b</p>", "<p>c</p>",
       std::nullopt},
      {"a link without an identity in head",
       "<html><head><link rel=\"stylesheet\"></head><body></body></html>",
       "<html><head><link rel=\"stylesheet\"><title>a</title></head><body>"
       "</body></html>",
       "<html><head><link rel=\"stylesheet\"><meta charset=\"x\"></head>"
       "<body></body></html>",
       std::nullopt},
  };
  // 100000 nested elements, 1.1 million bytes in all: a reader that recursed once per element
  // without a limit could run out of stack here, so the case wants a plain refusal.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  // Closing every element keeps the text balanced, so the refusal cannot be put down to a missing
  // end tag.
  for (int i = 0; i < 100000; ++i) deep += "</div>";
  // Theirs changes base as well, so handing back ours whole would lose the x and is no way out.
  EXPECT_EQ(TryAutoMerge("a.html", "<div></div>", deep, "<div>x</div>"),
            std::nullopt);
  for (const HtmlCase& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, and the name tells which row failed.
    EXPECT_EQ(TryAutoMerge("index.html", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Preformatted and raw text keeps its bytes wherever its element is
// written, children keep their column, and a delete against a change of an
// element's id is a conflict.
TEST(HTMLMerge, KeepsTheBytesOfPreformattedTextAndItsPlace) {
  // The pre, textarea and script parts are the same in all versions, and the wanted text is built
  // here too, so a changed indent or a lost empty line inside them fails the comparison.
  auto page = [](std::string_view a, std::string_view b) {
    return "<html>\n<body>\n<pre>\n  code\n    more\n\n</pre>\n"
           "<textarea>\nx\n  y</textarea>\n<script>\nif (a) {\n  b();\n}\n"
           "</script>\n" +
           std::string(a) + std::string(b) + "</body>\n</html>\n";
  };
  // Each paragraph owns its line end, so passing an empty string in its place removes the whole
  // line.
  const std::string a = "<p id=\"a\">x</p>\n", b = "<p id=\"b\">y</p>\n";
  // The last two rows are one conflict with the sides swapped, so the refusal must not depend on
  // which side deleted the paragraph.
  HtmlCase cases[] = {
      {"a delete against an edit beside preformatted text", page(a, b),
       page(a, ""), page("<p id=\"a\">x2</p>\n", b),
       page("<p id=\"a\">x2</p>\n", "")},
      {"a delete against a changed id", page(a, b), page(a, ""),
       page(a, "<p id=\"bee\">y</p>\n"), std::nullopt},
      {"a changed id against a delete", page(a, b),
       page(a, "<p id=\"bee\">y</p>\n"), page(a, ""), std::nullopt},
  };
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("index.html", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(HTMLValidate, ReportsNewDuplicateIdsAndBrokenTags) {
  const std::string base = "<div><p id=\"a\">1</p></div>";
  // Base has the id once and the merged text twice; 2 is above both 1 and base's count, so the id
  // is reported.
  EXPECT_EQ(ValidateMerged("a.html", base, "<p>o</p>", "<p>t</p>",
                           "<div><p id=\"a\">1</p><i id=\"a\"></i></div>")
                .reason,
            "html: duplicate element id \"a\"");
  // The lone start tag cannot be read while both sides can, which puts the blame on the merge.
  EXPECT_EQ(
      ValidateMerged("a.html", base, "<p>o</p>", "<p>t</p>", "<div>").reason,
      "html: merged output has malformed or unbalanced tags");
  // Here base itself has an unclosed tag, so the verdict is valid whatever the merged text holds.
  EXPECT_TRUE(
      ValidateMerged("a.html", "<div>", "<p>o</p>", "<p>t</p>", "<").ok);
}

TEST(HTMLValidate, JudgesEveryConstructOfTheMergedText) {
  const std::string broken =
      "html: merged output has malformed or unbalanced tags";
  // An empty want means a valid verdict. Tags inside a script or a comment do not count, a
  // document type is accepted before the first element but not after it, and attribute names that
  // differ in case alone are a repeat. Quoted and unquoted ids are the same id.
  struct Case {
    std::string merged, want;
  } cases[] = {
      {"<html><head><meta charset=utf-8><title>t</title></head>"
       "<body><br><img src=x></body></html>",
       ""},
      {"<div><script>if (a</b) x = '</div>';</script></div>", ""},
      {"<div><STYLE>p{}</style ></div>", ""},
      {"<div><!-- <p> --></div>", ""},
      {"<!DOCTYPE html>\n<p>x</p>", ""},
      {"<div/>", ""},
      {"<p>x</p><!doctype html>", broken},
      {"<div a=1 A=2></div>", broken},
      {"<div><p></div>", broken},
      {"<div><!-- x</div>", broken},
      {"<div><script>x</div>", broken},
      {"text alone", broken},
      {"<div><p id=b></p><p id=b></p></div>",
       "html: duplicate element id \"b\""},
      {"<div id=a><p id='a'></p></div>", "html: duplicate element id \"a\""},
  };
  for (const Case& c : cases) {
    // Base holds id a once and no b, so two elements of either id are more than base has.
    EXPECT_EQ(ValidateMerged("a.html", "<div id=\"a\"></div>", "<p>o</p>",
                             "<p>t</p>", c.merged)
                  .reason,
              c.want)
        << c.merged;
  }
}

}  // namespace
}  // namespace vn::merge
