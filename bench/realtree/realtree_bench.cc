// The everyday commands on the generated and the kernel-tree world (see
// bench/support/world.h), each beside git on the same tree: `vn status`
// clean (also --local, and both on a copy of /usr/include), after 100 files
// were touched and on a changeset that is the second of a tree of two (10
// files changed) against `git status` on the branch; `vn log -n 20` over
// commits of one path and over a page that holds 8 commits of 1,000 paths;
// `vn show -p` of a commit of one file and of one of 1,000 files against
// `git show`; `vn sync` of 1,000 changed files against `git pull -q
// --ff-only`; `vn switch` between two changesets that differ in 10 files
// against `git switch -q`; the same status and switch on two changesets of
// 1,000 files stacked on those (status on the fourth of a tree of four,
// again once the fourth was updated to 150 patchsets in the tree, and right
// after one more; the switch at 4 and at 150 patchsets);
// the agent's search of one folder (`vn mcp`'s search tool, one call in a
// fresh process) against `git grep -n` of the folder; and the world's own
// `vn init` beside its `git clone -q --no-local`, timed once. Every command
// runs as a child process pinned to the same cores (VN_BENCH_CORES, "2-4" by
// default); each iteration runs both sides, in turn first, and a ratio is the
// one of the two medians. The program prints, per world and measure, both
// medians, both peak memories, the ratio against its target and the load.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace vb = vn::bench;
using vb::Child;
using vb::World;

constexpr int kTouched = 100;
constexpr int kSynced = 1000;
constexpr int kSwitched = 10;
constexpr int kSwitchedWide = 1000;
constexpr int kHistory = 25;        // commits of one file above the tree
constexpr int kShown = 1000;        // files of the large commit below them
constexpr int kWideLogCommits = 8;  // commits of 1,000 files in a log page

// What the measures change, picked once per world.
struct Picked {
  std::vector<vb::TreeFile> synced, touched, switched;
  std::string first, second;  // the two changesets of the switch
  // Whether each side stands on the second changeset (branch) now.
  bool vn_second = true, git_second = true;
  // The two changesets of 1,000 files on them, and whether each side stands
  // on the fourth (the wide pair's second) now.
  std::vector<vb::TreeFile> switched_wide;
  std::string third, fourth;
  bool vn_fourth = true, git_fourth = true;
  int round = 0;
  int wide_commits = 0;    // commits of kSynced files landed and synced
  int deep_patchsets = 0;  // patchsets added to the fourth changeset
};
std::map<std::string, Picked> g_picked;

// Above the tree: one commit of kShown files, then kHistory commits of one
// file each (so a page of 20 commits holds one file each).
vb::WorldOptions Options() {
  vb::WorldOptions o;
  o.history = [](const World& w) {
    std::vector<vb::Commit> out;
    vb::Commit wide{"change of " + std::to_string(kShown) + " files", {}};
    for (const vb::TreeFile& f : w.Pick(kShown, 11))
      wide.changes.push_back({f.rel, vb::Changed(f, 900), f.mode});
    out.push_back(std::move(wide));
    for (int i = 0; i < kHistory; ++i) {
      out.push_back({"history " + std::to_string(i),
                     {{"HISTORY", "entry " + std::to_string(i) + "\n"}}});
    }
    return out;
  };
  return o;
}

// The commits of the history: the wide one and the last one-file one.
const World::Landed& WideCommit(const World& w) { return w.landed.front(); }
const World::Landed& OneFileCommit(const World& w) {
  return w.landed[kHistory];
}

bool Setup(World& w) {
  Picked& p = g_picked[w.name];
  p.synced = w.Pick(kSynced, 3);
  p.touched = w.Pick(kTouched, 5);
  p.switched = w.Pick(kSwitched, 7);
  p.switched_wide = w.Pick(kSwitchedWide, 13);
  vb::LedgerRow(w.name, w.files, "vn init acme/web --quiet",
                "git clone -q --no-local")
      .Add(w.init, w.cloned);
  return true;
}

void Pair(benchmark::State& state, const std::string& world,
          const std::string& ours, const std::string& peer,
          const std::function<bool(World&)>& prepare,
          const std::function<Child(World&)>& vn,
          const std::function<Child(World&)>& git) {
  vb::CommandPair(state, "realtree", world, Options(), Setup, ours, peer, 1.0,
                  prepare, vn, git);
}

