// The crash test's scenarios: each command set up on a workspace that holds
// what it acts on, uncaptured edits of every kind among them (changed and
// new files, a removed one, a mode change and links).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/crashtest/world.h"

namespace vn::crashtest {

namespace fs = std::filesystem;
using e2e::FakeServerProcess;
using e2e::RunResult;
using nlohmann::json;

// Tree is a std::map, so positions follow the sorted paths and the same tree gives the same pick
// on each run. Pick(t, 40, 1) takes positions 1, 41, 81 and so on. Two picks with the same k and
// different r share no file, which the scenarios use to keep edits apart. An r of k or more picks
// nothing, and k must not be zero.
std::vector<std::string> Pick(const Tree& t, size_t k, size_t r) {
  std::vector<std::string> out;
  size_t i = 0;
  for (const auto& [rel, _] : t) {
    if (i++ % k == r) out.push_back(rel);
  }
  return out;
}

// Seeds the tree as alice's slice acme/web, starts the server, then writes a config that signs her
// in. The config needs the server's address, so it comes last, and its token has to equal the
// seeded one. Run this before anything calls server(), which dereferences server_.
Status World::Start() {
  FakeServerProcess::Options o;
  // An explicit object, so that an empty tree is sent as {} and not as null.
  json files = json::object();
  for (const auto& [rel, data] : tree_) files[kRoot + rel] = data;
  o.seed = {
      {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
      {"organizations",
       {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
      {"files", files},
      {"slices",
       {{{"account", "acme"},
         {"name", "web"},
         {"included_paths", {"/acme/web"}}}}},
  };
  VN_TRY(s, FakeServerProcess::Start(box_, o));
  server_ = std::move(s);
  box_.UseServer(*server_);
  box_.WriteFile(box_.home() / ".vornwell/config.json",
                 json({{"server_addr", server_->grpc_address()},
                       {"token", "vnsess_alice"}})
                     .dump());
  // The tests' sanitizers would report the leaks of a killed run's
  // half-finished work as errors of the rerun's own.
  box_.SetEnv("ASAN_OPTIONS", "detect_leaks=0");
  return Ok();
}

// Turns a nonzero exit into an error that carries the command line and the run's description, so a
// setup stops at its first failed step. The default cwd is the workspace folder, which Init has to
// have made.
Result<RunResult> World::Must(std::vector<std::string> args,
                              const std::string& cwd) const {
  RunResult r = box_.Vn(args, {.cwd = cwd});
  if (r.exit_code != 0) {
    return Fail(
        fmt::format("vn {}: {}", fmt::join(args, " "), e2e::Describe(r)));
  }
  return r;
}

// Runs in work/, since ws is the folder the command is asked to make.
Status World::Init() {
  VN_TRY(r, Must({"init", "acme/web", "ws"}, ""));
  (void)r;
  return Ok();
}

// Reads each file whole and writes it back with the line at one end. The line brings its own
// newline. Edits at opposite ends of a file let a test change it on two sides without touching the
// same lines.
void World::Edit(const std::vector<std::string>& rels, const std::string& line,
                 bool front) const {
  for (const auto& rel : rels) {
    const std::string old = box_.ReadFile(File(rel));
    box_.WriteFile(File(rel), front ? line + old : old + line);
  }
}

// Works on the files at r, r + 97 and r + 194, so r = 3 removes file 3, makes 100 executable and
// links to 197. A tree too small for three picks gets none of these edits, the links included.
// Callers choose an r outside their Edit picks, so that no file is both edited and removed.
void World::EditKinds(const Tree& t, size_t r) const {
  const std::vector<std::string> picked = Pick(t, 97, r % 97);
  if (picked.size() < 3) return;
  std::error_code ec;
  fs::remove(File(picked[0]), ec);
  fs::permissions(File(picked[1]), fs::perms::owner_exec, fs::perm_options::add,
                  ec);
  const fs::path link = File("links/to-file");
  fs::create_directories(link.parent_path(), ec);
  // A relative link resolves from the folder that holds it, so the target is computed from links/,
  // for example ../src/a.txt for src/a.txt.
  fs::create_symlink(fs::relative(File(picked[2]), link.parent_path()), link,
                     ec);
  fs::create_symlink("../src", File("links/to-folder"), ec);
}

// The id is read from the command's JSON output, hence --json. Output without a changeset_id gives
// an empty string.
Result<std::string> World::Create(const std::string& title) {
  VN_TRY(r, Must({"create", "-m", title, "--json"}));
  return e2e::OutputJSON(r).value("changeset_id", "");
}

// Exceptions are off, so a state file that is not valid JSON gives a discarded value, which
// is_discarded() tells, and does not throw in the middle of a check.
json StateOf(const World& w) {
  return json::parse(w.box().ReadFile(w.Ws() / ".vn/state.json"), nullptr,
                     false);
}

namespace {

// Remote edits at the top of files, some of them ones the workspace edits
// at the bottom (clean merges), and new files; landed on the main line.
Status LandRemoteEdits(World& w, const Tree& t,
                       const std::vector<std::string>& mine) {
  json files = json::object();
  // Positions ending in 7, which a caller's edits at 1, 41, 81 never meet. The overlap comes from
  // the loop below: every fourth file of mine, so positions 1, 161, 321. An empty mine adds none.
  std::vector<std::string> theirs = Pick(t, 10, 7);
  for (size_t i = 0; i < mine.size(); i += 4) theirs.push_back(mine[i]);
  for (const auto& rel : theirs) {
    // Built from the starting tree and not from the workspace, so the remote side lacks the local
    // line and the two versions differ from their base at opposite ends.
    files[kRoot + rel] = "remote edit\n" + t.at(rel);
  }
  for (int i = 0; i < 5; ++i) {
    files[fmt::format("{}remote/r{}.txt", kRoot, i)] =
        fmt::format("remote {}\n", i);
  }
  VN_TRY(r, w.server().Control("seed", {{"files", files}}));
  (void)r;
  return Ok();
}

}  // namespace

// Calls Init itself, so a setup that uses this must not. The ids run from the bottom of the tree
// to the top: ids[0] is the parent of ids[1].
Result<std::vector<std::string>> ThreeChangesets(World& w, const Tree& t) {
  VN_CHECK_OK(w.Init());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // Remainders 1, 2 and 3 of 40: no file is in two of the changesets. Setups that want a file a
    // parent changed pick one of these remainders again, others pick a higher one.
    w.Edit(Pick(t, 40, static_cast<size_t>(i + 1)),
           fmt::format("change {}\n", i));
    VN_TRY(id, w.Create(fmt::format("change {}", i)));
    ids.push_back(std::move(id));
  }
  return ids;
}

// Only builds the list; a setup runs when its function is called with a World. Each setup stops
// just short of the command under test and returns its arguments, with ws as the folder and no
// input unless it says otherwise. A failed step returns its error in place of a Prepared.
std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;
  out.push_back({"init", [](World&, const Tree&) -> Result<Prepared> {
                   // The folder is work/, as no workspace exists yet.
                   return Prepared{{"init", "acme/web", "ws"}, ""};
                 }});
  out.push_back({"create", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "local edit\n");
                   w.EditKinds(t, 3);
                   for (int i = 0; i < 5; ++i) {
                     w.box().WriteFile(w.File(fmt::format("new/n{}.txt", i)),
                                       fmt::format("new {}\n", i));
                   }
                   return Prepared{{"create", "-m", "crash", "--json"}};
                 }});
  out.push_back({"modify", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   (void)a;
                   w.Edit(Pick(t, 40, 2), "second\n");
                   w.EditKinds(t, 5);
                   return Prepared{{"modify"}};
                 }});
  out.push_back(
      {"modify-sync", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(w.Init());
         w.Edit(Pick(t, 40, 1), "first\n");
         VN_TRY(a, w.Create("first"));
         (void)a;
         w.Edit(Pick(t, 40, 2), "second\n");
         // An r of 8 touches positions 8, 105 and 202. None ends in 7, nor do those of the two
         // Edit calls, so the remote edits below meet no local one.
         w.EditKinds(t, 8);
         // Remote edits of files neither the changeset nor the workspace
         // touched: the merges are the sync scenario's; this one is about
         // the patchset the run owes and the checkout it writes.
         VN_CHECK_OK(LandRemoteEdits(w, t, {}));
         return Prepared{{"modify", "--sync"}};
       }});
  // Create and modify on the last changeset of a tree of three: the
  // parents' patchsets lie over the base, and the edits touch files a
  // parent changed as well as files of their own.
  out.push_back(
      {"create-in-tree", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(ThreeChangesets(w, t));
         w.Edit(Pick(t, 40, 1), "over the first\n");
         // Remainder 6 is in none of the three changesets, while remainder 1 above is the first
         // one's own set.
         w.Edit(Pick(t, 40, 6), "fourth\n");
         w.EditKinds(t, 3);
         return Prepared{{"create", "-m", "crash", "--json"}};
       }});
  out.push_back(
      {"modify-in-tree", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(ThreeChangesets(w, t));
         // The second changeset's files, changed again from the third.
         w.Edit(Pick(t, 40, 2), "over the second\n");
         w.Edit(Pick(t, 40, 7), "more\n");
         w.EditKinds(t, 5);
         return Prepared{{"modify"}};
       }});
  out.push_back({"switch", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   // Positions 3, 11, 19 and so on. The first changeset's files leave 1 when
                   // divided by 8, so the sets are apart, and this one is about five times as
                   // large, which gives the switch back to the first many files to restore.
                   w.Edit(Pick(t, 8, 3), "second\n");
                   VN_TRY(b, w.Create("second"));
                   (void)b;
                   return Prepared{{"switch", a}};
                 }});
  // The switch back onto a tree the sync left: the workspace's changeset
  // landed with edits it never held while the one above it stays open, and
  // the switch carries those edits onto it, merged three ways in the files
  // the open one changed too (at their other end, so cleanly).
  out.push_back(
      {"switch-back", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(w.Init());
         w.Edit(Pick(t, 40, 1), "first\n");
         VN_TRY(a, w.Create("first"));
         (void)a;
         // Remainder 3 of 20 holds all of remainder 3 of 40 (3, 43, 83), the files picked below to
         // be changed on both sides.
         w.Edit(Pick(t, 20, 3), "second\n");
         VN_TRY(b, w.Create("second"));
         VN_TRY(down, w.Must({"down"}));
         (void)down;
         std::vector<std::string> both;
         for (const std::string& rel : Pick(t, 40, 3)) {
           // Takes files of three lines or more: "a\nb\nc\n" counts 3 and stays, "a\nb\n" counts 2
           // and is left out. The lines between keep the edit at the top away from the second
           // changeset's line at the bottom.
           if (std::count(t.at(rel).begin(), t.at(rel).end(), '\n') > 2)
             both.push_back(rel);
         }
         w.Edit(both, "uncaptured\n", /*front=*/true);
         w.Edit(Pick(t, 40, 5), "uncaptured\n");
         w.EditKinds(t, 7);
         VN_TRY(landed, w.Must({"submit", "--no-watch"}));
         (void)landed;
         VN_TRY(left, w.Must({"sync"}));
         (void)left;
         return Prepared{{"switch", b}};
       }});
  out.push_back(
      {"restack", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(w.Init());
         w.Edit(Pick(t, 40, 1), "first\n");
         VN_TRY(a, w.Create("first"));
         w.Edit(Pick(t, 40, 2), "second\n");
         VN_TRY(b, w.Create("second"));
         (void)b;
         json files = json::object();
         // Positions ending in 5, apart from both changesets' files. The first changeset gets a
         // new patchset on the server while the second still sits on the old one, which leaves the
         // restack its work.
         for (const auto& rel : Pick(t, 10, 5)) {
           files[kRoot + rel] = "amended\n" + t.at(rel);
         }
         VN_TRY(r, w.server().Control("patchset",
                                      {{"changeset", a}, {"files", files}}));
         (void)r;
         return Prepared{{"restack"}};
       }});
  out.push_back({"detach", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_TRY(ids, ThreeChangesets(w, t));
                   // The middle one, with a changeset below it and one above.
                   return Prepared{{"detach", ids[1]}};
                 }});
  out.push_back({"move", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_TRY(ids, ThreeChangesets(w, t));
                   return Prepared{{"move", ids[2], "--onto", ids[0]}};
                 }});
  out.push_back(
      {"insert", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_TRY(ids, ThreeChangesets(w, t));
         // Moves off the top, so that the insert starts from the middle changeset and names the
         // one below as its base.
         VN_TRY(sw, w.Must({"switch", ids[1]}));
         (void)sw;
         w.Edit(Pick(t, 40, 9), "inserted\n");
         return Prepared{{"insert", "--base", ids[0], "-m", "inserted"}};
       }});
  out.push_back({.command = "hydrate",
                 .setup = [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 20, 1), "captured\n");
                   VN_TRY(a, w.Create("captured"));
                   (void)a;
                   w.Edit(Pick(t, 20, 2), "uncommitted\n");
                   w.EditKinds(t, 11);
                   return Prepared{{"workspace", "hydrate", "/acme/web/src"}};
                 },
                 .writes_over = true});
  out.push_back({"sync", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   // Kept in a variable because LandRemoteEdits needs the same list to choose the
                   // files both sides change.
                   const std::vector<std::string> mine = Pick(t, 40, 1);
                   w.Edit(mine, "local edit\n");
                   VN_TRY(a, w.Create("draft"));
                   (void)a;
                   VN_CHECK_OK(LandRemoteEdits(w, t, mine));
                   return Prepared{{"sync"}};
                 }});
  // Needs no workspace: the edits travel in the request with their whole contents, and the paths
  // are relative to the slice.
  out.push_back({"mcp-create", [](World& w, const Tree& t) -> Result<Prepared> {
                   (void)w;
                   json edits = json::array();
                   for (const std::string& rel : Pick(t, 50, 1)) {
                     edits.push_back(
                         {{"op", "write"},
                          {"path", rel},
                          {"content", "from an agent\n" + t.at(rel)}});
                   }
                   const json call = {{"jsonrpc", "2.0"},
                                      {"id", 1},
                                      {"method", "tools/call"},
                                      {"params",
                                       {{"name", "create_changeset"},
                                        {"arguments",
                                         {{"title", "agent"},
                                          {"slice", "acme/web"},
                                          {"edits", edits}}}}}};
                   Prepared p;
                   p.args = {"mcp"};
                   p.cwd = "";
                   // MCP over stdio takes one message per line. dump() without an indent stays on
                   // one line, with newlines inside the contents escaped, and the added newline
                   // ends the message.
                   p.stdin_data = call.dump() + "\n";
                   return p;
                 }});
  for (Scenario& s : RecordScenarios()) out.push_back(std::move(s));
  return out;
}

}  // namespace vn::crashtest
