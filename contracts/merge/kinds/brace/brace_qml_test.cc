/*
 * Checks QML handling from single keys up to whole merges. The key tests turn a source into its
 * list of declaration paths and pin which sources are refused; the merge tests feed base, ours and
 * theirs through the engine and compare the text, or expect a refusal. The validation test judges
 * merged texts written by hand, and the last test bounds the time spent on extreme nesting. The
 * merge and validation cases rest on the keys, so a change in key format can show up in several
 * tests.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace qml_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// The first source covers leaf members, including "required: true", which starts with a modifier
// word but is a binding. The second covers containers and checks that their own members are listed
// too. It also has one Rectangle with an id and one without, whose keys must differ although the
// type is the same.
TEST(QMLKeys, NameObjectsPropertiesAndBindings) {
  struct Case {
    std::string src;
    // Paths come in source order, a container before its members, with "::" between levels.
    std::vector<std::string> want;
  } cases[] = {
      {"ApplicationWindow {\n"
       "    id: root\n"
       "    property int count: 0\n"
       "    readonly property list<Item> items: [a, b]\n"
       "    required property string name\n"
       "    default property alias content: inner.data\n"
       "    required: true\n"
       "    signal clicked(int x, int y)\n"
       "    signal done;\n"
       "    function area(w, h): real { return w * h }\n"
       "    enum Mode { Fast, Slow }\n"
       "    width: parent.width / 2\n"
       "    anchors.fill: parent\n"
       "    onClicked: { count++ };\n"
       "}\n",
       {"root:ApplicationWindow", "root:ApplicationWindow::prop:id",
        "root:ApplicationWindow::prop:count",
        "root:ApplicationWindow::prop:items",
        "root:ApplicationWindow::prop:name",
        "root:ApplicationWindow::prop:content",
        "root:ApplicationWindow::bind:required",
        "root:ApplicationWindow::signal:clicked",
        "root:ApplicationWindow::signal:done",
        "root:ApplicationWindow::fn:area", "root:ApplicationWindow::enum:Mode",
        "root:ApplicationWindow::bind:width",
        "root:ApplicationWindow::bind:anchors.fill",
        "root:ApplicationWindow::bind:onClicked"}},
      {"Item {\n"
       "    component Badge: Rectangle { color: \"red\" }\n"
       "    anchors { fill: parent; margins: 4 }\n"
       "    Controls.Button { }\n"
       "    Rectangle { id: box; color: \"red\" }\n"
       "    Rectangle { Item { id: inner } }\n"
       "    NumberAnimation on x { duration: 200 }\n"
       "}\n",
       {"root:Item", "root:Item::component:Badge",
        "root:Item::component:Badge::bind:color", "root:Item::group:anchors",
        "root:Item::group:anchors::bind:fill",
        "root:Item::group:anchors::bind:margins",
        "root:Item::child:Controls.Button", "root:Item::child:Rectangle#box",
        "root:Item::child:Rectangle#box::prop:id",
        "root:Item::child:Rectangle#box::bind:color",
        "root:Item::child:Rectangle", "root:Item::child:Rectangle::child:Item#inner",
        "root:Item::child:Rectangle::child:Item#inner::prop:id",
        "root:Item::interceptor:NumberAnimation:on:x",
        "root:Item::interceptor:NumberAnimation:on:x::bind:duration"}},
  };
  // The source is printed on failure, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(Keys(".qml", c.src), c.want) << c.src;
}

// The marker "<fails>" stands alone when no root can be read, whereas "<body fails>" follows the
// root's key when only its members are refused.
TEST(QMLKeys, RefusesWhatItCannotDelimit) {
  // In the first source the token after the name is the comment, so the root check finds no "{".
  // In the second it finds ":" instead.
  for (std::string_view src : {
           "Item /* c */ { }\n",   // a comment between the root and its "{"
           "x: 1\n",               // a binding at the top level
           "Item { width: ( }\n",  // does not lex
       }) {
    EXPECT_EQ(Keys(".qml", src), std::vector<std::string>{"<fails>"}) << src;
  }
  // A "(" on the line after a signal starts a member of its own, which
  // refuses the body.
  EXPECT_EQ(Keys(".qml", "Item {\n    signal done\n    (x)\n}\n"),
            std::vector<std::string>({"root:Item", "root:Item::<body fails>"}));
}

