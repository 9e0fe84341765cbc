// A mount daemon for tests that works on a lazy workspace's real local layer:
// it answers "status", "edits" from the layer, and carries out "switch",
// "restore" and "unmount" on it with the lazy file system, refusing a switch
// whose expected edits no longer match the layer. It serves no files: what a
// mount would show is mirrored into the mount folder by the test itself.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_LAYER_DAEMON_TEST_UTIL_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_LAYER_DAEMON_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/cmd/mount/lazy_test_util.h"
#include "cli/mountd/control.h"
#include "cli/mountd/fake_daemon_test_util.h"
#include "core/encoding/json.h"

namespace vn::cmd::mount::testing {

class LayerDaemon {
 public:
  LayerDaemon(const std::string& runtime_dir, LazyWorkspaceOnDisk* ws)
      : ws_(ws),
        daemon_(runtime_dir, ws->id(),
                [this](const mountd::ControlRequest& r) { return Answer(r); }) {}

  std::vector<std::string> Ops() {
    std::lock_guard g(mu_);
    return ops_;
  }
  // Waits until a request a killed client left on the socket is served.
  void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard g(mu_);
  }

 private:
  std::string Answer(const mountd::ControlRequest& req) {
    std::lock_guard g(mu_);
    ops_.push_back(req.op);
    mountd::ControlReply reply;
    Status st = Ok();
    if (req.op == "edits") {
      auto e = ws_->Edits();
      if (e) {
        reply.edits = std::move(*e);
        reply.base_commit = ws_->record().base_commit;
        // A daemon names the base files its edits stand on.
        ws_->base()->Files([&](const lazyfs::BaseEntry& b) {
          reply.base_files[b.path] = {b.path, b.path.substr(1), b.content_hash,
                                      b.mode, b.size};
        });
      } else {
        st = Fail(e.error());
      }
    } else if (req.op == "switch") {
      st = Switch(req);
    } else if (req.op == "restore") {
      st = ws_->WithLayer([&](lazyfs::FS& fs) -> Status {
        VN_TRY(before, fs.Edits(Context::Background()));
        for (const auto& p : req.paths) {
          VN_CHECK_OK(p == "/" ? fs.RestoreAll() : fs.Restore(p));
        }
        VN_TRY(after, fs.Edits(Context::Background()));
        reply.changed = static_cast<int64_t>(before.size() - after.size());
        return Ok();
      });
    } else if (req.op != "status" && req.op != "unmount") {
      st = Fail("unsupported op " + req.op);
    }
    if (!st) reply.error = st.error().Text();
    return encoding::MarshalJSON(mountd::ControlReplyJSON(reply)) + "\n";
  }

  Status Switch(const mountd::ControlRequest& req) {
    if (!req.commit.empty() && req.commit != ws_->record().base_commit) {
      return Fail("this daemon does not move bases");
    }
    return ws_->WithLayer([&](lazyfs::FS& fs) -> Status {
      VN_TRY(now, fs.Edits(Context::Background()));
      std::vector<lazyfs::Edit> plain;
      for (auto e : now) {
        e.local_path.clear();
        plain.push_back(std::move(e));
      }
      std::vector<lazyfs::Edit> want;
      for (auto e : req.expect) {
        e.local_path.clear();
        want.push_back(std::move(e));
      }
      if (plain != want) {
        return Fail(std::string("switch refused: ") +
                    std::string(mountd::kWorkspaceChanged));
      }
      const std::set<std::string> keep(req.keep.begin(), req.keep.end());
      for (const auto& e : now) {
        if (!keep.contains(e.path)) VN_CHECK_OK(fs.Restore(e.path));
      }
      for (const auto& [path, entry] : req.diff) {
        if (!entry) {
          (void)fs.Remove(path);
        } else if (entry->kind == lazyfs::Kind::kSymlink) {
          (void)fs.Remove(path);
          VN_CHECK_OK(fs.Symlink(entry->target, path));
        } else {
          VN_CHECK_OK(fs.RecordRef(path, entry->content_hash, entry->size,
                                   entry->mode));
        }
      }
      return Ok();
    });
  }

  LazyWorkspaceOnDisk* ws_;
  std::mutex mu_;
  std::vector<std::string> ops_;
  mountd::testing::FakeDaemon daemon_;
};

}  // namespace vn::cmd::mount::testing

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_LAYER_DAEMON_TEST_UTIL_H_
