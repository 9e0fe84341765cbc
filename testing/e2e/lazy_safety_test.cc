// Repository content a lazy workspace must not serve, end to end: the paths
// the checkout writer refuses for a full checkout (a .git or .vn segment, a
// name longer than the file system allows, a link that escapes the workspace
// alone or through another link) are left out of the manifest while the rest
// is built, named, recorded in the workspace's refused-path record, listed
// by vn status as not checked out here, and never uploaded as deletions. And
// a vn create killed in a lazy workspace, which its retry takes up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/mountd/records.h"
#include "client/lazyfs/manifest_file.h"
#include "testing/e2e/lazy_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

const std::string kLong(300, 'n');

struct Hostile {
  std::string path;  // ending in "@" for a link, whose target is the content
  std::string content;
  std::string code;  // the refusal's code
};

const std::vector<Hostile>& HostileEntries() {
  static const std::vector<Hostile> kCases = {
      {"/acme/web/sub/.git/config", "[core]\n", "reserved_path"},
      {"/acme/web/.git/hooks/post-checkout", "#!/bin/sh\n", "reserved_path"},
      {"/acme/web/x/.vn/state.json", "{}\n", "reserved_path"},
      {"/acme/web/.GIT/HEAD", "ref\n", "reserved_path"},
      {"/acme/web/long/" + kLong + ".txt", "long\n", "path_too_long"},
      // Escapes by its text alone.
      {"/acme/web/out@", "../../../etc/passwd", "path_blocked"},
      // Inside by its text, outside through z_link (a chain).
      {"/acme/web/a_link@", "z_link/../..", "path_blocked"},
      // Into the metadata folder.
      {"/acme/web/meta@", "../../.vn/state.json", "path_blocked"},
  };
  return kCases;
}

const std::map<std::string, std::string> kSafe = {
    {"/acme/web/a.txt", "alpha\n"},
    {"/acme/web/long/ok.txt", "ok\n"},
    {"/acme/web/sub/b.txt", "beta\n"},
    {"/acme/web/to-a@", "a.txt"},
    {"/acme/web/up@", "sub/../a.txt"},
    // a_link's way out, itself inside.
    {"/acme/web/z_link@", ".."},
};

// The layer's edits without the local files that hold their contents.
std::vector<lazyfs::Edit> Plain(std::vector<lazyfs::Edit> edits) {
  for (auto& e : edits) e.local_path.clear();
  return edits;
}

class LazySafetyTest : public LazyFixture {
 protected:
  // The tree on the main line (links as links) and a lazy workspace made on
  // its commit.
  std::unique_ptr<Disk> HostileWorkspace() {
    std::map<std::string, std::string> files = kSafe;
    for (const Hostile& h : HostileEntries()) files[h.path] = h.content;
    json landed = json::object();
    for (const auto& [p, c] : files) {
      if (p.ends_with('@')) {
        landed[p.substr(0, p.size() - 1)] = {{"symlink", c}, {"mode", 0120000}};
      } else {
        landed[p] = c;
      }
    }
    Land(landed);
    auto head = server_->Control("head");
    EXPECT_TRUE(head);
    Disk::Options o;
    o.mounts_root = mounts_;
    o.cache_root = cache_;
    o.mount_path = (box_.work() / "ws").string();
    o.base_commit = (*head)["commit_id"];
    o.server_addr = server_->grpc_address();
    o.files = files;
    auto ws = Disk::Make(o);
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? std::move(*ws) : nullptr;
  }

