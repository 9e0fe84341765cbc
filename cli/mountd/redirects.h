// Redirects of a lazy workspace: folders inside the mount that stand for a
// folder on the native disk. Normalisation and validation, the managed default
// targets, overlap checks, and the removal of a redirect's placeholder from
// the local layer.
#ifndef VN_CLI_MOUNTD_REDIRECTS_H_
#define VN_CLI_MOUNTD_REDIRECTS_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cli/mountd/records.h"
#include "client/lazyfs/fs.h"
#include "core/base/error.h"

namespace vn::mountd {

Result<std::string> NormalizeRedirectPath(std::string_view path);
Result<std::string> NormalizeRedirectType(std::string_view type);
std::string RedirectsDir(const std::string& root, std::string_view id);
std::string DefaultRedirectTarget(const std::string& root, std::string_view id,
                                  std::string_view path);
std::string ResolveRedirectTarget(const std::string& root, std::string_view id,
                                  const Redirect& r);

struct ValidatedRedirect {
  std::string path;
  std::string type;
  std::string target;
};
// Folders a redirect target keeps clear of, because a build that cleans its
// output folder would delete what they hold: the user's home (which the
// target may not be or enclose), and the mounts root (which it may not be or
// enclose, nor lie in outside the workspace's own redirects folder, the place
// of the managed targets). An empty field is not checked.
struct RedirectGuards {
  std::string home;
  std::string mounts_root;
};
Result<ValidatedRedirect> ValidateRedirect(std::string_view path,
                                           std::string_view type,
                                           std::string_view target,
                                           const Record& record,
                                           const RedirectGuards& guards);
Status CheckRedirectOverlap(const std::vector<Redirect>& existing,
                            std::string_view path);
bool IsRedirectedPath(const std::vector<Redirect>& redirects,
                      std::string_view p);
Status EnsureRedirectTargetDir(const std::string& dir);

bool IsManagedRedirectTarget(const std::string& root, std::string_view id,
                             const std::string& p);
Result<std::string> ResolveExistingAncestorPath(const std::string& p);
Status CheckTargetMountOverlap(const std::string& mount,
                               const std::string& target,
                               const std::string& shown);

// Removes redirects' placeholders from a workspace's layer. Nothing binds on
// this system: bind mounts are unsupported and never active.
class RedirectManager {
 public:
  RedirectManager(std::string root, Record record, lazyfs::FS* layer);
  Status Remove(const Redirect& r,
                const std::function<void(const std::vector<std::string>&)>&
                    on_removed = nullptr);
  std::vector<vn::Error> TeardownBindMounts();
  bool bind_supported() const { return false; }

 private:
  std::string MountPointFor(const std::string& path);
  bool IsBindActive(const std::string& path, const std::string& mount_point);

  std::string root_;
  lazyfs::FS* layer_;
  std::mutex mu_;
  Record record_;
  std::map<std::string, std::string> active_binds_;
};

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_REDIRECTS_H_