void BM_StatusClean(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, clean", "git status", nullptr,
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// The workspace's own edits only, which asks nothing of the server.
void BM_StatusLocal(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status --local, clean", "git status", nullptr,
      [](World& w) {
        return w.Vn({"status", "--local"});
      },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// Touching gives each file a new modification time and leaves its content:
// both sides read and hash the 100 files again, and find them unchanged.
void BM_StatusTouched(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, 100 files touched", "git status",
      [](World& w) {
        Picked& p = g_picked[w.name];
        ++p.round;
        return vb::Touch(w.Checkout(), p.touched, p.round) &&
               vb::Touch(w.GitTree(), p.touched, p.round);
      },
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

void BM_Log(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn log -n 20", "git log -n 20", nullptr,
      [](World& w) {
        return w.Vn({"log", "-n", "20"});
      },
      [](World& w) {
        return w.Git(w.clone, {"log", "-n", "20"});
      });
}

// vn show prints the commit's patch with -p; git show prints it unasked.
void Show(benchmark::State& state, const std::string& world,
          const std::string& ours,
          const World::Landed& (*commit)(const World&)) {
  Pair(
      state, world, ours, "git show", nullptr,
      [commit](World& w) {
        return w.Vn({"show", "-p", commit(w).vn});
      },
      [commit](World& w) {
        return w.Git(w.clone, {"show", commit(w).git});
      });
}

void BM_ShowOneFile(benchmark::State& state, std::string world) {
  Show(state, world, "vn show -p, commit of 1 file", OneFileCommit);
}

void BM_ShowWide(benchmark::State& state, std::string world) {
  Show(state, world, "vn show -p, commit of 1,000 files", WideCommit);
}

// Each round lands a new content of the same 1,000 files on both remotes.
bool LandSyncRound(World& w) {
  Picked& p = g_picked[w.name];
  ++p.wide_commits;
  return w.LandChanged(p.synced, ++p.round);
}

void BM_Sync(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn sync of 1,000 files", "git pull -q --ff-only",
      LandSyncRound, [](World& w) { return w.Vn({"sync"}); },
      [](World& w) {
        return w.Git(w.clone, {"pull", "-q", "--ff-only"});
      });
}

// The page of 20 holds kWideLogCommits commits of 1,000 changed paths: the
// sync rounds landed some, and the rest are landed and brought in on both
// sides (untimed) before the first run.
void BM_LogWide(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn log -n 20, 8 commits of 1,000 paths", "git log -n 20",
      [](World& w) {
        Picked& p = g_picked[w.name];
        if (p.wide_commits >= kWideLogCommits) return true;
        while (p.wide_commits < kWideLogCommits) {
          if (!LandSyncRound(w)) return false;
        }
        return w.Vn({"sync"}).seconds >= 0 &&
               w.Git(w.clone, {"pull", "-q", "--ff-only"}).seconds >= 0;
      },
      [](World& w) {
        return w.Vn({"log", "-n", "20"});
      },
      [](World& w) {
        return w.Git(w.clone, {"log", "-n", "20"});
      });
}

// The two changesets of the switch (and git's two branches), made once.
bool SwitchPair(World& w) {
  Picked& p = g_picked[w.name];
  return !p.first.empty() || w.MakeSwitchPair(p.switched, &p.first, &p.second);
}

Child SwitchVn(World& w, bool second) {
  Picked& p = g_picked[w.name];
  p.vn_second = second;
  return w.Vn({"switch", second ? p.second : p.first});
}

Child SwitchGit(World& w, bool second) {
  Picked& p = g_picked[w.name];
  p.git_second = second;
  return w.Git(w.clone, {"switch", "-q", second ? "second" : "first"});
}

// Status on the second changeset of the tree, whose checkout differs from
// its parent's in 10 files, against git status on the second branch.
void BM_StatusChangeset(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status on a changeset, 10 files changed",
      "git status on the branch",
      [](World& w) {
        if (!SwitchPair(w)) return false;
        Picked& p = g_picked[w.name];
        return (p.vn_second || SwitchVn(w, true).seconds >= 0) &&
               (p.git_second || SwitchGit(w, true).seconds >= 0);
      },
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

void BM_Switch(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn switch, 10 files", "git switch -q", SwitchPair,
      [](World& w) { return SwitchVn(w, !g_picked[w.name].vn_second); },
      [](World& w) { return SwitchGit(w, !g_picked[w.name].git_second); });
}