  static std::string PathOf(const std::string& p) {
    return p.ends_with('@') ? p.substr(0, p.size() - 1) : p;
  }
  static std::map<std::string, std::string> Codes(const json& list) {
    std::map<std::string, std::string> out;
    for (const auto& r : list) out[r.value("path", "")] = r.value("code", "");
    return out;
  }
  // A file as the layer shows it.
  static std::string LayerFile(Disk& ws, const std::string& path) {
    std::string out;
    Status st = ws.WithLayer([&](lazyfs::FS& fs) -> Status {
      VN_TRY(data, fs.ReadFile(Context::Background(), path));
      out = std::move(data);
      return Ok();
    });
    EXPECT_TRUE(st) << st.error().Text();
    return out;
  }
  // The content hash of a file the layer changed (empty when it left the
  // path as in its base), and the hash of some content.
  static std::string LayerHash(Disk& ws, const std::string& path) {
    auto edits = ws.Edits();
    EXPECT_TRUE(edits) << edits.error().Text();
    if (!edits) return "";
    for (const lazyfs::Edit& e : *edits) {
      if (e.path == path) return e.content_hash;
    }
    return "";
  }
  std::string HashOf(const std::string& content) {
    box_.WriteFile("blob", content);
    RunResult r = box_.Run("sha256sum", {box_.Path("blob").string()});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return "sha256:" + r.out.substr(0, 64);
  }
  static std::map<std::string, std::string> Want() {
    std::map<std::string, std::string> want;
    for (const Hostile& h : HostileEntries()) want[PathOf(h.path)] = h.code;
    return want;
  }
};

TEST_F(LazySafetyTest, LeftOutOfTheManifestRecordedAndNeverDeleted) {
  auto ws = HostileWorkspace();
  ASSERT_NE(ws, nullptr);
  const std::map<std::string, std::string> want = Want();

  // The manifest on disk holds the rest of the tree and none of them.
  auto m = lazyfs::ReadManifestFile(
      mountd::ManifestPath(mounts_, ws->id(), ws->record().base_commit),
      ws->record().base_commit);
  ASSERT_TRUE(m) << m.error().Text();
  std::set<std::string> served;
  (*m)->Files([&](const lazyfs::BaseEntry& e) { served.insert(e.path); });
  std::set<std::string> safe;
  for (const auto& [p, _] : kSafe) safe.insert(PathOf(p));
  EXPECT_EQ(served, safe);
  EXPECT_FALSE((*m)->Lookup("/acme/web/.git"));
  EXPECT_FALSE((*m)->Lookup("/acme/web/x/.vn"));

  // The record in the workspace's metadata folder names each with its code.
  const fs::path record = fs::path(ws->StateDir()) / "vn/refused-paths.json";
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(Codes(json::parse(box_.ReadFile(record))["paths"]), want);

  // Status, from the layer on disk: clean, the paths listed apart.
  auto st = box_.Vn({"status", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;
  EXPECT_EQ(Codes(OutputJSON(st)["not_checked_out"]), want) << st.out;
  auto text = box_.Vn({"status"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("not checked out here"));
  EXPECT_THAT(text.out, HasSubstr("  /acme/web/sub/.git/config: "));
  EXPECT_THAT(text.out, HasSubstr("  /acme/web/a_link: "));

  // A changeset made in the workspace carries the user's edit alone.
  auto daemon = Daemon(ws.get());
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "mine\n"));
  auto cs = box_.Vn({"create", "-m", "edit", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(cs)) << Describe(cs);
  auto got =
      server_->Control("changeset", {{"id", OutputJSON(cs)["changeset_id"]}});
  ASSERT_TRUE(got) << got.error().Text();
  std::set<std::string> edited;
  for (const auto& e : (*got)["patchsets"].back()["file_edits"])
    edited.insert(e.value("op", "") + " " + e.value("path", ""));
  EXPECT_EQ(edited, std::set<std::string>{"upsert /acme/web/a.txt"})
      << got->dump();
}

// Making a lazy workspace of such a tree builds its manifest and names what
// it leaves out, up to the mount itself, which this system cannot serve.
TEST_F(LazySafetyTest, MakingTheWorkspaceNamesWhatItLeavesOut) {
  json landed = {{"/acme/web/a.txt", "a\n"},
                 {"/acme/web/z_link", {{"symlink", ".."}, {"mode", 0120000}}}};
  for (const Hostile& h : HostileEntries()) {
    if (h.path.ends_with('@')) {
      landed[PathOf(h.path)] = {{"symlink", h.content}, {"mode", 0120000}};
    } else {
      landed[h.path] = h.content;
    }
  }
  Land(landed);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "--lazy", "acme/web", "fresh"},
        std::vector<std::string>{"mount", "acme/web", "fresh2"}}) {
    auto r = box_.Vn(args);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_FALSE(Succeeded(r)) << what;
    EXPECT_THAT(r.err, HasSubstr("this build of vn does not serve lazy workspaces")) << what << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("could not be checked out here")) << what;
    for (const Hostile& h : HostileEntries())
      EXPECT_THAT(r.err, HasSubstr(PathOf(h.path) + ": ")) << what;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("/acme/web/z_link: ")));
  }
  auto json_run = box_.Vn({"init", "--lazy", "acme/web", "fresh3", "--json"});
  EXPECT_EQ(ErrorJSON(json_run).value("code", ""), "mount_unsupported")
      << Describe(json_run);
}

