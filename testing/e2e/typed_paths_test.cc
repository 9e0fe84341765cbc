// Paths as people type them, end to end: every spelling of a path that names
// the same file or folder reads alike in vn diff, vn log --path, vn blame and
// vn create --exclude
// ("." is the folder one stands in, as in git), a .vn path is refused by all,
// and in a subfolder the reading from the current folder is named where it
// differs from the one taken: in the hint of a path that names nothing, a
// deleted file included, and in a note on stderr when both name something.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class TypedPathsTest : public WorkspaceFixture {
 protected:
  // acme/web with a file at its root and two in docs, each landed in a
  // commit of its own, checked out in ws with four files changed.
  void SetUp() override {
    WorkspaceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/index.html", "<p>hi</p>\n"}}));
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/docs/index.html", "docs\n"},
                                  {"/acme/web/docs/guide.md", "guide\n"}}));
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/app.js", "app\n"}}));
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    for (const char* f : {"index.html", "docs/index.html", "app.js"})
      box_.WriteFile(box_.work() / "ws/acme/web" / f, "changed\n");
    box_.WriteFile(box_.work() / "ws/acme/web/new.txt", "new\n");
  }

  json Run(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin() + 1, "--json");
    RunResult r = box_.Vn(args, {.cwd = cwd});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }
  json Diff(const std::string& path, const std::string& cwd) {
    return Run({"diff", "--", path}, cwd)["changed_paths"];
  }
  json Log(const std::string& path, const std::string& cwd) {
    json ids = json::array();
    const json log = Run({"log", "--path", path}, cwd);
    for (const json& c : log["commits"]) ids.push_back(c["id"]);
    return ids;
  }
  json Changesets(const std::string& cwd) {
    const json list = Run({"cs", "list"}, cwd);
    return list.is_object() ? list.value("changesets", json::array()) : list;
  }
  json Blame(const std::string& path, const std::string& cwd) {
    return Run({"blame", path}, cwd)["path"];
  }
};

// Each spelling reads as the plain path beside it, from where it is typed.
TEST_F(TypedPathsTest, EverySpellingOfAPathReadsAlike) {
  struct Case {
    std::string cwd, typed, plain;
    bool file;  // blame takes files only
  };
  const std::string docs = "ws/acme/web/docs";
  for (const Case& c : std::vector<Case>{
           {"ws", ".", "acme/web", false},
           {"ws", "./", "acme/web", false},
           {"ws", "", "acme/web", false},
           {"ws", "acme/web/.", "acme/web", false},
           {"ws", "acme//web", "acme/web", false},
           {"ws", "./acme/web/", "acme/web", false},
           {"ws", "acme/web/./index.html", "acme/web/index.html", true},
           {"ws", "acme/web/docs/../index.html", "acme/web/index.html", true},
           {"ws", "./acme/web/index.html", "acme/web/index.html", true},
           {"ws", "acme\\web\\index.html", "acme/web/index.html", true},
           {docs, ".", "acme/web/docs", false},
           {docs, "..", "acme/web", false},
           {docs, "./index.html", "acme/web/docs/index.html", true},
           {docs, "../docs/./index.html", "acme/web/docs/index.html", true},
           {docs, "../app.js", "acme/web/app.js", true},
       }) {
    SCOPED_TRACE("in " + c.cwd + ": \"" + c.typed + "\"");
    const json want_diff = Diff(c.plain, "ws");
    // The plain path shows changes, so an empty answer is a fault.
    ASSERT_FALSE(want_diff.empty());
    EXPECT_EQ(Diff(c.typed, c.cwd), want_diff);
    // "" is no --path at all: the slice's whole history, as acme/web's.
    EXPECT_EQ(Log(c.typed, c.cwd), Log(c.plain, "ws"));
    if (c.file) {
      EXPECT_EQ(Blame(c.typed, c.cwd), "/" + c.plain);
    }
  }
}

TEST_F(TypedPathsTest, VnMetadataAndPathsOutsideTheWorkspaceAreRefused) {
  struct Case {
    std::string cwd, typed, code;
  };
  for (const Case& c : std::vector<Case>{
           {"ws", ".vn/state.json", "reserved_path"},
           {"ws", "./.vn", "reserved_path"},
           {"ws/acme", "../.vn/slice.json", "reserved_path"},
           {"ws", "../elsewhere", "outside_slice"},
           {"ws", "acme/../../elsewhere", "outside_slice"},
       }) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"diff", "--json", "--", c.typed},
             {"log", "--json", "--path", c.typed},
             {"blame", "--json", c.typed}}) {
      SCOPED_TRACE(args[0] + " in " + c.cwd + ": " + c.typed);
      RunResult r = box_.Vn(args, {.cwd = c.cwd});
      EXPECT_EQ(r.exit_code, 1) << Describe(r);
      EXPECT_EQ(ErrorJSON(r).value("code", ""), c.code) << Describe(r);
    }
  }
}

