// Overlap warnings: the slice's active intents and open draft changesets
// fetched within one short limit, run through the finders and turned into
// records with a ready summary line.
#include <fmt/format.h>

#include "cli/internal/cmd/intent/intent.h"
#include "contracts/intents/intents.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "platform/clock.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::intent {

std::vector<std::string_view> OverlapWarningOutput::JSONFields() {
  return {"kind",    "id",         "owner",         "pattern",
          "message", "expires_at", "matched_paths", "summary"};
}

void to_json(encoding::Json& j, const OverlapWarningOutput& w) {
  j = encoding::Json::object();
  j["kind"] = w.kind;
  j["id"] = w.id;
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  put("owner", w.owner);
  put("pattern", w.pattern);
  put("message", w.message);
  put("expires_at", w.expires_at);
  if (!w.matched_paths.empty()) j["matched_paths"] = w.matched_paths;
  j["summary"] = w.summary;
}

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(2);
constexpr int kChangesetLimit = 200;

std::string Trim(std::string_view s) {
  return std::string(encoding::TrimSpace(s));
}

// The id without "cs_", cut to 10 bytes: for display only.
std::string ShortChangesetID(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  return std::string(s.substr(0, 10));
}

struct SliceState {
  std::vector<intents::ActiveIntent> intents;
  std::vector<intents::OpenChangeset> changesets;
  std::string subject_id;
  encoding::Time now;
};

SliceState FetchAdvisorySliceState(const Context& ctx,
                                   const AuthContextFunc& auth,
                                   const std::shared_ptr<rpc::Conn>& conn,
                                   const workspace::UserConfig& cfg,
                                   const v1::SliceRef* slice) {
  SliceState st;
  st.now = encoding::Time::FromSystem(platform::Now()).UTC();
  if (!conn || slice == nullptr || Trim(slice->account()).empty() ||
      Trim(slice->slice()).empty()) {
    return st;
  }
  Context authed = auth ? auth(ctx, cfg) : ctx;
  auto [call, cancel] = Context::WithTimeout(authed, kFetchLimit);
  struct CancelOnExit {
    CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancel_on_exit{cancel};
  st.subject_id = BestEffortSubjectID(call, conn, cfg);
  v1::ChangesetServiceClient client(conn);
  v1::ListPathIntentsRequest ireq;
  *ireq.mutable_slice() = *slice;
  if (auto resp = client.ListPathIntents(call, ireq)) {
    for (const v1::PathIntent& p : (*resp)->intents()) {
      intents::ActiveIntent a;
      a.id = p.id();
      a.slice_id = p.slice_id();
      a.pattern = p.pattern();
      a.message = p.message();
      a.creator_subject_id = p.subject_id();
      a.creator_name = FormatActorLabel(p.username(), p.controller_username(),
                                        p.subject_id());
      a.changeset_id = p.changeset_id();
      a.expires_at =
          encoding::ParseRFC3339(p.expires_at()).value_or(encoding::Time());
      st.intents.push_back(std::move(a));
    }
  }
  v1::ListChangesetsRequest creq;
  *creq.mutable_authoring_slice() = *slice;
  creq.add_statuses("draft");
  creq.set_summary(true);
  creq.set_limit(kChangesetLimit);
  if (auto resp = client.ListChangesets(call, creq)) {
    for (const v1::Changeset& c : (*resp)->changesets()) {
      intents::OpenChangeset o;
      o.id = c.id();
      o.title = c.title();
      o.affected_paths.assign(c.affected_paths().begin(),
                              c.affected_paths().end());
      if (!Trim(c.author()).empty()) {
        o.author = c.author();
      } else if (std::string s = ShortChangesetID(c.id()); !Trim(s).empty()) {
        o.author = s;
      } else {
        o.author = c.id();
      }
      st.changesets.push_back(std::move(o));
    }
  }
  return st;
}

std::vector<OverlapWarningOutput> ToOutputs(
    const std::vector<intents::OverlapWarning>& warnings,
    const encoding::Time& now) {
  std::vector<OverlapWarningOutput> out;
  for (const intents::OverlapWarning& w : warnings) {
    intents::OverlapWarning shown = w;
    if (w.kind == "changeset") {
      std::string s = ShortChangesetID(w.id);
      if (!Trim(s).empty()) shown.id = s;
    }
    OverlapWarningOutput o;
    o.kind = w.kind;
    o.id = w.id;
    o.owner = w.owner;
    o.pattern = w.pattern;
    o.message = w.message;
    if (!w.expires_at.IsZero())
      o.expires_at = encoding::FormatRFC3339(w.expires_at.UTC());
    o.matched_paths = w.matched_paths;
    o.summary = intents::FormatWarningLine(shown, now);
    out.push_back(std::move(o));
  }
  return out;
}

intents::OverlapOptions Options(const SliceState& st,
                                const std::vector<std::string>& exclude) {
  intents::OverlapOptions o;
  o.subject_id = st.subject_id;
  o.exclude_changeset_ids = exclude;
  o.now = st.now;
  return o;
}

}  // namespace

std::string FormatActorLabel(std::string_view username,
                             std::string_view controller_username,
                             std::string_view subject_id) {
  std::string label = Trim(username);
  if (label.empty()) label = Trim(subject_id);
  std::string controller = Trim(controller_username);
  if (controller.empty() || controller == label) return label;
  return fmt::format("{} (for {})", label, controller);
}

std::string BestEffortSubjectID(const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                const workspace::UserConfig& cfg) {
  if (std::string s = Trim(cfg.subject_id); !s.empty()) return s;
  if (Trim(cfg.token).empty() || !conn) return "";
  v1::AuthServiceClient auth(conn);
  auto resp = auth.GetAuthStatus(ctx, v1::GetAuthStatusRequest());
  if (!resp || !*resp) return "";
  return Trim((*resp)->subject_id());
}

std::vector<OverlapWarningOutput> CollectPathOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, const std::vector<std::string>& changed_paths,
    const std::vector<std::string>& exclude) {
  if (changed_paths.empty() || !conn || slice == nullptr) return {};
  SliceState st = FetchAdvisorySliceState(ctx, auth, conn, cfg, slice);
  if (st.intents.empty() && st.changesets.empty()) return {};
  return ToOutputs(
      intents::FindPathOverlaps(changed_paths, st.intents, st.changesets,
                                Options(st, exclude)),
      st.now);
}

std::vector<OverlapWarningOutput> CollectPatternOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, std::string_view pattern,
    const std::vector<std::string>& exclude) {
  if (Trim(pattern).empty() || !conn || slice == nullptr) return {};
  SliceState st = FetchAdvisorySliceState(ctx, auth, conn, cfg, slice);
  if (st.intents.empty() && st.changesets.empty()) return {};
  auto found = intents::FindPatternOverlaps(pattern, st.intents, st.changesets,
                                            Options(st, exclude));
  if (!found) return {};
  return ToOutputs(*found, st.now);
}

void PrintOverlapWarnings(std::ostream& w,
                          const std::vector<OverlapWarningOutput>& warnings) {
  for (const OverlapWarningOutput& o : warnings) {
    if (Trim(o.summary).empty()) continue;
    w << o.summary << "\n";
  }
}

}  // namespace vn::cmd::intent
