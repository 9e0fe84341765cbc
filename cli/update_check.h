// The background update check: at most once a day, beside the command, the
// tag of the latest release is looked up (and installed skill files are
// refreshed); after the command a short notice on standard error names a newer
// release, if the answer came in time. The state file update-check.json
// remembers when both ran and the tag found. Nothing on this road fails a
// command or prints anything but the notice.
#ifndef VN_CLI_UPDATE_CHECK_H_
#define VN_CLI_UPDATE_CHECK_H_

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/invocation.h"
#include "core/base/context.h"
#include "core/encoding/time.h"

namespace vn::cli {

// One started update check.
class UpdateCheck {
 public:
  virtual ~UpdateCheck() = default;
  // Called after the command (and after the deprecation notice), whether it
  // failed or not: waits briefly for the answer and prints the notice on the
  // run's standard error.
  virtual void finish(const Invocation& inv) = 0;
};

// The record of update-check.json.
struct updateCheckState {
  encoding::Time checked_at;  // the last release lookup, successful or not
  std::string latest;         // the tag it found; empty after a failure
  encoding::Time skill_checked_at;
  std::string skill_etag;  // left out when empty
};

// What a skill refresh did.
struct SkillRefreshResult {
  std::vector<std::string> rewritten;
  std::string etag;
  bool reached = false;  // the server answered
  // Copies left alone because the user changed them since vn wrote them.
  std::vector<std::string> kept;
};

// What a check depends on; the defaults are the program's own.
struct UpdateCheckEnv {
  // The running version (the build's when empty).
  std::string current;
  // The latest release tag within the time limit, or empty.
  std::function<std::string(const Context&, std::chrono::milliseconds)> lookup;
  std::function<encoding::Time()> now;
  // Installed skill files below a home folder, and their refresh from the
  // default web address (the skill package's when empty).
  std::function<std::vector<std::string>(const std::string& home)>
      installed_skills;
  std::function<SkillRefreshResult(const std::string& home, const Context&,
                                   const std::string& etag,
                                   std::chrono::milliseconds)>
      refresh_skills;
  // How long finish waits for the answer.
  std::chrono::milliseconds answer_wait{300};
};

std::unique_ptr<UpdateCheck> startUpdateCheck(const Context& ctx,
                                              std::span<const std::string> args,
                                              const InvocationPtr& inv,
                                              UpdateCheckEnv env = {});

// The latest release known from the state file, looked up afresh (2 seconds
// at most) when the file is missing, unreadable or a day old.
std::string latestKnownRelease(const Invocation& inv, const Context& ctx,
                               UpdateCheckEnv env = {});

// The tag from the releases area the run's environment names, or empty on
// any failure.
std::string lookupLatestReleaseTag(const Context& ctx,
                                   std::chrono::milliseconds limit,
                                   const clibase::EnvReader& getenv);

std::string updateCheckPath(const Invocation& inv);
// A missing, unreadable or undecodable file reads as the empty record.
Result<updateCheckState> readUpdateCheckState(const Invocation& inv);
Status writeUpdateCheckState(const Invocation& inv, const updateCheckState& st);

// VN_NO_UPDATE_CHECK or VN_DISABLE_SELF_UPDATE of the run's environment.
bool updateCheckDisabled(const Invocation& inv);
bool updateNoticeWanted(const Invocation& inv,
                        std::span<const std::string> args,
                        std::string_view version);
bool skillAutoUpdateWanted(const Invocation& inv,
                           std::span<const std::string> args);

}  // namespace vn::cli

#endif  // VN_CLI_UPDATE_CHECK_H_
