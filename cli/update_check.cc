/*
 * Looks up the latest release tag and refreshes installed skill files on a background thread while
 * a command runs, then reports on standard error. startUpdateCheck decides from the arguments, the
 * environment and the state file which of the two jobs is due, and creates a BackgroundCheck if at
 * least one is. Its thread does the work, saves the state and leaves an Answer in an AnswerSlot,
 * where finish picks it up after a short wait. latestKnownRelease uses the same state file but
 * does its lookup in the caller's own thread.
 */
#include "cli/update_check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "cli/address.h"
#include "cli/buildinfo.h"
#include "cli/clibase/options.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/alias/alias.h"
#include "cli/internal/cmd/skill/skill.h"
#include "cli/internal/cmd/upgrade/upgrade.h"
#include "cli/internal/cmd/version/version.h"
#include "cli/internal/selfupdate/release.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace vn::cli {

namespace {

constexpr auto kCheckInterval = std::chrono::hours(24);
// Given to the release lookup and to the skill refresh separately, so a task that does both may
// take about 6 seconds. finish has its own, much shorter wait.
constexpr auto kBackgroundLimit = std::chrono::seconds(3);
constexpr auto kVersionLookupLimit = std::chrono::seconds(2);

// What the background task found: the latest release tag (empty when none
// was looked up or found) and the skill copies it left alone.
struct Answer {
  std::string tag;
  std::vector<std::string> kept_skills;
};

// The answer of the background task; it has room for the one answer, so the
// task never waits on it.
struct AnswerSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;

  void Put(Answer a) {
    {
      // Setting the answer under the lock keeps a waiter from testing for it, missing the change
      // and then sleeping through the notification.
      std::lock_guard lock(mu);
      answer = std::move(a);
    }
    cv.notify_all();
  }
  std::optional<Answer> WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // The predicate is tested before the first sleep, so an answer that is already there is
    // returned at once. If the time runs out first, the result is an empty optional.
    cv.wait_for(lock, d, [&] { return answer.has_value(); });
    return answer;
  }
};

encoding::Time NowUTC() { return encoding::Time::FromSystem(platform::Now()); }

// The defaults of everything a check depends on; they read the variables of
// the run's environment through getenv.
UpdateCheckEnv Complete(UpdateCheckEnv env, const clibase::EnvReader& getenv) {
  // Members the caller has set are kept; the empty ones are filled in. This has to run before
  // env.current or env.now is used.
  if (env.current.empty())
    env.current = cmd::version::VersionInfo(BuildVersion(), "", "").version;
  if (!env.lookup) {
    // The reader is captured by value because the lookup runs later and, in a background check, on
    // another thread.
    env.lookup = [getenv](const Context& ctx, std::chrono::milliseconds limit) {
      return lookupLatestReleaseTag(ctx, limit, getenv);
    };
  }
  if (!env.now) env.now = NowUTC;
  if (!env.installed_skills) {
    env.installed_skills = [](const std::string& home) {
      return cmd::skill::InstalledUserFiles(home);
    };
  }
  if (!env.refresh_skills) {
    // From the run's web address (VN_WEB_URL or the built-in).
    env.refresh_skills = [web = clibase::DefaultWebURL(getenv)](
                             const std::string& home, const Context& ctx,
                             const std::string& etag,
                             std::chrono::milliseconds limit) {
      cmd::skill::RefreshResult r =
          cmd::skill::RefreshInstalled(home, ctx, web, etag, limit);
      return SkillRefreshResult{std::move(r.rewritten), std::move(r.etag), r.ok,
                                std::move(r.kept)};
    };
  }
  return env;
}

// At least a day has passed since t (a time in the future has not).
bool DayPassed(const encoding::Time& now, const encoding::Time& t) {
  // A check stamped Monday 10:00 is not due on Tuesday at 09:59 but is at 10:00. After the clock
  // has been set back the difference is negative, so nothing is due until a day past the stamp.
  return now.Sub(t) >= kCheckInterval;
}

