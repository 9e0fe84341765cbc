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
};

// The scenarios, in the order they are run (AllCommands names them).
std::vector<Scenario> Scenarios();
// Those of the commands whose records outlive a cut (record_scenarios.cc),
// run after the others.
std::vector<Scenario> RecordScenarios();

}  // namespace vn::crashtest

#endif  // VN_TESTING_CRASHTEST_WORLD_H_
