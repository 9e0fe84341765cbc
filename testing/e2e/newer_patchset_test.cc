// Two workspaces on one changeset: a patchset made in one never strands the
// uncommitted edits of the other. Its modify refuses with a hint, its sync
// merges the newer patchset into its edits three ways (conflicts recorded as
// a sync records them), and the modify after it uploads onto the newer
// patchset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class NewerPatchsetTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    if (HasFatalFailure()) return;
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += std::to_string(i) + "\n";
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/f.txt", lines}, {"/acme/web/g.txt", "g\n"}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "one"})));
    Write("one", "f.txt", Lines({{1, "one 1"}}));
    RunResult made =
        box_.Vn({"cs", "create", "-m", "work", "--json"}, {.cwd = "one"});
    ASSERT_TRUE(Succeeded(made)) << Describe(made);
    id_ = OutputJSON(made)["changeset_id"];
    RunResult two = box_.Vn({"init", "acme/web", "two", "--changeset", id_});
    ASSERT_TRUE(Succeeded(two)) << Describe(two);
    ASSERT_EQ(Read("two", "f.txt"), Lines({{1, "one 1"}}));
  }

  static std::string Lines(
      std::initializer_list<std::pair<int, std::string>> edits) {
    std::string out;
    for (int i = 1; i <= 12; ++i) {
      std::string line = std::to_string(i);
      for (const auto& [at, text] : edits)
        if (at == i) line = text;
      out += line + "\n";
    }
    return out;
  }
  fs::path Path(const std::string& ws, const std::string& rel) const {
    return box_.work() / ws / "acme/web" / rel;
  }
  void Write(const std::string& ws, const std::string& rel,
             const std::string& content) const {
    box_.WriteFile(Path(ws, rel), content);
  }
  std::string Read(const std::string& ws, const std::string& rel) const {
    return box_.ReadFile(Path(ws, rel));
  }
  RunResult In(const std::string& ws, std::vector<std::string> args) const {
    return box_.Vn(args, {.cwd = ws});
  }
  json Changeset() const {
    auto r = server_->Control("changeset", {{"id", id_}});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : json::object();
  }
  // Workspace two records a newer patchset: line 12 and g.txt.
  void AmendInTwo() {
    Write("two", "f.txt", Lines({{1, "one 1"}, {12, "two 12"}}));
    Write("two", "g.txt", "g from two\n");
    RunResult r = In("two", {"cs", "update"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }

  std::string id_;
};

TEST_F(NewerPatchsetTest, SyncMergesTheNewerPatchsetIntoTheEdits) {
  ASSERT_NO_FATAL_FAILURE(AmendInTwo());
  // One's own edits: line 6 of f.txt and a new file.
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}}));
  Write("one", "h.txt", "h\n");

  RunResult refused = In("one", {"modify", "--json"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  EXPECT_EQ(ErrorJSON(refused)["code"], "patchset_out_of_date");
  EXPECT_THAT(ErrorJSON(refused)["hint"].get<std::string>(),
              HasSubstr("Run vn sync"));

  RunResult sync = In("one", {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_THAT(sync.err, HasSubstr("patchset 2 of"));
  EXPECT_EQ(Read("one", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  EXPECT_EQ(Read("one", "g.txt"), "g from two\n");
  EXPECT_EQ(Read("one", "h.txt"), "h\n");

  RunResult modify = In("one", {"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  json cs = Changeset();
  EXPECT_EQ(cs["current_patchset_number"], "3");
}

// With the main line moved too, vn modify --sync refuses before it records
// anything (it was the server's refusal, with no hint and a journal left
// owing the upload), pointing at the sync; after the sync the modify --sync
// goes up onto the newer patchset.
TEST_F(NewerPatchsetTest, ModifySyncPointsAtTheSyncToo) {
  ASSERT_NO_FATAL_FAILURE(AmendInTwo());
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/news.txt", "news\n"}}));
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}}));

  RunResult refused = In("one", {"modify", "--sync", "--json"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  EXPECT_EQ(ErrorJSON(refused)["code"], "patchset_out_of_date")
      << Describe(refused);
  EXPECT_THAT(ErrorJSON(refused)["hint"].get<std::string>(),
              HasSubstr("Run vn sync"));
  EXPECT_FALSE(fs::exists(box_.work() / "one/.vn/sync-journal.json"));
  EXPECT_EQ(Changeset()["current_patchset_number"], "2");

  // The sync takes patchset 2 in and moves the changeset onto the new main
  // line (patchset 3); the edits then go up as patchset 4.
  RunResult sync = In("one", {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  RunResult modify = In("one", {"modify", "--sync"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  EXPECT_EQ(Changeset()["current_patchset_number"], "4");
  EXPECT_EQ(Read("one", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  EXPECT_EQ(Read("one", "news.txt"), "news\n");
}

TEST_F(NewerPatchsetTest, ConflictingEditsAreRecordedAndBackedUp) {
  ASSERT_NO_FATAL_FAILURE(AmendInTwo());
  Write("one", "f.txt", Lines({{1, "one 1"}, {12, "one 12"}}));

  RunResult sync = In("one", {"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  json out = json::parse(sync.out);
  EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/f.txt"}));
  ASSERT_TRUE(out.contains("backup_dir")) << sync.out;
  EXPECT_EQ(
      box_.ReadFile(box_.work() / "one" / out["backup_dir"].get<std::string>() /
                    "acme/web/f.txt"),
      Lines({{1, "one 1"}, {12, "one 12"}}));
  std::string want = Lines({{1, "one 1"}});
  want = want.substr(0, want.find("12\n")) +
         "<<<<<<< vornwell local\none 12\n||||||| vornwell base\n12\n=======\n"
         "two 12\n>>>>>>> vornwell remote\n";
  EXPECT_EQ(Read("one", "f.txt"), want);
  EXPECT_EQ(Read("one", "g.txt"), "g from two\n");

  // Resolved, the edits go up onto the newer patchset.
  EXPECT_EQ(In("one", {"modify", "--json"}).exit_code, 1);
  Write("one", "f.txt", Lines({{1, "one 1"}, {12, "one and two 12"}}));
  RunResult modify = In("one", {"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  EXPECT_EQ(Changeset()["current_patchset_number"], "3");
}

// A file saved while the sync writes the newer patchset into the checkout
// keeps the save: vn stands stopped once it has renamed the new f.txt into
// place, g.txt is saved then, and the sync looks at g.txt again before it would
// write the newer patchset's g.txt over it. The save is left as it is, copied
// to the sync backup and named.
TEST_F(NewerPatchsetTest, ASaveWhileTheNewerPatchsetIsWrittenIsKept) {
  ASSERT_NO_FATAL_FAILURE(AmendInTwo());
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}}));
  const std::string save = "g saved during the sync\n";
  bool held = false;
  RunResult sync = box_.VnHeldAt(
      {"sync", "--json"}, "renameat,renameat2", 1,
      [&] { Write("one", "g.txt", save); }, &held, {.cwd = "one"},
      {.on_path = box_.work() / "one/acme/web", .main_thread = true});
  ASSERT_TRUE(held) << Describe(sync);
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_EQ(Read("one", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  EXPECT_EQ(Read("one", "g.txt"), save);
  EXPECT_THAT(sync.err, HasSubstr("acme/web/g.txt changed while it was being "
                                  "replaced and was left as it is"));
  const fs::path backups = box_.work() / "one/.vn/sync-backup";
  bool copied = false;
  for (const auto& e : fs::directory_iterator(backups)) {
    const fs::path copy = e.path() / "acme/web/g.txt";
    if (fs::exists(copy) && box_.ReadFile(copy) == save) copied = true;
  }
  EXPECT_TRUE(copied) << "no copy of the save in " << backups;
}

// The same inside a dependency tree: two workspaces on B, which stands on A.
class NewerPatchsetInTreeTest : public NewerPatchsetTest {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/f.txt", Lines({})}, {"/acme/web/g.txt", "g\n"}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "one"})));
    Write("one", "a.txt", "from A\n");
    RunResult a = In("one", {"create", "-m", "a", "--json"});
    ASSERT_TRUE(Succeeded(a)) << Describe(a);
    a_ = OutputJSON(a)["changeset_id"];
    Write("one", "f.txt", Lines({{1, "one 1"}}));
    RunResult b = In("one", {"create", "-m", "b", "--json"});
    ASSERT_TRUE(Succeeded(b)) << Describe(b);
    id_ = OutputJSON(b)["changeset_id"];
    ASSERT_EQ(Changeset()["parent_changeset_id"], a_);
    RunResult two = box_.Vn({"init", "acme/web", "two", "--changeset", id_});
    ASSERT_TRUE(Succeeded(two)) << Describe(two);
    ASSERT_EQ(Read("two", "f.txt"), Lines({{1, "one 1"}}));
    ASSERT_EQ(Read("two", "a.txt"), "from A\n");
  }
  // Workspace two records B's newer patchset: line 12 and g.txt.
  void AmendBInTwo() {
    Write("two", "f.txt", Lines({{1, "one 1"}, {12, "two 12"}}));
    Write("two", "g.txt", "g from two\n");
    RunResult r = In("two", {"modify"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    ASSERT_EQ(Changeset()["current_patchset_number"], "2");
  }

  std::string a_;
};

TEST_F(NewerPatchsetInTreeTest, SyncMergesTheNewerPatchsetIntoTheEdits) {
  ASSERT_NO_FATAL_FAILURE(AmendBInTwo());
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}}));
  Write("one", "h.txt", "h\n");

  // Every command that would lose the edits points at the sync.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"modify", "--json"},
                                             {"cs", "update", "--json"}}) {
    RunResult refused = In("one", args);
    EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
    EXPECT_EQ(ErrorJSON(refused)["code"], "patchset_out_of_date") << args[0];
    EXPECT_THAT(ErrorJSON(refused)["hint"].get<std::string>(),
                HasSubstr("Run vn sync"));
  }

  RunResult sync = In("one", {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_THAT(sync.err, HasSubstr("patchset 2 of"));
  EXPECT_EQ(Read("one", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  EXPECT_EQ(Read("one", "g.txt"), "g from two\n");
  EXPECT_EQ(Read("one", "h.txt"), "h\n");
  // A's file, which neither patchset of B touches, stays.
  EXPECT_EQ(Read("one", "a.txt"), "from A\n");

  RunResult modify = In("one", {"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  json cs = Changeset();
  EXPECT_EQ(cs["current_patchset_number"], "3");
  // The workspace stands on the new patchset with every edit captured, so
  // the next sync moves the tree without asking for a modify.
  EXPECT_EQ(box_.ReadFile(box_.work() / "one/.vn/state.json")
                    .find(cs["current_patchset_id"].get<std::string>()) !=
                std::string::npos,
            true);
  RunResult next = In("one", {"sync"});
  ASSERT_TRUE(Succeeded(next)) << Describe(next);
  EXPECT_EQ(Read("one", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  // Two brings it in as well, with nothing of its own to merge.
  RunResult again = In("two", {"sync"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(Read("two", "f.txt"),
            Lines({{1, "one 1"}, {6, "one 6"}, {12, "two 12"}}));
  EXPECT_EQ(Read("two", "h.txt"), "h\n");
}

// Brought in, the newer patchset is said once as made elsewhere, never as a
// sync patchset, and the backup of the edits once: over a conflict, and
// under edits that stay for the modify.
TEST_F(NewerPatchsetInTreeTest, TheNewerPatchsetAndTheBackupAreSaidOnce) {
  ASSERT_NO_FATAL_FAILURE(AmendBInTwo());
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}}));
  RunResult kept = In("one", {"sync"});
  ASSERT_TRUE(Succeeded(kept)) << Describe(kept);
  Write("two", "f.txt", Lines({{1, "one 1"}, {12, "two, again"}}));
  ASSERT_TRUE(Succeeded(In("two", {"modify"})));
  Write("one", "f.txt", Lines({{1, "one 1"}, {6, "one 6"}, {12, "one 12"}}));
  RunResult conflict = In("one", {"sync"});
  EXPECT_TRUE(ExitedWith(conflict, 3)) << Describe(conflict);
  for (const RunResult* r : {&kept, &conflict}) {
    const std::string said = r->out + r->err;
    EXPECT_THAT(said, Not(HasSubstr("created sync patchset"))) << said;
    EXPECT_THAT(said, HasSubstr("was made elsewhere")) << said;
    const size_t first = said.find("copied to");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("copied to", first + 1), std::string::npos) << said;
  }
}

TEST_F(NewerPatchsetInTreeTest, ConflictingEditsAreRecorded) {
  ASSERT_NO_FATAL_FAILURE(AmendBInTwo());
  Write("one", "f.txt", Lines({{1, "one 1"}, {12, "one 12"}}));

  RunResult sync = In("one", {"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  json out = json::parse(sync.out);
  EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/f.txt"}));
  EXPECT_THAT(Read("one", "f.txt"),
              HasSubstr("<<<<<<< vornwell local\none 12\n"));
  EXPECT_EQ(Read("one", "g.txt"), "g from two\n");
  EXPECT_EQ(In("one", {"modify", "--json"}).exit_code, 1);
  Write("one", "f.txt", Lines({{1, "one 1"}, {12, "one and two 12"}}));
  RunResult modify = In("one", {"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  EXPECT_EQ(Changeset()["current_patchset_number"], "3");
}

}  // namespace
}  // namespace vn::e2e