// The command word, or none.
std::optional<std::string_view> CommandWord(std::span<const std::string> args) {
  int i = alias::ExpansionIndex(args);
  // The negative case is ruled out before the cast, which would turn it into a huge index. The
  // view returned below points into args, so args must outlive it.
  if (i < 0 || static_cast<size_t>(i) >= args.size()) return std::nullopt;
  return std::string_view(args[static_cast<size_t>(i)]);
}

bool OneOf(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words) {
    if (w == x) return true;
  }
  return false;
}

// A missing or null field gives the default time, so a record without it still loads. A value of
// another type, or a string that does not parse, is an error.
Result<encoding::Time> TimeField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return encoding::Time();
  if (!it->is_string())
    return Fail(std::string("update-check.json: ") + key + " is not a time");
  return encoding::ParseRFC3339(it->get<std::string>());
}

// Absent and null both read as empty text, which matches WriteStateFile leaving out an empty
// skill_etag.
Result<std::string> TextField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return Fail(std::string("update-check.json: ") + key + " is not text");
  return it->get<std::string>();
}

// One bad field rejects the whole record, so callers see either a complete state or an error and
// not a half-filled one.
Result<updateCheckState> ReadStateFile(const std::string& path) {
  VN_TRY(data, platform::ReadFile(path));
  auto parsed = encoding::ParseJSONAs<nlohmann::json>(data);
  if (!parsed) return Fail("update-check.json: " + parsed.error().Text());
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return Fail("update-check.json: not a JSON object");
  updateCheckState st;
  VN_TRY(checked, TimeField(j, "checked_at"));
  VN_TRY(latest, TextField(j, "latest"));
  VN_TRY(skill_checked, TimeField(j, "skill_checked_at"));
  VN_TRY(etag, TextField(j, "skill_etag"));
  st.checked_at = checked;
  st.latest = std::move(latest);
  st.skill_checked_at = skill_checked;
  st.skill_etag = std::move(etag);
  return st;
}

// Replaces the whole record, so a caller that changes one half must pass the other half along as
// it was read.
Status WriteStateFile(const std::string& path, const updateCheckState& st) {
  VN_CHECK_OK(platform::MkdirAll(platform::Dir(path), 0700));
  encoding::Json j = encoding::Json::object();
  j["checked_at"] = encoding::FormatRFC3339Nano(st.checked_at.UTC());
  j["latest"] = st.latest;
  j["skill_checked_at"] =
      encoding::FormatRFC3339Nano(st.skill_checked_at.UTC());
  if (!st.skill_etag.empty()) j["skill_etag"] = st.skill_etag;
  return workspace::WriteJSONFile(path, j, 0600);
}