// The wide pair: two changesets of 1,000 files on the second of the first
// pair (and git branches "third" and "fourth" on "second"), made once.
bool WideSwitchPair(World& w) {
  Picked& p = g_picked[w.name];
  if (!p.third.empty()) return true;
  if (!SwitchPair(w)) return false;
  if ((!p.vn_second && SwitchVn(w, true).seconds < 0) ||
      (!p.git_second && SwitchGit(w, true).seconds < 0)) {
    return false;
  }
  return w.MakeSwitchPair(p.switched_wide, &p.third, &p.fourth,
                          {.first = "third", .second = "fourth", .round = 102});
}

Child SwitchWideVn(World& w, bool fourth) {
  Picked& p = g_picked[w.name];
  p.vn_fourth = fourth;
  return w.Vn({"switch", fourth ? p.fourth : p.third});
}

Child SwitchWideGit(World& w, bool fourth) {
  Picked& p = g_picked[w.name];
  p.git_fourth = fourth;
  return w.Git(w.clone, {"switch", "-q", fourth ? "fourth" : "third"});
}

// Status on the fourth changeset of the tree, whose checkout differs from
// its parent's in 1,000 files, against git status on the fourth branch.
void BM_StatusChangesetWide(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status on a changeset, 1,000 files changed",
      "git status on the branch",
      [](World& w) {
        if (!WideSwitchPair(w)) return false;
        Picked& p = g_picked[w.name];
        return (p.vn_fourth || SwitchWideVn(w, true).seconds >= 0) &&
               (p.git_fourth || SwitchWideGit(w, true).seconds >= 0);
      },
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// The wide pair's switch, on the tree of four changesets of one patchset
// each.
void BM_SwitchWide(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn switch, 1,000 files", "git switch -q", WideSwitchPair,
      [](World& w) { return SwitchWideVn(w, !g_picked[w.name].vn_fourth); },
      [](World& w) { return SwitchWideGit(w, !g_picked[w.name].git_fourth); });
}

// The same status once the fourth changeset was updated again and again
// (kDeepPatchsets patchsets in its tree, each a one-line change of one of
// its files over the one before, as an agent's updates make them): a status
// shows the same, and is to cost the same, however long the tree's history.
// The updates are made on the test server itself, untimed, once, and one
// status then sees the tree that moved (the next row measures that one).
constexpr int kDeepPatchsets = 150;

// Gives the fourth changeset n more patchsets, each a one-line change of its
// first file over the one before.
bool UpdateFourth(World& w, int n) {
  Picked& p = g_picked[w.name];
  const vb::TreeFile& f = p.switched_wide.front();
  for (int i = 0; i < n; ++i, ++p.deep_patchsets) {
    const std::string text = vb::Changed(f, 104) + "update " +
                             std::to_string(p.deep_patchsets) + "\n";
    auto made = w.server->Control(
        "patchset",
        {{"changeset", p.fourth}, {"files", {{"/acme/web/" + f.rel, text}}}});
    if (!made) {
      std::ofstream(w.log, std::ios::app)
          << "a patchset failed: " << made.error().Text() << "\n";
      return false;
    }
  }
  return true;
}

// Both sides on the fourth changeset, whose tree holds kDeepPatchsets
// patchsets (the tree's four changesets held one each before).
bool OnDeepFourth(World& w) {
  if (!WideSwitchPair(w)) return false;
  Picked& p = g_picked[w.name];
  if ((!p.vn_fourth && SwitchWideVn(w, true).seconds < 0) ||
      (!p.git_fourth && SwitchWideGit(w, true).seconds < 0)) {
    return false;
  }
  if (p.deep_patchsets >= kDeepPatchsets - 4) return true;
  return UpdateFourth(w, kDeepPatchsets - 4 - p.deep_patchsets) &&
         w.Vn({"status"}).seconds >= 0;
}

