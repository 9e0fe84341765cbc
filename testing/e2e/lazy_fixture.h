// A sandbox signed in as alice of acme/web against a running test server,
// with lazy workspaces of acme/web made by the lazy file system's own writer:
// their state folders under the sandbox's mounts root and their mount
// folders as a served mount would show them. Tests start daemons on the
// workspaces' control sockets in the sandbox's runtime folder.
#ifndef VN_TESTING_E2E_LAZY_FIXTURE_H_
#define VN_TESTING_E2E_LAZY_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/internal/cmd/mount/layer_daemon_test_util.h"
#include "cli/internal/cmd/mount/lazy_test_util.h"
#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {

class LazyFixture : public WorkspaceFixture {
 protected:
  using Disk = cmd::mount::testing::LazyWorkspaceOnDisk;

  void SetUp() override {
    WorkspaceFixture::SetUp();
    mounts_ = (box_.home() / ".local/share/vornwell/mounts").string();
    cache_ = (box_.home() / ".cache/vornwell").string();
    runtime_ = (box_.root() / "run").string();
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    box_.SetEnv("VN_CLIENT_CACHE_DIR", cache_);
  }

  // The files landed on the main line and a lazy workspace on that commit at
  // work/<dir>.
  std::unique_ptr<Disk> Workspace(const std::map<std::string, std::string>& files,
                                  const std::string& dir = "ws",
                                  const std::string& id = "00000000000000aa") {
    nlohmann::json f = nlohmann::json::object();
    for (const auto& [p, c] : files) f[p] = c;
    Land(f);
    auto head = server_->Control("head");
    EXPECT_TRUE(head);
    Disk::Options o;
    o.mounts_root = mounts_;
    o.cache_root = cache_;
    o.mount_path = (box_.work() / dir).string();
    o.id = id;
    o.base_commit = (*head)["commit_id"];
    o.server_addr = server_->grpc_address();
    o.files = files;
    auto ws = Disk::Make(o);
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? std::move(*ws) : nullptr;
  }

  // A daemon that carries out edits, switch and restore on the layer.
  std::unique_ptr<cmd::mount::testing::LayerDaemon> Daemon(Disk* ws) {
    return std::make_unique<cmd::mount::testing::LayerDaemon>(runtime_, ws);
  }

  // The checkpoint files of a workspace, by number.
  std::vector<nlohmann::json> Checkpoints(const Disk& ws) {
    std::vector<nlohmann::json> out;
    const std::string dir = ws.StateDir() + "/checkpoints";
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".json") continue;
      out.push_back(nlohmann::json::parse(box_.ReadFile(e.path()), nullptr,
                                          false));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.value("number", 0) < b.value("number", 0);
    });
    return out;
  }

  std::string mounts_, cache_, runtime_;
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_LAZY_FIXTURE_H_