// The task's context: not cancelled with the run, ended by the check's own
// limits or when the check is dropped.
class BackgroundCheck : public UpdateCheck {
 public:
  // The initializers copy what finish needs out of env before the body moves env into the task.
  BackgroundCheck(UpdateCheckEnv env, bool want_release, bool want_skill,
                  bool notices, updateCheckState state, std::string path,
                  std::string home)
      : current_(env.current),
        want_release_(want_release),
        notices_(notices),
        wait_(env.answer_wait),
        slot_(std::make_shared<AnswerSlot>()) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel_ = cancel;
    // The task owns everything it uses and shares just the slot with this object. The lambda is
    // mutable because it updates its copy of the state.
    task_ = std::jthread([env = std::move(env), want_release, want_skill,
                          state = std::move(state), path = std::move(path),
                          home = std::move(home), slot = slot_,
                          ctx = ctx]() mutable {
      Answer answer;
      if (want_release) {
        answer.tag = env.lookup(ctx, kBackgroundLimit);
        // Stamped even when the lookup found nothing, so a failed lookup is also not repeated for
        // a day. The empty tag then replaces the one stored before.
        state.checked_at = env.now();
        state.latest = answer.tag;
      }
      if (want_skill) {
        SkillRefreshResult res =
            env.refresh_skills(home, ctx, state.skill_etag, kBackgroundLimit);
        state.skill_checked_at = env.now();
        // Without an answer from the server the old etag stays for the next refresh, though the
        // time stamp above still moves on.
        if (res.reached) state.skill_etag = res.etag;
        answer.kept_skills = std::move(res.kept);
      }
      // A check dropped before its answer came leaves the state as it was,
      // so the next run tries again.
      if (!ctx.Done()) (void)WriteStateFile(path, state);
      // Comes after both jobs and the write, so a slow skill refresh holds back the release notice
      // too.
      slot->Put(std::move(answer));
    });
  }

  // Stops a task still waiting on the network, so that the end of the run
  // never waits for it.
  ~BackgroundCheck() override { cancel_(); }

  void finish(const Invocation& inv) override {
    std::optional<Answer> answer = slot_->WaitFor(wait_);
    // A late answer is not shown in this run. If the task had saved its state by then,
    // latestKnownRelease can still return the tag from the file.
    if (!answer) return;
    std::ostream& err = inv.Err();
    // Guards just the skill notices. The release notice needs no such test, since want_release_ is
    // already false for JSON output and --quiet.
    if (notices_) {
      for (const std::string& p : answer->kept_skills) {
        err << cmd::skill::KeptNotice(p) << "\n";
      }
    }
    const std::string& tag = answer->tag;
    if (want_release_ && !tag.empty() &&
        selfupdate::NewerVersion(tag, current_)) {
      err << "\nvn " << tag << " is available (this is " << current_
          << "). Run " << cmd::upgrade::UpgradeHint() << " to install it.\n";
    }
    err.flush();
  }

 private:
  std::string current_;
  bool want_release_;
  bool notices_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<AnswerSlot> slot_;
  CancelFunc cancel_;
  std::jthread task_;  // declared last: joined before the rest is destroyed
};

}  // namespace

bool updateCheckDisabled(const Invocation& inv) {
  clibase::EnvReader getenv = [&inv](std::string_view k) {
    return inv.Getenv(k);
  };
  return selfupdate::Disabled(getenv) || selfupdate::UpdateCheckOff(getenv);
}

// A version that does not parse as a release gets no notice, since there would be nothing to
// compare the tag with. A run without a command word does get one.
bool updateNoticeWanted(const Invocation& inv,
                        std::span<const std::string> args,
                        std::string_view version) {
  if (updateCheckDisabled(inv)) return false;
  if (!selfupdate::ParseVersion(version)) return false;
  if (clibase::WantsJSON(args)) return false;
  for (const std::string& a : args) {
    if (a == "--quiet") return false;
  }
  auto word = CommandWord(args);
  if (!word) return true;
  return !OneOf(*word, {"help", "schema", "upgrade", "__complete", "completion",
                        "__completeNoDesc", "doctor", "version"});
}

// JSON output and --quiet do not stop the refresh, unlike the release notice; startUpdateCheck
// merely silences its messages. The word lists differ as well: "skill" is excluded here, while
// "doctor" and "version" are not.
bool skillAutoUpdateWanted(const Invocation& inv,
                           std::span<const std::string> args) {
  if (updateCheckDisabled(inv)) return false;
  auto word = CommandWord(args);
  if (!word) return true;
  return !OneOf(*word, {"help", "schema", "upgrade", "__complete", "completion",
                        "__completeNoDesc", "skill"});
}

std::string updateCheckPath(const Invocation& inv) {
  return platform::Join(platform::Join(inv.home, ".vornwell"),
                        "update-check.json");
}

Result<updateCheckState> readUpdateCheckState(const Invocation& inv) {
  return ReadStateFile(updateCheckPath(inv));
}

Status writeUpdateCheckState(const Invocation& inv,
                             const updateCheckState& st) {
  return WriteStateFile(updateCheckPath(inv), st);
}

