// Waiting around a submit: the submit repeated while the server says a
// required check has no result yet (with the progress of the check runs on
// standard error, and an early stop when a required check fails), and the
// poll of a submitted changeset until it has landed, failed or the time is up.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_WAIT_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_WAIT_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

using Millis = std::chrono::milliseconds;

// The name of the required check in a text of the form
// `required check "NAME" has no result`, as the server refuses a submit or
// blocks a tree entry while the check has not reported.
std::optional<std::string> PendingCheckName(std::string_view text);

// The settings in force: the defaults, with the non-empty, positive or set
// fields of the record's ChangesetWait laid over them.
WaitConfig ResolveWaitConfig(const Deps& deps);
// The delay before the index-th repeated poll of a changeset whose status is
// "pending_publish" or "draft".
Millis PublishPollDelay(const WaitConfig& cfg, int index,
                        std::string_view status);

// Sleeps that end early (with the context's error) when ctx ends; the second
// one also, without error, on a signal of wake (which may be null).
Status SleepWithContext(const Context& ctx, Millis d);
Status SleepOrWakeWithContext(const Context& ctx, Millis d, WakeupSignal* wake);

// "" for zero or less, "999ms" below a second, else "61.2s".
std::string FormatCheckRunDuration(int64_t ms);
// "failed", "errored" or "canceled", ignoring case and surrounding blanks.
bool IsFailedCheckStatus(std::string_view status);

// What one submit attempt learned: a non-empty check names a required check
// of the changeset that has no result yet, so the submit should be repeated.
struct PendingCheck {
  std::string check;
  std::string changeset_id;
};
// One submit attempt, given the time left before the deadline.
using SubmitAttempt = std::function<Result<PendingCheck>(Millis left)>;

// Follows the required check runs of the changesets a retry loop waits for,
// printing a line for each change of a run's status.
class CheckProgressWatch {
 public:
  // out may be null (nothing is printed).
  CheckProgressWatch(std::ostream* out, const Deps& deps, clibase::App& app);

  // Loads the changeset's required checks once, lists the runs of its
  // patchset and observes them. Lookup failures are silent.
  Status Poll(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
              std::string_view changeset_id, std::string_view check,
              const UserConfig& user);
  // Prints status changes; a failed required run fails with
  // "required_check_failed" unless waiting for all and another required run
  // is still queued or running.
  Status Observe(std::string_view changeset_id, std::string_view check,
                 const std::set<std::string>& required,
                 const std::vector<v1::CheckRun>& runs);

  const std::vector<v1::CheckRun>& failed_runs() const { return failed_runs_; }

 private:
  struct Watched {
    std::string patchset_id;
    std::set<std::string> required;
    bool loaded = false;
  };
  std::ostream* out_;
  bool wait_all_;
  const Deps& deps_;
  clibase::App& app_;
  std::map<std::string, Watched, std::less<>> watched_;
  std::map<std::string, std::map<std::string, std::string>, std::less<>>
      last_status_;
  std::vector<v1::CheckRun> failed_runs_;
};

// Calls attempt until it names no pending check, the time is up, or it or
// the check watch fails; pauses between attempts at most CheckRetryDelay
// (sooner on a push wake-up of the changeset).
Status RetrySubmitWhileChecksPending(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    Millis timeout, const SubmitAttempt& attempt, const Deps& deps,
    const clibase::Options& opts, const UserConfig& user);

struct SubmittedChangeset {
  v1::Changeset changeset;
  std::string main_head;  // only when the main line's head was asked for
};
// Polls the changeset until its status is "submitted" with a commit
// ("publish_failed" for any status but the waiting ones, "publish_timeout"
// when the time runs out).
Result<SubmittedChangeset> WaitForChangesetSubmitted(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, std::string_view label, const Deps& deps,
    const UserConfig& user, const v1::Changeset* known, Millis timeout,
    bool print_status, bool read_main_head);

struct PublishedChangeset {
  std::string commit_id;  // the changeset's landed commit
  std::string main_head;  // the main line's head after the landing
};
Result<PublishedChangeset> WaitForChangesetPublished(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, std::string_view label, const Deps& deps,
    const UserConfig& user, Millis timeout, bool print_status);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_WAIT_H_