void BM_StatusChangesetDeep(benchmark::State& state, std::string world) {
  Pair(
      state, world,
      "vn status on a changeset, 1,000 files, 150 patchsets in its tree",
      "git status on the branch", OnDeepFourth,
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// The status right after the tree moved, one patchset more each round
// (untimed): the one status that reads the whole tree of 150 patchsets and
// more from the server.
void BM_StatusChangesetMoved(benchmark::State& state, std::string world) {
  Pair(
      state, world,
      "vn status on a changeset, 1,000 files, 150 patchsets, one more since",
      "git status on the branch",
      [](World& w) { return OnDeepFourth(w) && UpdateFourth(w, 1); },
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// The same switch once the fourth changeset holds kDeepPatchsets patchsets
// (and one more for each round of the row before): a switch reads of the
// tree what it uses, and is to cost the same however long its history.
void BM_SwitchWideDeep(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn switch, 1,000 files, 150 patchsets in its tree",
      "git switch -q",
      [](World& w) {
        return g_picked[w.name].deep_patchsets >= kDeepPatchsets - 4 ||
               OnDeepFourth(w);
      },
      [](World& w) { return SwitchWideVn(w, !g_picked[w.name].vn_fourth); },
      [](World& w) { return SwitchWideGit(w, !g_picked[w.name].git_fourth); });
}

// The folder an agent searches and what for: the kernel's own folder, and a
// folder of 500 generated files; each pattern matches a few lines there (git
// grep fails when nothing matches).
struct Search {
  std::string folder, pattern;
};
Search SearchOf(const World& w) {
  if (w.name == "kernel") return {"kernel", "rcu_read_lock_held"};
  return {"d7", "file 377"};
}

// One vn mcp process per run: the handshake and one call of the search tool
// on its input, the answer on its output; the answer is checked once.
void BM_SearchFolder(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn mcp search of one folder", "git grep -n",
      [](World& w) {
        const std::string in = w.root + "/search.jsonl";
        if (std::filesystem::exists(in)) return true;
        const Search s = SearchOf(w);
        nlohmann::json call = {{"jsonrpc", "2.0"},
                               {"id", 2},
                               {"method", "tools/call"},
                               {"params",
                                {{"name", "search"},
                                 {"arguments",
                                  {{"pattern", s.pattern},
                                   {"path", s.folder},
                                   {"max_results", 1000}}}}}};
        std::ofstream(in)
            << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
            << R"({"protocolVersion":"2025-03-26","capabilities":{},)"
            << R"("clientInfo":{"name":"bench","version":"1"}}})"
            << "\n"
            << R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            << "\n"
            << call.dump() << "\n";
        const std::string out = w.root + "/search.out";
        if (w.Vn({"mcp", "--slice", "acme/web"}, out, in).seconds < 0)
          return false;
        std::ifstream answer(out);
        std::string text((std::istreambuf_iterator<char>(answer)), {});
        if (text.find("files_searched") == std::string::npos ||
            text.find("\"isError\":true") != std::string::npos) {
          std::ofstream(w.log, std::ios::app)
              << "the search failed: " << text << "\n";
          return false;
        }
        return true;
      },
      [](World& w) {
        return w.Vn({"mcp", "--slice", "acme/web"}, w.root + "/search.out",
                    w.root + "/search.jsonl");
      },
      [](World& w) {
        const Search s = SearchOf(w);
        return w.Git(w.GitTree(), {"grep", "-n", s.pattern, "--", s.folder});
      });
}

#define VN_REALTREE(world)                           \
  VN_BENCH_WORLD(BM_StatusClean, world, 11);         \
  VN_BENCH_WORLD(BM_StatusLocal, world, 11);         \
  VN_BENCH_WORLD(BM_StatusTouched, world, 9);        \
  VN_BENCH_WORLD(BM_Log, world, 61);                 \
  VN_BENCH_WORLD(BM_ShowOneFile, world, 31);         \
  VN_BENCH_WORLD(BM_ShowWide, world, 9);             \
  VN_BENCH_WORLD(BM_Sync, world, 5);                 \
  VN_BENCH_WORLD(BM_LogWide, world, 61);             \
  VN_BENCH_WORLD(BM_StatusChangeset, world, 11);     \
  VN_BENCH_WORLD(BM_Switch, world, 10);              \
  VN_BENCH_WORLD(BM_StatusChangesetWide, world, 9);  \
  VN_BENCH_WORLD(BM_SwitchWide, world, 8);           \
  VN_BENCH_WORLD(BM_StatusChangesetDeep, world, 9);  \
  VN_BENCH_WORLD(BM_StatusChangesetMoved, world, 5); \
  VN_BENCH_WORLD(BM_SwitchWideDeep, world, 8);       \
  VN_BENCH_WORLD(BM_SearchFolder, world, 15)

VN_REALTREE(generated);
VN_REALTREE(kernel);
// Status on a copy of /usr/include, a real tree of another shape.
VN_BENCH_WORLD(BM_StatusClean, include, 11);
VN_BENCH_WORLD(BM_StatusLocal, include, 11);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
