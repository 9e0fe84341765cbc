// Two people on one slice, each in a workspace of their own: what one landed
// is no local edit of theirs once the other lands on top of it; an edit never
// captured stays a local edit when its tree lands, merged in minimal regions
// where a later commit meets it; submit says what it leaves out; abandoning
// the top of a tree leads back onto the tree; and every way out these roads
// name ends in a clean sync. git is the oracle of a merge: a three-way merge
// whose local side equals its base takes the other side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Thirty numbered lines, with some of them replaced.
std::string Lines(const std::map<int, std::string>& changed = {}) {
  return ::vn::e2e::NumberedLines(30, changed);
}

std::string Package(const std::string& name, const std::string& version,
                    const std::string& more = "") {
  return "{\n  \"name\": \"" + name + "\",\n  \"version\": \"" + version +
         "\",\n  \"private\": true" + more + "\n}\n";
}

class TeamFlowTest : public TeamFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        StartTeam({{"/acme/web/f.txt", Lines()},
                   {"/acme/web/package.json", Package("web", "1.0.0")}}));
    for (Sandbox* box : {&alice_, &bob_}) {
      RunResult init = box->Vn({"init", "acme/web", "ws"});
      ASSERT_TRUE(Succeeded(init)) << Describe(init);
    }
  }

  RunResult In(const Sandbox& box, const std::vector<std::string>& args) const {
    return box.Vn(args, {.cwd = "ws"});
  }
  // The command, which must succeed; its JSON answer when it gave one.
  json Ok(const Sandbox& box, const std::vector<std::string>& args) const {
    RunResult r = In(box, args);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r.out.starts_with("{") ? OutputJSON(r) : json::object();
  }
  std::filesystem::path PathOf(const Sandbox& box,
                               const std::string& file) const {
    return box.work() / "ws/acme/web" / file;
  }
  void Write(const Sandbox& box, const std::string& file,
             const std::string& content) const {
    box.WriteFile(PathOf(box, file), content);
  }
  std::string Read(const Sandbox& box, const std::string& file) const {
    return box.ReadFile(PathOf(box, file));
  }
  json State(const Sandbox& box) const {
    return json::parse(box.ReadFile(box.work() / "ws/.vn/state.json"));
  }
  json Changeset(const std::string& id) const {
    auto cs = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(cs) << (cs ? "" : cs.error().Text());
    return cs ? *cs : json::object();
  }
  // The paths the changeset's current patchset writes.
  std::vector<std::string> EditedPaths(const std::string& id) const {
    std::vector<std::string> out;
    json cs = Changeset(id);
    if (!cs.contains("patchsets") || cs["patchsets"].empty()) return out;
    for (const json& e : cs["patchsets"].back()["file_edits"])
      out.push_back(e["path"]);
    return out;
  }
  // Alice lands one edit of a file she has synced.
  void AliceLands(const std::string& file, const std::string& content) {
    Ok(alice_, {"sync"});
    Write(alice_, file, content);
    Ok(alice_, {"create", "-m", "alice: " + file});
    Ok(alice_, {"submit"});
  }

  // Bob's tree t1 -> t2, or t1 -> {ta, t2} with the workspace on t2, lands
  // by vn submit while t2.txt holds an edit never captured; then Alice lands
  // x.txt.
  void LandTreeWithAnEditLeftOut(bool sibling) {
    Write(bob_, "t1.txt", "t1\n");
    Ok(bob_, {"create", "-m", "t1"});
    if (sibling) {
      Write(bob_, "a.txt", "a\n");
      Ok(bob_, {"create", "-m", "ta"});
      std::filesystem::remove(PathOf(bob_, "a.txt"));
    }
    Write(bob_, "t2.txt", "t2\n");
    if (sibling) {
      Ok(bob_, {"create", "--sibling", "-m", "t2"});
    } else {
      Ok(bob_, {"create", "-m", "t2"});
    }
    Write(bob_, "t2.txt", "t2, more\n");
    Ok(bob_, {"submit"});
    AliceLands("x.txt", "x\n");
  }

  // git merge-file of the three sides as vn labels them; exit code and
  // text (the exit code counts the conflicts).
  std::pair<int, std::string> GitMerge(const std::string& local,
                                       const std::string& base,
                                       const std::string& remote) const {
    RunResult r = GitMergeRun(local, base, remote);
    return {r.exit_code, r.out};
  }
};

