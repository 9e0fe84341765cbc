// `vn sync` end to end where the local side deletes or re-indents a block and
// the landed side adds a line at its edge (a call appended to a function, a
// decorator above it, a recipe line, a key of a mapping): taken together the
// added line would join the block beside it, so the sync refuses and leaves
// the local file as it was. The same where the local side swaps two blocks
// of one body (a line merge sees two rewritten headers), or two blocks that
// repeat one stretch of lines, and the landed side adds a line to one of
// them; and where a local deletion could as well take a line the landed
// side edits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;

class SyncLineEdgeTest : public WorkspaceFixture {};

TEST_F(SyncLineEdgeTest, AnAdditionAtTheEdgeOfADeletedBlockConflicts) {
  const std::string py = "def f():\n    a()\n\n\ndef g():\n    b()\n";
  const std::string py3 = py + "\n\ndef h():\n    c()\n";
  const std::string method =
      "class A:\n    def m(self):\n        pass\n\n    def n(self):\n"
      "        pass\n";
  const std::string mk = "a:\n\techo a\n\nb:\n\techo b\n";
  const std::string yaml = "a:\n  x: 1\nb:\n  y: 2\n";
  struct Case {
    std::string file, base, local, remote;
  } cases[] = {
      {"calls.py", py, "def f():\n    a()\n", py + "    c()\n"},
      {"skip.py", py3, "def f():\n    a()\n\n\ndef h():\n    c()\n",
       "def f():\n    a()\n\n\n@skip\ndef g():\n    b()\n\n\ndef h():\n"
       "    c()\n"},
      {"nested.py", method,
       "class A:\n    def m(self):\n        pass\n\ndef n(self):\n    pass\n",
       method + "        return 2\n"},
      {"Makefile", mk, "a:\n\techo a\n", mk + "\techo c\n"},
      {"conf.yaml", yaml, "a:\n  x: 1\n", yaml + "  z: 3\n"},
  };
  ExpectSyncConflicts(cases);
}

// The local side merges a devicetree node into the next (the node's closing
// line and the next one's head go; a line diff drops the two apart, a blank
// line kept between them) and the landed side renames the property at the
// node's edge, which the local deletion may as well have taken.
TEST_F(SyncLineEdgeTest, ADeletionThatCouldTakeAnEditedLineConflicts) {
  auto node_a = [](const std::string& property) {
    return "&a {\n\tnames;\n\tpins = <&a_pins>;\n\n\t" + property +
           " = \"okay\";\n";
  };
  const std::string rest =
      "};\n\n&b {\n\tnames;\n\tpins = <&b_pins>;\n\n\tstatus = "
      "\"okay\";\n\n\t/delete-property/ x;\n};\n";
  const std::string local = node_a("status") + "\n\t/delete-property/ x;\n};\n";
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/board.dts", node_a("status") + rest}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  box_.WriteFile(box_.work() / "ws/acme/web/board.dts", local);
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/board.dts", node_a("mode") + rest}}));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << Describe(r);
  EXPECT_EQ(Read("board.dts"), local);
}

TEST_F(SyncLineEdgeTest, ALineAddedToABlockTheOtherSideMovedConflicts) {
  auto rb = [](const std::string& first, const std::string& second) {
    return "module M\n  def self." + first + "\n    ::Psych.load input\n" +
           "  end\n\n  def self." + second +
           "\n    ::Psych.load input\n  end\nend\n";
  };
  const std::string safe = "safe_load(input, *args)", plain = "load(input)";
  auto py = [](const std::string& a, const std::string& b,
               const std::string& extra) {
    return "class A:\n    def " + a + "(self):\n        x = 1\n" + extra +
           "        return x\n\n\nclass B:\n    def " + b +
           "(self):\n        x = 1\n        return x\n";
  };
  // Two tests that embed one program in a raw string: a line added to one
  // copy would land in the other once the tests are swapped.
  auto go_test = [](const std::string& name, const std::string& extra) {
    return "func " + name + "(t *testing.T) {\n\tdir := \"" + name +
           "\"\n\tsrc := []byte(`\npackage main\nfunc main() {\n" + extra +
           "\tprintln(\"hi\")\n}\n`)\n\tbuild(dir, src)\n}\n";
  };
  auto go = [&](const std::string& first, const std::string& second,
                const std::string& extra) {
    return "package p\n\nimport \"testing\"\n\n" + go_test(first, extra) +
           "\n" + go_test(second, "");
  };
  const std::string base_rb = rb(safe, plain);
  std::string remote_rb = base_rb;
  remote_rb.insert(remote_rb.find("  end\n"), "    check(args)\n");
  json base = {{"/acme/web/safe_yaml.rb", base_rb},
               {"/acme/web/shapes.py", py("f", "g", "")},
               {"/acme/web/embed_test.go", go("TestA", "TestB", "")}};
  ASSERT_NO_FATAL_FAILURE(Land(base));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  const std::string local_rb = rb(plain, safe), local_py = py("g", "f", "");
  const std::string local_go = go("TestB", "TestA", "");
  box_.WriteFile(box_.work() / "ws/acme/web/safe_yaml.rb", local_rb);
  box_.WriteFile(box_.work() / "ws/acme/web/shapes.py", local_py);
  box_.WriteFile(box_.work() / "ws/acme/web/embed_test.go", local_go);
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/safe_yaml.rb", remote_rb},
            {"/acme/web/shapes.py", py("f", "g", "        log(x)\n")},
            {"/acme/web/embed_test.go",
             go("TestA", "TestB", "\tprintln(\"x\")\n")}}));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << Describe(r);
  const std::string message = ErrorJSON(r)["message"];
  for (const char* file : {"safe_yaml.rb", "shapes.py", "embed_test.go"}) {
    EXPECT_NE(message.find(std::string("/acme/web/") + file), std::string::npos)
        << file << ": " << message;
  }
  EXPECT_EQ(Read("safe_yaml.rb"), local_rb);
  EXPECT_EQ(Read("shapes.py"), local_py);
  EXPECT_EQ(Read("embed_test.go"), local_go);
}

}  // namespace
}  // namespace vn::e2e