// A vn create killed in a lazy workspace after the server made the changeset
// (before or after its patchset) is taken up by the retry: one changeset,
// one patchset, named by the state, the journal gone.
TEST_F(LazySafetyTest, KilledCreateInALazyWorkspaceIsNeverMadeTwice) {
  for (const std::string hook :
       {"kill:create_tree", "kill:create_changeset", "kill:create_patchset"}) {
    SCOPED_TRACE(hook);
    const std::string dir = "ws-" + hook.substr(5);
    const std::string id =
        "00000000000000" + std::string(hook == "kill:create_tree" ? "c1"
                                       : hook == "kill:create_changeset"
                                           ? "c2"
                                           : "c3");
    auto ws = Workspace(
        {{"/acme/web/a.txt", "alpha\n"}, {"/acme/web/b.txt", "beta\n"}}, dir,
        id);
    ASSERT_NE(ws, nullptr);
    auto daemon = Daemon(ws.get());
    auto list = [&] {
      auto r = box_.Vn({"cs", "list", "--json"}, {.cwd = dir});
      EXPECT_TRUE(Succeeded(r)) << Describe(r);
      json out = OutputJSON(r);
      return out.is_object() && out.contains("changesets") ? out["changesets"]
                                                           : out;
    };
    const size_t before = list().size();
    ASSERT_TRUE(ws->Write("/acme/web/a.txt", "mine " + hook + "\n"));
    auto cut = box_.Vn({"create", "-m", "lazy " + hook},
                       {.cwd = dir, .env = {{"VN_TEST_FAIL_AFTER", hook}}});
    ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
    auto retry =
        box_.Vn({"create", "-m", "lazy " + hook, "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(retry)) << Describe(retry);
    EXPECT_EQ(list().size(), before + 1);
    const std::string made = OutputJSON(retry)["changeset_id"];
    auto cs = server_->Control("changeset", {{"id", made}});
    ASSERT_TRUE(cs) << cs.error().Text();
    EXPECT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    const json state =
        json::parse(box_.ReadFile(fs::path(ws->StateDir()) / "vn/state.json"));
    EXPECT_EQ(state.value("current_changeset_id", ""), made);
    EXPECT_FALSE(
        fs::exists(fs::path(ws->StateDir()) / "vn/create-journal.json"));
  }
}

// A vn switch in a lazy workspace killed before its request to the mount
// daemon, or after the daemon moved the layer but before the state named the
// target: every other writer refuses, and the next move finishes the move
// from whichever changeset the layer shows, taking none of its files for the
// user's edits.
TEST_F(LazySafetyTest, KilledLazySwitchIsFinishedByTheNextMove) {
  int n = 0;
  for (const std::string hook :
       {"kill:switch_journal", "kill:lazy_journal", "kill:lazy_switch"}) {
    SCOPED_TRACE(hook);
    const std::string dir = "sw-" + hook.substr(5);
    auto ws = Workspace(
        {{"/acme/web/a.txt", "alpha\n"}, {"/acme/web/b.txt", "beta\n"}}, dir,
        "00000000000000d" + std::to_string(++n));
    ASSERT_NE(ws, nullptr);
    auto daemon = Daemon(ws.get());
    const fs::path vn_dir = fs::path(ws->StateDir()) / "vn";
    auto state = [&] {
      return json::parse(box_.ReadFile(vn_dir / "state.json"));
    };
    ASSERT_TRUE(ws->Write("/acme/web/a.txt", "one\n"));
    auto first = box_.Vn({"create", "-m", "first", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(first)) << Describe(first);
    ASSERT_TRUE(ws->Write("/acme/web/b.txt", "two\n"));
    auto second = box_.Vn({"create", "-m", "second", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(second)) << Describe(second);
    const std::string one = OutputJSON(first)["changeset_id"];
    const std::string two = OutputJSON(second)["changeset_id"];
    ASSERT_EQ(state()["current_changeset_id"], two);
    const auto on_two = Plain(*ws->Edits());

    auto cut = box_.Vn({"switch", one},
                       {.cwd = dir, .env = {{"VN_TEST_FAIL_AFTER", hook}}});
    ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
    daemon->Settle();
    EXPECT_EQ(state()["current_changeset_id"], two);
    ASSERT_TRUE(fs::exists(vn_dir / "switch-journal.json"));
    if (hook == "kill:lazy_switch") {
      EXPECT_NE(Plain(*ws->Edits()), on_two) << "the layer was not moved";
    } else if (hook == "kill:lazy_journal") {
      EXPECT_EQ(Plain(*ws->Edits()), on_two);
      EXPECT_THAT(box_.ReadFile(vn_dir / "switch-journal.json"),
                  HasSubstr("\"layer_before\""));
    } else {
      EXPECT_EQ(Plain(*ws->Edits()), on_two);
    }

    // A writer refuses to upload the layer as it stands.
    auto modify = box_.Vn({"modify", "--json"}, {.cwd = dir});
    EXPECT_EQ(ErrorJSON(modify).value("code", ""), "interrupted_switch")
        << Describe(modify);

    auto again = box_.Vn({"switch", one}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);
    EXPECT_EQ(state()["current_changeset_id"], one);
    EXPECT_FALSE(fs::exists(vn_dir / "switch-journal.json"));
    const auto edits = Plain(*ws->Edits());
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].path, "/acme/web/a.txt");
    // Status of a lazy workspace lists the active changeset's own edits
    // against its ancestors: the first one's alone, nothing of the second.
    auto status = box_.Vn({"status", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(status)) << Describe(status);
    EXPECT_EQ(OutputJSON(status)["changed_paths"],
              json::array({"/acme/web/a.txt"}))
        << status.out;
    // And back up the tree, as any move goes on from there.
    auto up = box_.Vn({"switch", two}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(up)) << Describe(up);
    EXPECT_EQ(Plain(*ws->Edits()), on_two);
  }
}

// A parent of the workspace's changeset gets a new patchset on the server:
// vn restack in a lazy workspace judges the layer against the patchsets it
// was built from, so it replays the tree and the layer then shows the
// parent's new content under the child's; an edit of the layer that no
// changeset holds still stops it. A restack killed once the server replayed
// the tree, or once the daemon moved the layer, is finished by the rerun.
TEST_F(LazySafetyTest, RestackAfterAParentsNewPatchset) {
  struct Case {
    std::string name;
    bool edited;       // an uncaptured edit in the layer
    std::string kill;  // the stage the first run is killed after
  };
  const std::vector<Case> cases = {
      {"clean", false, ""},
      {"edited", true, ""},
      {"killed-server", false, "kill:restack_server"},
      {"killed-layer", false, "kill:lazy_switch"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "rs-" + c.name;
    auto ws = Workspace(
        {{"/acme/web/a.txt", "alpha\n"}, {"/acme/web/b.txt", "beta\n"}}, dir,
        "00000000000000e" + std::to_string(++n));
    ASSERT_NE(ws, nullptr);
    auto daemon = Daemon(ws.get());
    const fs::path vn_dir = fs::path(ws->StateDir()) / "vn";
    auto state = [&] {
      return json::parse(box_.ReadFile(vn_dir / "state.json"));
    };
    ASSERT_TRUE(ws->Write("/acme/web/a.txt", "one\n"));
    auto first = box_.Vn({"create", "-m", "first", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(first)) << Describe(first);
    ASSERT_TRUE(ws->Write("/acme/web/b.txt", "two\n"));
    auto second = box_.Vn({"create", "-m", "second", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(second)) << Describe(second);
    const std::string one = OutputJSON(first)["changeset_id"];
    const std::string two = OutputJSON(second)["changeset_id"];
    const std::string old_patchset = state()["current_patchset_id"];
    auto amended = server_->Control(
        "patchset",
        {{"changeset", one}, {"files", {{"/acme/web/a.txt", "one v2\n"}}}});
    ASSERT_TRUE(amended) << amended.error().Text();
    if (c.edited) {
      ASSERT_TRUE(ws->Write("/acme/web/c.txt", "mine\n"));
    }

    if (!c.kill.empty()) {
      auto cut = box_.Vn({"restack"},
                         {.cwd = dir, .env = {{"VN_TEST_FAIL_AFTER", c.kill}}});
      ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
      daemon->Settle();
      EXPECT_EQ(state()["current_patchset_id"], old_patchset);
      // Killed before the move was journalled, the state is behind the
      // server's patchset of its changeset, which a writer refuses too.
      const bool moving = c.kill == "kill:lazy_switch";
      EXPECT_EQ(fs::exists(vn_dir / "switch-journal.json"), moving);
      auto modify = box_.Vn({"modify", "--json"}, {.cwd = dir});
      EXPECT_EQ(ErrorJSON(modify).value("code", ""),
                moving ? "interrupted_switch" : "patchset_out_of_date")
          << Describe(modify);
    }
    auto r = box_.Vn({"restack", "--json"}, {.cwd = dir});
    if (c.edited) {
      EXPECT_EQ(ErrorJSON(r).value("code", ""), "workspace_dirty")
          << Describe(r);
      EXPECT_EQ(state()["current_patchset_id"], old_patchset);
      EXPECT_EQ(LayerFile(*ws, "/acme/web/a.txt"), "one\n");
      EXPECT_EQ(LayerFile(*ws, "/acme/web/c.txt"), "mine\n");
      continue;
    }
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    auto cs = server_->Control("changeset", {{"id", two}});
    ASSERT_TRUE(cs) << cs.error().Text();
    EXPECT_EQ((*cs)["patchsets"].size(), 2u) << cs->dump();
    EXPECT_EQ(state()["current_changeset_id"], two);
    EXPECT_EQ(state()["current_patchset_id"], (*cs)["current_patchset_id"]);
    EXPECT_FALSE(fs::exists(vn_dir / "switch-journal.json"));
    EXPECT_EQ(LayerHash(*ws, "/acme/web/a.txt"), HashOf("one v2\n"));
    EXPECT_EQ(LayerFile(*ws, "/acme/web/b.txt"), "two\n");
    // Nothing left to replay, and the layer holds no edit of its own.
    auto again = box_.Vn({"restack"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);
    EXPECT_EQ(again.out, "nothing to update\n");
    auto down = box_.Vn({"switch", one}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(down)) << Describe(down);
    EXPECT_EQ(LayerHash(*ws, "/acme/web/a.txt"), HashOf("one v2\n"));
    EXPECT_EQ(LayerHash(*ws, "/acme/web/b.txt"), "");
  }
}

}  // namespace
}  // namespace vn::e2e