// One file Bob lands an edit of, and Alice one on the next line after it,
// through one of the two submits.
struct LandedCase {
  std::string name, file, bobs, alices;
  std::vector<std::string> submit;
};
void PrintTo(const LandedCase& c, std::ostream* os) { *os << c.name; }

class LandedThenChangedTest : public TeamFlowTest,
                              public ::testing::WithParamInterface<LandedCase> {
};

// Bob's sync takes the main line's file as it is: what he landed is no local
// edit of his, for a text file and for one of a structural kind.
TEST_P(LandedThenChangedTest, WhatYouLandedIsNoLocalEditOnceItMovesOn) {
  const LandedCase& c = GetParam();
  Write(bob_, c.file, c.bobs);
  Ok(bob_, {"create", "-m", "bob: " + c.file});
  Ok(bob_, c.submit);
  AliceLands(c.file, c.alices);

  RunResult sync = In(bob_, {"sync", "--json"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  json out = OutputJSON(sync);
  EXPECT_EQ(out["conflict_count"], 0);
  EXPECT_EQ(out["local_paths"], json::array());
  EXPECT_FALSE(out.contains("backup_dir")) << sync.out;
  auto [conflicts, merged] = GitMerge(c.bobs, c.bobs, c.alices);
  EXPECT_EQ(conflicts, 0);
  EXPECT_EQ(Read(bob_, c.file), merged);
  EXPECT_EQ(Read(bob_, c.file), Read(alice_, c.file));
  EXPECT_EQ(State(bob_).value("current_changeset_id", "x"), "");
  json st = Ok(bob_, {"status", "--json"});
  EXPECT_THAT(st.dump(), Not(HasSubstr("acme/web/" + c.file))) << st;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LandedThenChangedTest,
    ::testing::Values(LandedCase{"TextThroughSubmit",
                                 "f.txt",
                                 Lines({{1, "bob 1"}}),
                                 Lines({{1, "bob 1"}, {2, "alice 2"}}),
                                 {"submit"}},
                      LandedCase{"TextThroughCsSubmit",
                                 "f.txt",
                                 Lines({{1, "bob 1"}}),
                                 Lines({{1, "bob 1"}, {2, "alice 2"}}),
                                 {"cs", "submit"}},
                      LandedCase{"JSONThroughSubmit",
                                 "package.json",
                                 Package("web-app", "1.0.0"),
                                 Package("web-app", "1.1.0"),
                                 {"submit"}}),
    [](const ::testing::TestParamInfo<LandedCase>& i) { return i.param.name; });

// An edit made after the changeset landed, never captured, meets Alice's
// edit of the same line: the sync backs it up and marks only the region that
// conflicts, as git does, and the line Alice changed elsewhere comes in. A
// structural file whose edits meet on lines is merged by its structure.
TEST_F(TeamFlowTest, AnEditNeverCapturedStaysLocalAndMergesWhatLandedLater) {
  Write(bob_, "f.txt", Lines({{1, "bob 1"}}));
  Write(bob_, "package.json", Package("web-app", "1.0.0"));
  Ok(bob_, {"create", "-m", "bob"});
  Ok(bob_, {"submit"});
  const std::string landed = Lines({{1, "bob 1"}});
  const std::string bobs = Lines({{1, "bob 1"}, {10, "bob 10"}});
  Write(bob_, "f.txt", bobs);
  Write(bob_, "package.json",
        Package("web-app", "1.0.0", ",\n  \"license\": \"MIT\""));
  Ok(alice_, {"sync"});
  Write(alice_, "package.json",
        Package("web-app", "1.0.0", ",\n  \"author\": \"alice\""));
  AliceLands("f.txt",
             Lines({{1, "bob 1"}, {10, "alice 10"}, {20, "alice 20"}}));
  // The object cache holds nothing of what landed: the merge reads the
  // landed sides from the server by their content.
  std::filesystem::remove_all(bob_.home() / ".cache");

  RunResult sync = In(bob_, {"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  json out = json::parse(sync.out);
  EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/f.txt"}));
  EXPECT_EQ(out["merged_paths"], json::array({"/acme/web/package.json"}));
  ASSERT_TRUE(out.contains("backup_dir")) << sync.out;
  EXPECT_EQ(
      bob_.ReadFile(bob_.work() / "ws" / out["backup_dir"].get<std::string>() /
                    "acme/web/f.txt"),
      bobs);
  auto [conflicts, want] = GitMerge(bobs, landed, Read(alice_, "f.txt"));
  EXPECT_EQ(conflicts, 1);
  EXPECT_EQ(Read(bob_, "f.txt"), want);
  json pkg = json::parse(Read(bob_, "package.json"));
  EXPECT_EQ(pkg["license"], "MIT");
  EXPECT_EQ(pkg["author"], "alice");
  json err = ErrorJSON(sync);
  EXPECT_EQ(err["code"], "sync_conflicts");
  EXPECT_EQ(err["remediation_command"], "vn create");
  EXPECT_EQ(State(bob_).value("current_changeset_id", "x"), "");

  // The way out: resolve, then a new changeset takes the edits.
  const std::string resolved =
      Lines({{1, "bob 1"}, {10, "bob and alice 10"}, {20, "alice 20"}});
  Write(bob_, "f.txt", resolved);
  json made = Ok(bob_, {"create", "-m", "bob again", "--json"});
  EXPECT_THAT(EditedPaths(made["changeset_id"]),
              ElementsAre("/acme/web/f.txt", "/acme/web/package.json"));
  Ok(bob_, {"sync"});
  EXPECT_EQ(Read(bob_, "f.txt"), resolved);
}

class TreeLandedTest : public TeamFlowTest,
                       public ::testing::WithParamInterface<bool> {};

// A tree whose top holds an edit never captured lands without it, closing
// the tree or leaving a sibling of the top open; once Alice lands too, vn
// modify --sync refuses the landed changeset and leaves nothing that blocks
// the sync, the sync keeps the edit as a local edit, says so and names vn
// create, which takes it.
TEST_P(TreeLandedTest, WithoutAnEditLeavesItLocal) {
  ASSERT_NO_FATAL_FAILURE(LandTreeWithAnEditLeftOut(GetParam()));

  RunResult modify = In(bob_, {"modify", "--sync", "--json"});
  EXPECT_EQ(modify.exit_code, 1) << Describe(modify);
  EXPECT_EQ(ErrorJSON(modify)["code"], "changeset_closed");
  EXPECT_EQ(ErrorJSON(modify)["remediation_command"], "vn sync");
  EXPECT_FALSE(
      std::filesystem::exists(bob_.work() / "ws/.vn/sync-journal.json"));

  RunResult sync = In(bob_, {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_THAT(sync.out, HasSubstr("stay local edits on the new base, in no "
                                  "changeset: /acme/web/t2.txt"));
  EXPECT_THAT(sync.out, HasSubstr("hint: Run vn create"));
  EXPECT_EQ(Read(bob_, "t2.txt"), "t2, more\n");
  EXPECT_EQ(Read(bob_, "x.txt"), "x\n");
  EXPECT_EQ(State(bob_).value("active_stack_id", ""), "");

  json made = Ok(bob_, {"create", "-m", "t2 more", "--json"});
  EXPECT_THAT(EditedPaths(made["changeset_id"]),
              ElementsAre("/acme/web/t2.txt"));
  RunResult again = In(bob_, {"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["status"], "up_to_date");
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeLandedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ASiblingStaysOpen"
                                          : "TheTreeCloses";
                         });

// A modify --sync whose upload the server refuses changed nothing: it leaves
// no journal for the next sync to finish, which then answers for itself.
TEST_F(TeamFlowTest, ARefusedUploadLeavesNothingOwed) {
  Write(bob_, "f.txt", Lines({{5, "bob 5"}}));
  Ok(bob_, {"create", "-m", "bob"});
  AliceLands("x.txt", "x\n");
  Write(bob_, "f.txt", Lines({{5, "bob 5"}, {6, "bob 6"}}));
  ASSERT_TRUE(server_->Control("fault", {{"method", "UpdateChangeset"},
                                         {"code", "FailedPrecondition"},
                                         {"message", "refused"},
                                         {"times", 0}}));

  RunResult refused = In(bob_, {"modify", "--sync"});
  EXPECT_EQ(refused.exit_code, 1) << Describe(refused);
  EXPECT_FALSE(
      std::filesystem::exists(bob_.work() / "ws/.vn/sync-journal.json"));
  RunResult sync = In(bob_, {"sync", "--json"});
  EXPECT_EQ(ErrorJSON(sync)["code"], "sync_needs_modify") << Describe(sync);

  ASSERT_TRUE(server_->Control("clear-faults"));
  Ok(bob_, {"modify", "--sync"});
  EXPECT_EQ(Read(bob_, "x.txt"), "x\n");
  RunResult again = In(bob_, {"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["status"], "up_to_date");
}

// Abandoning the top of a tree with its edits still in the workspace: the
// sync names the changeset below it as the one to build on, and the command
// it names makes a changeset there holding only the abandoned one's edits,
// with the changeset below left as it was.
TEST_F(TeamFlowTest, AbandoningTheTopOfATreeLeadsBackOntoTheTree) {
  Write(bob_, "a.txt", "a\n");
  const std::string a =
      Ok(bob_, {"create", "-m", "A", "--json"})["changeset_id"];
  Write(bob_, "b.txt", "b\n");
  Ok(bob_, {"create", "-m", "B"});
  Write(bob_, "b.txt", "b, more\n");
  Ok(bob_, {"cs", "abandon"});

  RunResult sync = In(bob_, {"sync", "--json"});
  EXPECT_EQ(sync.exit_code, 1) << Describe(sync);
  json err = ErrorJSON(sync);
  EXPECT_EQ(err["code"], "sync_needs_changeset");
  const std::string way = "vn create --base " + a.substr(3, 10);
  EXPECT_EQ(err["remediation_command"], way);
  EXPECT_THAT(err.value("hint", ""), HasSubstr(way));

  json c = Ok(bob_, {"create", "--base", a.substr(3, 10), "-m", "C", "--json"});
  EXPECT_EQ(Changeset(c["changeset_id"]).value("parent_changeset_id", ""), a);
  EXPECT_THAT(EditedPaths(c["changeset_id"]), ElementsAre("/acme/web/b.txt"));
  EXPECT_THAT(EditedPaths(a), ElementsAre("/acme/web/a.txt"));
  EXPECT_EQ(Changeset(a)["patchsets"].size(), 1u);
  RunResult again = In(bob_, {"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["status"], "up_to_date");
}

// What Bob's workspace holds beyond the changeset he submits, and how.
struct SubmitCase {
  std::string name;
  bool tree = false;  // a tree of two, else a changeset that stands alone
  std::vector<std::string> submit;
  bool refused = false;  // the server refuses the submit
};
void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.name; }

class SubmitLeavesOutTest : public TeamFlowTest,
                            public ::testing::WithParamInterface<SubmitCase> {};

// The submit warns, before it goes out, which paths do not land and how to
// include them, or carries them in its JSON answer; a submit of a tree's
// changeset names the parent it lands first. Nothing is asked.
TEST_P(SubmitLeavesOutTest, SaysWhatDoesNotLand) {
  const SubmitCase& c = GetParam();
  std::string parent;
  if (c.tree) {
    Write(bob_, "t1.txt", "t1\n");
    parent = Ok(bob_, {"create", "-m", "t1", "--json"})["changeset_id"];
    Write(bob_, "t.txt", "t2\n");
    Ok(bob_, {"create", "-m", "t2"});
  } else {
    Write(bob_, "t.txt", "t2\n");
    Ok(bob_, {"cs", "create", "-m", "t2"});
  }
  Write(bob_, "t.txt", "t2, more\n");
  Write(bob_, "u.txt", "u\n");
  if (c.refused) {
    ASSERT_TRUE(server_->Control("fault", {{"method", "SubmitChangeset"},
                                           {"code", "FailedPrecondition"},
                                           {"message", "not now"}}));
  }

  RunResult r = In(bob_, c.submit);
  const bool json_out =
      std::find(c.submit.begin(), c.submit.end(), "--json") != c.submit.end();
  EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << Describe(r);
  if (json_out) {
    EXPECT_EQ(OutputJSON(r)["uncaptured_paths"],
              json::array({"/acme/web/t.txt", "/acme/web/u.txt"}))
        << r.out;
    EXPECT_THAT(r.err, Not(HasSubstr("warning"))) << r.err;
  } else {
    EXPECT_THAT(r.err, HasSubstr("/acme/web/t.txt, /acme/web/u.txt"));
    EXPECT_THAT(r.err, HasSubstr("run vn modify first"));
    // t.txt's first edit lands with it, its second does not.
    EXPECT_THAT(r.err, HasSubstr("the rest stay): /acme/web/t.txt\n"));
  }
  if (c.tree && !json_out && c.submit == std::vector<std::string>{"submit"}) {
    EXPECT_THAT(r.err, HasSubstr("stands on first: " + parent.substr(3, 10)));
  }
  if (c.refused) return;
  Ok(alice_, {"sync"});
  EXPECT_EQ(Read(alice_, "t.txt"), "t2\n");
  EXPECT_FALSE(std::filesystem::exists(PathOf(alice_, "u.txt")));
  EXPECT_EQ(Read(bob_, "t.txt"), "t2, more\n");
}

INSTANTIATE_TEST_SUITE_P(
    Submits, SubmitLeavesOutTest,
    ::testing::Values(
        SubmitCase{"TreeAsText", true, {"submit"}},
        SubmitCase{"TreeAsJSON", true, {"submit", "--json"}},
        SubmitCase{"WholeTreeAsText", true, {"submit", "--stack"}},
        SubmitCase{"WholeTreeAsJSON",
                   true,
                   {"submit", "--with-dependencies", "--json"}},
        SubmitCase{"AloneAsJSON", false, {"cs", "submit", "--json"}},
        SubmitCase{"AloneRefused", false, {"cs", "submit"}, true}),
    [](const ::testing::TestParamInfo<SubmitCase>& i) { return i.param.name; });

// A road of a team's day that ended nowhere before, set up from a fresh
// pair of workspaces, with the command Bob runs first.
class EveryHintTest;
struct Road {
  std::string name;
  std::function<void(EveryHintTest&)> setup;
  std::vector<std::string> first;
  // What the changeset the road ends on holds: the edits left out, no more.
  std::vector<std::string> captured;
  // Files that must read so at the end: no one's change undone.
  std::map<std::string, std::string> files = {};
};
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class EveryHintTest : public TeamFlowTest,
                      public ::testing::WithParamInterface<Road> {
 public:
  using TeamFlowTest::AliceLands;
  using TeamFlowTest::LandTreeWithAnEditLeftOut;
  using TeamFlowTest::Ok;
  using TeamFlowTest::Write;
  const Sandbox& bob() const { return bob_; }
  // Alice reviews Bob's changeset in a workspace of her own and lands her
  // fix of it as its patchset 2.
  void ReviewAndLand(const std::string& id, const std::string& f) {
    RunResult init = alice_.Vn({"init", "acme/web", "rev", "--changeset", id});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    alice_.WriteFile(alice_.work() / "rev/acme/web/f.txt", f);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"modify"}, {"submit"}}) {
      RunResult r = alice_.Vn(args, {.cwd = "rev"});
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
    }
  }

 protected:
  // The command a run's "Run vn ..." hint names (run or Run, after what the
  // hint asks first), without "vn"; empty when it names none. A placeholder
  // title is what the user adds to the command they ran, and "again" is
  // that command.
  static std::vector<std::string> Hinted(const std::string& text,
                                         const std::vector<std::string>& last) {
    static const std::regex kHint(
        R"(hint: (?:[^\n]*? run|Run) (vn [^.;()\n]*?)(?= to |, | then |\.))");
    std::smatch m;
    if (!std::regex_search(text, m, kHint)) return {};
    std::string cmd = m[1].str();
    if (cmd.ends_with(" again")) return last;
    std::vector<std::string> out;
    std::istringstream in(cmd.substr(3));
    for (std::string w; in >> w;) out.push_back(w);
    if (cmd.find("<title>") != std::string::npos) {
      if (last.empty() || out.empty() || last[0] != out[0]) return {};
      out = last;
      out.insert(out.end(), {"--message", "team work"});
    }
    return out;
  }
  // Every conflict block of the slice's files replaced by both sides'
  // lines, as a person resolving them by hand might.
  void ResolveMarkers() const {
    static const std::regex kBlock(
        "<<<<<<< vornwell local\n([^]*?)\\|\\|\\|\\|\\|\\|\\| vornwell "
        "base\n[^]*?=======\n([^]*?)>>>>>>> vornwell remote\n");
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             bob_.work() / "ws/acme")) {
      if (!e.is_regular_file()) continue;
      const std::string text = bob_.ReadFile(e.path());
      if (text.find("<<<<<<<") == std::string::npos) continue;
      bob_.WriteFile(e.path(), std::regex_replace(text, kBlock, "$1$2"));
    }
  }
};

// Bob runs what each answer names (resolving the markers a hint asks him
// to), and after a way out that worked, the sync again; the road ends on a
// sync that succeeds and names nothing more.
TEST_P(EveryHintTest, EndsInACleanSync) {
  GetParam().setup(*this);
  if (HasFatalFailure()) return;
  const std::vector<std::string> sync = {"sync"};
  std::vector<std::string> last = GetParam().first;
  RunResult r = In(bob_, last);
  std::string followed = "vn";
  for (const auto& w : last) followed += " " + w;
  for (int step = 0; step < 8; ++step) {
    const std::string said = r.out + r.err;
    std::vector<std::string> next =
        last == sync || r.exit_code != 0 ? Hinted(said, last) : sync;
    if (last == sync && r.exit_code == 0 && next.empty()) break;
    ASSERT_FALSE(next.empty())
        << "no way out named after " << followed << ": " << Describe(r);
    if (said.find("Resolve") != std::string::npos ||
        said.find("markers") != std::string::npos)
      ResolveMarkers();
    last = next;
    followed += " ->";
    for (const auto& w : last) followed += " " + w;
    r = In(bob_, last);
  }
  ASSERT_TRUE(Succeeded(r)) << followed << ": " << Describe(r);
  ASSERT_EQ(last, sync) << followed;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("hint:"))) << followed;
  json st = Ok(bob_, {"status", "--json"});
  EXPECT_FALSE(st.contains("conflict_paths")) << st;
  EXPECT_FALSE(
      std::filesystem::exists(bob_.work() / "ws/.vn/sync-journal.json"));
  const std::string current = State(bob_).value("current_changeset_id", "");
  ASSERT_FALSE(current.empty())
      << followed << ": the edits are in no changeset";
  EXPECT_EQ(EditedPaths(current), GetParam().captured) << followed;
  for (const auto& [file, content] : GetParam().files)
    EXPECT_EQ(Read(bob_, file), content) << followed;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EveryHintTest,
    ::testing::Values(
        Road{"AnEditNeverCapturedMeetsALaterCommit",
             [](EveryHintTest& e) {
               e.Write(e.bob(), "f.txt", Lines({{1, "bob 1"}}));
               e.Ok(e.bob(), {"create", "-m", "bob"});
               e.Ok(e.bob(), {"submit"});
               e.Write(e.bob(), "f.txt", Lines({{1, "bob 1"}, {10, "bob 10"}}));
               e.AliceLands("f.txt", Lines({{1, "bob 1"}, {10, "alice 10"}}));
             },
             {"sync"},
             {"/acme/web/f.txt"}},
        Road{"AReviewFixLandedOverAnEditOfYourOwn",
             [](EveryHintTest& e) {
               e.Write(e.bob(), "f.txt", Lines({{1, "bob 1"}}));
               const std::string id = e.Ok(
                   e.bob(), {"create", "-m", "bob", "--json"})["changeset_id"];
               e.ReviewAndLand(id, Lines({{1, "bob 1 (review fix)"}}));
               e.Write(e.bob(), "f.txt", Lines({{1, "bob 1"}, {10, "bob 10"}}));
             },
             {"sync"},
             {"/acme/web/f.txt"},
             {{"f.txt", Lines({{1, "bob 1 (review fix)"}, {10, "bob 10"}})}}},
        Road{"ATreeLandedWithoutAnEdit",
             [](EveryHintTest& e) { e.LandTreeWithAnEditLeftOut(false); },
             {"modify", "--sync"},
             {"/acme/web/t2.txt"}},
        Road{"ALandedChangesetWithASiblingOpen",
             [](EveryHintTest& e) { e.LandTreeWithAnEditLeftOut(true); },
             {"sync"},
             {"/acme/web/t2.txt"}},
        Road{"TheTopOfATreeAbandoned",
             [](EveryHintTest& e) {
               e.Write(e.bob(), "a.txt", "a\n");
               e.Ok(e.bob(), {"create", "-m", "A"});
               e.Write(e.bob(), "b.txt", "b\n");
               e.Ok(e.bob(), {"create", "-m", "B"});
               e.Write(e.bob(), "b.txt", "b, more\n");
               e.Ok(e.bob(), {"cs", "abandon"});
             },
             {"sync"},
             {"/acme/web/b.txt"}}),
    [](const ::testing::TestParamInfo<Road>& i) { return i.param.name; });

}  // namespace
}  // namespace vn::e2e
