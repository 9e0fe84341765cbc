// `vn sync` end to end where both sides add to one place of a file whose
// order is meaning (a page's scripts, a changelog, a package's exports, a
// library's link options): the line merge conflicts, and the structural merge
// writes each side's addition between the neighbours it had in that side
// (theirs' first where both add between the same two), never after everything
// else; a side that holds the other's change is written as it stands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;

class SyncPlacementTest : public WorkspaceFixture {
 protected:
  void Write(const std::string& rel, const std::string& text) const {
    box_.WriteFile(box_.work() / "ws/acme/web" / rel, text);
  }
};

TEST_F(SyncPlacementTest, AdditionsStayBetweenTheirNeighbours) {
  auto page = [](const std::string& scripts) {
    return "<!DOCTYPE html>\n<html>\n  <head>\n" + scripts +
           "    <script src=\"app.js\"></script>\n  </head>\n</html>\n";
  };
  const std::string jquery = "    <script src=\"jquery.js\"></script>\n";
  const std::string polyfill = "    <script src=\"polyfill.js\"></script>\n";
  auto changelog = [](const std::string& releases) {
    return "# Changelog\n\n" + releases + "## 9.0.0\n\n- First.\n";
  };
  const std::string patch = "## 9.0.1\n\n- A fix.\n\n";
  const std::string minor = "## 9.1.0\n\n- A feature.\n\n";
  auto exports = [](const std::string& import, const std::string& types) {
    return "{\n  \"exports\": {\n    \"import\": \"" + import + "\",\n" +
           types + "    \"default\": \"./d.js\"\n  }\n}\n";
  };
  const std::string types = "    \"types\": \"./t.d.ts\",\n";
  auto build = [](const std::string& opts) {
    return "cc_library(\n    name = \"x\",\n    linkopts = [\"-L/opt/lib\", " +
           opts + "\"-lfoo\"],\n)\n";
  };
  struct Case {
    std::string file, base, local, remote, want;
  } cases[] = {
      {"index.html", page(""), page(jquery), page(polyfill),
       page(polyfill + jquery)},
      {"CHANGELOG.md", changelog(""), changelog(patch), changelog(minor),
       changelog(minor + patch)},
      {"package.json", exports("./i.mjs", ""), exports("./i.mjs", types),
       exports("./j.mjs", ""), exports("./j.mjs", types)},
      {"BUILD", build(""), build("\"-lbaz\", "), build("\"-lqux\", "),
       build("\"-lqux\", \"-lbaz\", ")},
  };
  json base, remote;
  for (const Case& c : cases) {
    base["/acme/web/" + c.file] = c.base;
    remote["/acme/web/" + c.file] = c.remote;
  }
  ASSERT_NO_FATAL_FAILURE(Land(base));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  for (const Case& c : cases) Write(c.file, c.local);
  ASSERT_NO_FATAL_FAILURE(Land(remote));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["conflict_count"], 0);
  for (const Case& c : cases) EXPECT_EQ(Read(c.file), c.want) << c.file;
}

// A remote that holds the local change and more (a changed line changed
// again, with a function added below it) conflicts in the line merge; the
// structural merge gives the remote as it stands, with the two blank lines
// after the imports that the kind's own layout would make one.
TEST_F(SyncPlacementTest, ASideThatHoldsTheOthersChangeComesBackAsItStands) {
  const std::string head = "import os\n\n\ndef f():\n";
  const std::string base = head + "    return 1\n";
  const std::string local = head + "    return 2\n";
  const std::string remote = local + "\n\ndef g():\n    return 3\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/m.py", base}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  Write("m.py", local);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/m.py", remote}}));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["conflict_count"], 0);
  EXPECT_EQ(Read("m.py"), remote);
}

}  // namespace
}  // namespace vn::e2e