const char kImports[] = "import QtQuick\nimport QtQuick.Controls\n\n";

// The members must end with a line break, because the closing brace is appended directly and has
// to stand on its own line.
std::string Window(std::string_view members) {
  return std::string(kImports) + "ApplicationWindow {\n" +
         std::string(members) + "}\n";
}

// The child has an id, so it keeps the key "child:Rectangle#box" on both sides and edits within it
// can be merged.
const char kMembers[] =
    "    id: root\n    width: 640\n    height: 480\n\n    Rectangle {\n"
    "        id: box\n        color: \"red\"\n    }\n";

// Where both sides insert at the same place, the expected text puts theirs before ours: "property
// int b" precedes "property int a", and the "util.js" import precedes QtQuick.Layouts. Expected
// results are compared as exact text, so changing that order breaks several cases.
TEST(QMLMerge, MergesObjectsMemberByMemberAtAnyDepth) {
  std::vector<MergeCase> cases = {
      {"both add different properties at the end of the root", Window(kMembers),
       Window(std::string(kMembers) + "    property int a: 1\n"),
       Window(std::string(kMembers) + "    property int b: 2\n"),
       "import QtQuick\nimport QtQuick.Controls\n"
       "\nApplicationWindow {\n    id: root\n    width: 640\n"
       "    height: 480\n\n    Rectangle {\n        id: box\n"
       "        color: \"red\"\n    }\n    property int b: 2\n"
       "    property int a: 1\n}\n"},
      {"both edit one child object in different members", Window(kMembers),
       Window("    id: root\n    width: 640\n    height: 480\n\n"
              "    Rectangle {\n        id: box\n        color: \"blue\"\n"
              "    }\n"),
       Window("    id: root\n    width: 640\n    height: 480\n\n"
              "    Rectangle {\n        id: box\n        color: \"red\"\n"
              "        radius: 4\n    }\n"),
       Window("    id: root\n    width: 640\n    height: 480\n\n"
              "    Rectangle {\n        id: box\n        color: \"blue\"\n"
              "        radius: 4\n    }\n")},
      // A later import overrides an earlier one: each side's stays where
      // that side put it.
      {"both extend the imports", Window(kMembers),
       "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n\n"
       "ApplicationWindow {\n" +
           std::string(kMembers) + "}\n",
       "import QtQuick\nimport QtQuick.Controls\nimport \"util.js\" as Util\n\n"
       "ApplicationWindow {\n" +
           std::string(kMembers) + "}\n",
       "import QtQuick\nimport QtQuick.Controls\nimport \"util.js\" as Util\n"
       "import QtQuick.Layouts\n\nApplicationWindow {\n" +
           std::string(kMembers) + "}\n"},
      {"a binding changed differently on both sides", Window(kMembers),
       Window("    id: root\n    width: 800\n    height: 480\n\n"
              "    Rectangle {\n        id: box\n        color: \"red\"\n"
              "    }\n"),
       Window("    id: root\n    width: 1024\n    height: 480\n\n"
              "    Rectangle {\n        id: box\n        color: \"red\"\n"
              "    }\n"),
       std::nullopt},
      {"two children of one type without an id keep the parent whole",
       Window("    Text { text: \"a\" }\n    Text { text: \"b\" }\n"),
       Window("    Text { text: \"a\" }\n    Text { text: \"b\" }\n"
              "    property int a: 1\n"),
       Window("    Text { text: \"a\" }\n    Text { text: \"b\" }\n"
              "    property int b: 2\n"),
       std::nullopt},
      {"pragmas changed differently on both sides",
       "import QtQuick\n\nItem {\n    width: 1\n}\n",
       "pragma Singleton\nimport QtQuick\n\nItem {\n    width: 1\n"
       "    height: 2\n}\n",
       "pragma ComponentBehavior: Bound\nimport QtQuick\n\nItem {\n"
       "    width: 1\n    x: 3\n}\n",
       std::nullopt},
      {"a CRLF base keeps its line ends",
       "import QtQuick\r\n\r\nItem {\r\n    width: 1\r\n}\r\n",
       "import QtQuick\r\n\r\nItem {\r\n    width: 1\r\n    height: 2\r\n}\r\n",
       "import QtQuick\r\n\r\nItem {\r\n    width: 1\r\n    x: 3\r\n}\r\n",
       "import QtQuick\r\n\r\nItem {\r\n    width: 1\r\n    x: 3\r\n"
       "    height: 2\r\n}\r\n"},
      {"a lone carriage return refuses", "Item {\n    width: 1\n}\n",
       "Item {\n    width: 1\r    height: 2\n}\n",
       "Item {\n    width: 1\n    x: 3\n}\n", std::nullopt},
      {"ours deletes a child theirs edits",
       "Item {\n    Rectangle {\n        id: a\n        width: 1\n    }\n"
       "    Rectangle {\n        id: b\n        width: 2\n    }\n}\n",
       "Item {\n    Rectangle {\n        id: b\n        width: 2\n    }\n}\n",
       "Item {\n    Rectangle {\n        id: a\n        width: 1\n"
       "        color: \"red\"\n    }\n    Rectangle {\n        id: b\n"
       "        width: 2\n    }\n}\n",
       std::nullopt},
      {"a NUL byte refuses", "Item {\n    width: 1\n}\n",
       std::string("Item {\n    width: 1\n    height: 2") + '\0' + "\n}\n",
       "Item {\n    width: 1\n    x: 3\n}\n", std::nullopt},
  };
  // The extension of this path selects the QML profile; the directory and base name are arbitrary.
  RunMerges("qml/Main.qml", cases);
}