// In docs, which holds an index.html of its own, index.html is read from the
// workspace root as acme/web/index.html: each command says so on stderr and
// how to type the other. A file deleted here is still named in the hint of a
// path that names nothing.
TEST_F(TypedPathsTest, TheReadingFromHereIsNamedWhereItDiffers) {
  const std::string docs = "ws/acme/web/docs";
  const std::string note =
      "note: index.html is read from the workspace root, as "
      "acme/web/index.html; for acme/web/docs/index.html here, type "
      "./index.html\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"diff", "--name-only", "index.html"},
           {"log", "--oneline", "--path", "index.html"},
           {"blame", "index.html"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = box_.Vn(args, {.cwd = docs});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(r.err, note);
    // The from-here spelling, and the same text at the root, say nothing.
    args.back() = "./index.html";
    RunResult here = box_.Vn(args, {.cwd = docs});
    ASSERT_TRUE(Succeeded(here)) << Describe(here);
    EXPECT_EQ(here.err, "");
    args.back() = "acme/web/index.html";
    RunResult root = box_.Vn(args, {.cwd = "ws"});
    ASSERT_TRUE(Succeeded(root)) << Describe(root);
    EXPECT_EQ(root.err, "");
  }
  RunResult quiet =
      box_.Vn({"diff", "--quiet", "--", "index.html"}, {.cwd = docs});
  ASSERT_TRUE(Succeeded(quiet)) << Describe(quiet);
  EXPECT_EQ(quiet.err, "");

  fs::remove(box_.work() / docs / "guide.md");
  RunResult deleted = box_.Vn({"diff", "--json", "guide.md"}, {.cwd = docs});
  EXPECT_EQ(deleted.exit_code, 1) << Describe(deleted);
  EXPECT_EQ(ErrorJSON(deleted).value("hint", ""),
            "Paths are read from the workspace root; from here that is "
            "acme/web/docs/guide.md.")
      << Describe(deleted);
  json listed = Diff("./guide.md", docs);
  EXPECT_EQ(listed, json({"/acme/web/docs/guide.md"}));
  RunResult missing = box_.Vn({"diff", "--json", "./nosuch.md"}, {.cwd = docs});
  EXPECT_EQ(missing.exit_code, 1) << Describe(missing);
  EXPECT_EQ(ErrorJSON(missing).value("hint", ""),
            "Paths that start with . or .. are read from the current folder, "
            "others from the workspace root.")
      << Describe(missing);

  RunResult help = box_.Vn({"status", "--help"});
  ASSERT_TRUE(Succeeded(help)) << Describe(help);
  EXPECT_THAT(help.out, HasSubstr("not what other commands take"));
}

// vn create --exclude reads a path as every path flag does: one typed at .
// or .. from the folder it is typed in. Each spelling, typed in docs, keeps
// guide.md out of the changeset (and in the checkout); one that leaves out
// nothing is refused before anything is created.
TEST_F(TypedPathsTest, ExcludeIsReadFromWhereItIsTyped) {
  struct Case {
    std::string typed;
    std::string code;  // empty: created without guide.md
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"./guide.md", ""},
           {"../docs/guide.md", ""},
           {".\\guide.md", ""},
           {"./*.md", ""},
           {"./nosuch.md", "exclude_matches_nothing"},
       }) {
    SCOPED_TRACE(c.typed);
    const std::string ws = "x" + std::to_string(n++);
    RunResult init = box_.Vn({"init", "acme/web", ws});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    const std::string docs = ws + "/acme/web/docs";
    box_.WriteFile(box_.work() / docs / "guide.md", "guide v2\n");
    box_.WriteFile(box_.work() / docs / "index.html", "docs v2\n");
    const size_t before = Changesets(ws).size();
    RunResult r =
        box_.Vn({"create", "--json", "-m", "docs", "--exclude", c.typed},
                {.cwd = docs});
    if (!c.code.empty()) {
      EXPECT_EQ(r.exit_code, 1) << Describe(r);
      const json e = ErrorJSON(r);
      EXPECT_EQ(e.value("code", ""), c.code) << Describe(r);
      EXPECT_THAT(e.value("message", ""), HasSubstr(c.typed));
      EXPECT_THAT(e.value("hint", ""), HasSubstr("current folder"));
      EXPECT_EQ(Changesets(ws).size(), before);
      continue;
    }
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    const json st =
        json::parse(box_.ReadFile(box_.work() / ws / ".vn/state.json"));
    auto cs =
        server_->Control("changeset", {{"id", st["current_changeset_id"]}});
    ASSERT_TRUE(cs) << cs.error().Text();
    std::vector<std::string> paths;
    for (const json& e : (*cs)["patchsets"][0]["file_edits"])
      paths.push_back(e["path"]);
    EXPECT_THAT(paths, ::testing::ElementsAre("/acme/web/docs/index.html"));
    EXPECT_EQ(box_.ReadFile(box_.work() / docs / "guide.md"), "guide v2\n");
  }
}

}  // namespace
}  // namespace vn::e2e
