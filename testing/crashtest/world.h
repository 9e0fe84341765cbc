// What the crash test's scenarios and its runner share: the tree a scenario
// starts from, the sandbox of one run with its test server and workspace,
// and the scenarios themselves (scenarios.cc), each a command made ready to
// run on a workspace that holds what the command acts on.
#ifndef VN_TESTING_CRASHTEST_WORLD_H_
#define VN_TESTING_CRASHTEST_WORLD_H_

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "testing/e2e/harness.h"

namespace vn::crashtest {

inline constexpr const char* kRoot = "/acme/web/";

// The tree every scenario starts from: rel path below /acme/web -> content.
using Tree = std::map<std::string, std::string>;

// Files picked by their position in the tree: every kth, starting at r.
std::vector<std::string> Pick(const Tree& t, size_t k, size_t r);

// One sandbox with its test server and a workspace folder work/ws.
class World {
 public:
  explicit World(const Tree& tree) : tree_(tree) {}

  Status Start();

  const e2e::Sandbox& box() const { return box_; }
  const e2e::FakeServerProcess& server() const { return *server_; }
  std::filesystem::path Ws() const { return box_.work() / "ws"; }
  std::filesystem::path File(const std::string& rel) const {
    return Ws() / "acme/web" / rel;
  }

  // Runs vn in cwd ("" is work/) and fails unless it succeeded.
  Result<e2e::RunResult> Must(std::vector<std::string> args,
                              const std::string& cwd = "ws") const;
  Status Init();
  // Appends (or prepends) a line to each file.
  void Edit(const std::vector<std::string>& rels, const std::string& line,
            bool front = false) const;
  // Uncaptured edits of every kind beside changed contents: a file removed,
  // one made executable, a link to another file and one to a folder; the
  // files are picked from the tree at r.
  void EditKinds(const Tree& t, size_t r) const;
  Result<std::string> Create(const std::string& title);

 private:
  const Tree& tree_;
  e2e::Sandbox box_;
  std::unique_ptr<e2e::FakeServerProcess> server_;
};

// The workspace's state.json; null when it does not decode.
nlohmann::json StateOf(const World& w);

struct Prepared {
  std::vector<std::string> args;
  std::string cwd = "ws";
  std::string stdin_data;
};

struct Scenario {
  std::string command;
  std::function<Result<Prepared>(World&, const Tree&)> setup;
  // The command writes the tree's files over the user's edits below its
  // paths, each copied to the sync backup and named first (hydrate): an
  // edit there is kept when the backup holds it, and a removal or a mode
  // change is the command's to undo.
  bool writes_over = false;
};

// A tree of three changesets on a fresh workspace, each changing its own
// files; the workspace on the last. Gives their ids, first to last.
Result<std::vector<std::string>> ThreeChangesets(World& w, const Tree& t);

// The scenarios, in the order they are run (AllCommands names them).
std::vector<Scenario> Scenarios();
// Those of the commands whose records outlive a cut (record_scenarios.cc),
// run after the others.
std::vector<Scenario> RecordScenarios();

// The files the user edits beside a command (user_edits.cc), relative to
// the workspace folder: one it writes to change, one to remove, one to make
// executable (files it leaves alone where it writes too few), and the path
// of a file it adds, or a new one.
struct EditTargets {
  std::string modify, remove, mode, add;
  bool empty() const { return modify.empty(); }
  bool Has(const std::string& rel) const;
};
// From the checkout's files (path -> hash) before and after an
// uninterrupted run; none when the checkout has too few files.
EditTargets PickTargets(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after);
// The edits after a cut, before the rerun; gives the hashes of the
// contents written.
struct MadeEdits {
  std::string modify_hash, add_hash;
};
MadeEdits EditAfterCut(const World& w, const EditTargets& t);
// What became of them once the road after the cut ended: "" when each is
// kept, in the checkout (as it stands, merged, or in a conflict's file) or
// carried by a changeset the road made (carried: see the fingerprint), or,
// for a command that writes over edits, in the sync backup with the path
// named in what the runs said.
std::string LostEdits(const World& w, const EditTargets& t,
                      const MadeEdits& made,
                      const std::set<std::string>& carried, bool writes_over,
                      std::string_view said);
// The save while the command stands stopped, and what became of it: ""
// when it is in the file, or in the sync backup with the path named in
// what the runs said.
void SaveWhileHeld(const World& w, const EditTargets& t);
std::string LostSave(const World& w, const EditTargets& t,
                     std::string_view said);

}  // namespace vn::crashtest

#endif  // VN_TESTING_CRASHTEST_WORLD_H_