// Anonymous children may repeat, ids may not. The first merged text has two Text objects with the
// same key and passes, although the inputs have only one.
TEST(QMLValidate, CountsIdsButNotAnonymousChildren) {
  // All three inputs are well formed and shared by both checks, so only the merged text can change
  // the verdict. The accepted text holds neither "x: 1" nor "y: 1", so a pass here does not show
  // that both edits survived.
  const std::string base = "Item {\n    Text { text: \"a\" }\n}\n";
  const std::string ours = "Item {\n    Text { text: \"a\" }\n    x: 1\n}\n";
  const std::string theirs = "Item {\n    Text { text: \"a\" }\n    y: 1\n}\n";
  EXPECT_TRUE(ValidateMerged("a.qml", base, ours, theirs,
                             "Item {\n    Text { text: \"a\" }\n"
                             "    Text { text: \"b\" }\n}\n")
                  .ok);
  Verdict v = ValidateMerged("a.qml", base, ours, theirs,
                             "Item {\n    Text { text: \"a\" }\n"
                             "    Rectangle { id: r }\n    Item { id: r }\n}\n");
  // The two objects have different keys, "child:Rectangle#r" and "child:Item#r". The clash is
  // found through the "id:r" symbol that RecogniseQML adds to each, reported under the parent's
  // path.
  EXPECT_EQ(v.reason, "qml: duplicate declaration \"root:Item::id:r\"");
}

// Finding an object's end and its id scans its whole body. With 100,000 levels and three tokens
// per level, doing that at every level would take about 15 billion token steps, so the refusal has
// to come early. Recursion that deep could also exhaust the stack.
TEST(QMLMerge, DeepNestingRefusesQuickly) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "Item {";
  deep += std::string(100000, '}') + "\n";
  auto start = testutil::ThreadCpuTime();
  // Ours and theirs both differ from base, so the merge cannot be settled by simply taking the one
  // changed side.
  EXPECT_EQ(TryAutoMerge("a.qml", "Item {\n}\n", "Item {\n    x: 1\n}\n", deep),
            std::nullopt);
  // CPU time of this thread is measured instead of elapsed time, so other load on the machine does
  // not count against the limit.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

}  // namespace qml_test
}  // namespace vn::merge::brace