std::string lookupLatestReleaseTag(const Context& parent,
                                   std::chrono::milliseconds limit,
                                   const clibase::EnvReader& getenv) {
  if (selfupdate::Disabled(getenv)) return "";
  // Derived from the parent, so cancelling a BackgroundCheck also ends a lookup under way, before
  // the limit if need be.
  auto [ctx, cancel] = Context::WithTimeout(parent, limit);
  auto base =
      selfupdate::ValidateReleaseBaseURL(selfupdate::ReleasesBaseURL(getenv));
  std::string tag;
  if (base) {
    auto latest = selfupdate::LatestReleaseTag(
        ctx, selfupdate::NewReleaseHTTPClient(limit, *base), *base);
    if (latest) tag = *latest;
  }
  // Reached on success and failure alike, so the timeout context is released in both cases.
  cancel();
  return tag;
}

// Returns null when the check is disabled or neither job is due, so the caller must test the
// result before calling finish.
std::unique_ptr<UpdateCheck> startUpdateCheck(const Context& ctx,
                                              std::span<const std::string> args,
                                              const InvocationPtr& run,
                                              UpdateCheckEnv env) {
  (void)ctx;  // the task runs detached from the run's cancellation
  const Invocation& inv = *run;
  if (updateCheckDisabled(inv)) return nullptr;
  // The task keeps the invocation alive through its reader.
  env = Complete(std::move(env), EnvOf(run));
  // Any read error becomes an empty record here, so a damaged file does not stop the check and is
  // replaced by the task's next write.
  updateCheckState state =
      readUpdateCheckState(inv).value_or(updateCheckState{});
  const encoding::Time now = env.now();
  const std::string home = inv.home;
  bool want_release = updateNoticeWanted(inv, args, env.current) &&
                      DayPassed(now, state.checked_at);
  // The tests run from cheap to costly: the installed files are listed last, once the command
  // allows a refresh and a day has passed.
  bool want_skill = env.installed_skills && env.refresh_skills &&
                    skillAutoUpdateWanted(inv, args) &&
                    DayPassed(now, state.skill_checked_at) &&
                    !env.installed_skills(home).empty();
  if (!want_release && !want_skill) return nullptr;
  bool notices = !clibase::WantsJSON(args) &&
                 std::find(args.begin(), args.end(), "--quiet") == args.end();
  return std::make_unique<BackgroundCheck>(
      std::move(env), want_release, want_skill, notices, std::move(state),
      updateCheckPath(inv), home);
}

std::string latestKnownRelease(const Invocation& inv, const Context& ctx,
                               UpdateCheckEnv env) {
  if (updateCheckDisabled(inv)) return "";
  // Capturing inv by reference is enough here, because the lookup ends before this function
  // returns.
  env = Complete(std::move(env),
                 [&inv](std::string_view k) { return inv.Getenv(k); });
  auto state = readUpdateCheckState(inv);
  if (!state || DayPassed(env.now(), state->checked_at)) {
    // The lookup waits without watching for a Ctrl-C: a deferred watcher
    // (vn version's) starts its thread first.
    platform::StartSignalThread();
    std::string tag = env.lookup(ctx, kVersionLookupLimit);
    // Read again after the lookup, which may take up to 2 seconds, so that skill fields saved in
    // the meantime are kept. Just the two release fields are replaced below.
    updateCheckState fresh =
        readUpdateCheckState(inv).value_or(updateCheckState{});
    fresh.checked_at = env.now();
    fresh.latest = tag;
    (void)writeUpdateCheckState(inv, fresh);
    return tag;
  }
  // An empty tag records a failed lookup and is returned as it is, without another try until the
  // day is over. A stored tag is validated because it comes from a file that could hold other
  // text; one that does not pass is answered with an empty string.
  if (state->latest.empty() || selfupdate::ValidateReleaseTag(state->latest)) {
    return state->latest;
  }
  return "";
}

}  // namespace vn::cli
