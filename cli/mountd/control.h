// The client of a mount daemon's control socket: the runtime folder and its
// checks, the peer check, the request and reply records, and the exchange of
// one JSON request for one JSON reply.
#ifndef VN_CLI_MOUNTD_CONTROL_H_
#define VN_CLI_MOUNTD_CONTROL_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/mountd/records.h"
#include "client/lazyfs/fs.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "platform/unix_socket.h"

namespace vn::mountd {

struct Resolution {
  std::string ours;
  bool keep = false;
  bool theirs = false;
  bool del = false;
  std::string content;
  uint32_t mode = 0;
  bool conflict = false;
  lazyfs::MergeResult Result() const;
};

struct ControlRequest {
  std::string op;
  std::vector<std::string> paths;
  std::string commit;
  std::map<std::string, Resolution> resolutions;
  std::map<std::string, std::optional<lazyfs::BaseEntry>> diff;
  std::vector<std::string> keep;
  std::vector<lazyfs::Edit> expect;
  uint64_t since = 0;
  std::optional<Redirect> redirect;
};

struct BaseFile {
  std::string path;
  std::string rel_path;
  std::string content_hash;
  uint32_t mode = 0;
  int64_t size = 0;
};

struct ControlChangeEvent {
  uint64_t seq = 0;
  std::string time;
  std::string op;
  std::string path;
  std::string old_path;
};

struct ProcessAccessStat {
  uint32_t pid = 0;
  std::string process;
  int64_t opens = 0;
  int64_t fetches = 0;
  int64_t cache_hits = 0;
  int64_t fetched_bytes = 0;
  int64_t reads = 0;
  int64_t writes = 0;
  int64_t lookups = 0;
  int64_t errors = 0;
  std::string last_path;
  std::string last_seen;
};

struct InFlightOp {
  uint64_t id = 0;
  uint32_t pid = 0;
  std::string process;
  std::string op;
  std::string path;
  std::string started_at;
  int64_t duration_ms = 0;
};

struct RedirectStatus {
  std::string path;
  std::string type;
  std::string effective_type;
  std::string target;
  std::string state;
  std::string error;
};

struct ControlReply {
  int64_t pid = 0;
  std::string backend;
  std::string mounted_at;
  int64_t opens = 0;
  int64_t fetches = 0;
  int64_t fetched_files = 0;
  int64_t fetched_bytes = 0;
  int64_t errors = 0;
  std::string last_error;
  std::vector<lazyfs::Edit> edits;
  std::string base_commit;
  std::map<std::string, BaseFile> base_files;
  std::string base_files_digest;
  std::vector<std::string> conflicts;
  int64_t changed = 0;
  std::vector<ProcessAccessStat> processes;
  std::vector<InFlightOp> in_flight;
  uint64_t current_seq = 0;
  bool truncated = false;
  std::vector<ControlChangeEvent> events;
  std::vector<RedirectStatus> redirects;
  std::string error;
};

encoding::Json ControlRequestJSON(const ControlRequest& r);
Result<ControlRequest> ControlRequestFromJSON(const nlohmann::json& j);
encoding::Json ControlReplyJSON(const ControlReply& r);
Result<ControlReply> ControlReplyFromJSON(const nlohmann::json& j);
encoding::Json EditJSON(const lazyfs::Edit& e);

// The runtime folder: XDG_RUNTIME_DIR of the overrides, else of the process
// (without a home override), else <home>/.vornwell/run when that is short
// enough for a socket path, else <temp>/vornwell-<uid>[-<hash of override>].
std::string RuntimeDir(
    const std::string& home_override, const std::string& home,
    const std::map<std::string, std::string>& env,
    const std::function<std::string(const std::string&)>& getenv);
// A real directory of mode 0700 owned by this user.
Status VerifyRuntimeDir(const std::string& dir);
Status VerifyPeerUID(const platform::UnixConn& conn);
std::string ControlPath(const std::string& dir, std::string_view id);

// One exchange on the socket at path, bounded by limit as a whole.
Result<ControlReply> CallUnixControl(const std::string& path,
                                     std::chrono::milliseconds limit,
                                     const ControlRequest& req,
                                     ControlReply* partial = nullptr);
// The exchange with a workspace's daemon; a reply that carries an error
// becomes an error with exactly that text, the reply still filled in *reply.
Status CallDaemon(const std::string& dir, std::string_view id,
                  const ControlRequest& req, ControlReply* reply);

std::string EditFingerprint(const lazyfs::Edit& e);
uint32_t NormalizeSnapshotMode(uint32_t mode);
void SortProcessStats(std::vector<ProcessAccessStat>& stats,
                      std::string_view key);

// The text by which a daemon refuses a request made on stale edits.
inline constexpr std::string_view kWorkspaceChanged =
    "the workspace changed meanwhile";

// The daemon's entry points, which this system has no file-system server for.
Status ServeMount();
Status RunSupervisor();
Status RunSupervisorWithTakeover();
Status AttachViaSupervisor();
Status RestartSupervisor();

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_CONTROL_H_
