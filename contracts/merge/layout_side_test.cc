// A side whose whole change is layout (a file re-indented, spaces put
// around a sign) beside an edit of the other side: a clean merge keeps that
// side's layout with the other side's edit in it, or the merge refuses. It
// never writes the edit back in base's layout, which silently undoes the
// side's change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct LayoutCase {
  std::string path, base, ours, theirs;
  std::string want;  // the one clean answer, when the merge is taken
};

TEST(LayoutOnlySide, IsKeptOrRefused) {
  const LayoutCase cases[] = {
      {"a.json", "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 2\n  }\n}\n",
       "{\n    \"a\": 1,\n    \"b\": {\n        \"c\": 2\n    }\n}\n",
       "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 3\n  }\n}\n",
       "{\n    \"a\": 1,\n    \"b\": {\n        \"c\": 3\n    }\n}\n"},
      {"a.jsonc", "{\n  // a\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n\t// a\n\t\"a\": 1,\n\t\"b\": 2\n}\n",
       "{\n  // a\n  \"a\": 1,\n  \"b\": 3\n}\n",
       "{\n\t// a\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
      {"a.toml", "x = 1\ny = 2\n\n[t]\nz = 3\n", "x=1\ny=2\n\n[t]\nz=3\n",
       "x = 1\ny = 2\n\n[t]\nz = 4\n", "x=1\ny=2\n\n[t]\nz=4\n"},
      {"a.yaml", "a:\n  b: 1\n  c: 2\n", "a:\n    b: 1\n    c: 2\n",
       "a:\n  b: 1\n  c: 3\n", "a:\n    b: 1\n    c: 3\n"},
      {"a.xml", "<a>\n  <b>1</b>\n  <c>2</c>\n</a>\n",
       "<a>\n    <b>1</b>\n    <c>2</c>\n</a>\n",
       "<a>\n  <b>1</b>\n  <c>3</c>\n</a>\n",
       "<a>\n    <b>1</b>\n    <c>3</c>\n</a>\n"},
      {"a.ini", "[s]\na = 1\nb = 2\n", "[s]\na=1\nb=2\n", "[s]\na = 1\nb = 3\n",
       "[s]\na=1\nb=3\n"},
      {"run.sh", "f() {\n  echo 1\n}\n\ng() {\n  echo 2\n}\n",
       "f() {\n    echo 1\n}\n\ng() {\n    echo 2\n}\n",
       "f() {\n  echo 1\n}\n\ng() {\n  echo 3\n}\n",
       "f() {\n    echo 1\n}\n\ng() {\n    echo 3\n}\n"},
      {"a.ts",
       "function f() {\n  return 1;\n}\n\nfunction g() {\n  return 2;\n}\n",
       "function f() {\n    return 1;\n}\n\nfunction g() {\n    return 2;\n}\n",
       "function f() {\n  return 1;\n}\n\nfunction g() {\n  return 3;\n}\n",
       "function f() {\n    return 1;\n}\n\nfunction g() {\n    return "
       "3;\n}\n"},
  };
  for (const LayoutCase& c : cases) {
    for (bool swap : {false, true}) {
      SCOPED_TRACE(c.path + (swap ? " (theirs re-lays)" : ""));
      std::optional<std::string> got =
          swap ? TryAutoMerge(c.path, c.base, c.theirs, c.ours)
               : TryAutoMerge(c.path, c.base, c.ours, c.theirs);
      if (got) {
        EXPECT_EQ(*got, c.want);
      }
    }
  }
}

}  // namespace
}  // namespace vn::merge
