// Overlap warnings: the slice's active intents and open draft changesets
// fetched within one short limit, run through the finders and turned into
// records with a ready summary line.
#include <fmt/format.h>

#include <future>
#include <vector>

#include "cli/internal/cmd/intent/intent.h"
#include "contracts/intents/intents.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::intent {

const clibase::FieldTable<OverlapWarningOutput>&
OverlapWarningOutput::JSONFields() {
  using F = clibase::FieldTable<OverlapWarningOutput>;
  using O = OverlapWarningOutput;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const F table{F::Always("kind", &O::kind),
                       F::Always("id", &O::id),
                       F::OmitEmpty("owner", &O::owner),
                       F::OmitEmpty("pattern", &O::pattern),
                       F::OmitEmpty("message", &O::message),
                       F::OmitEmpty("expires_at", &O::expires_at),
                       F::OmitEmpty("matched_paths", &O::matched_paths),
                       F::Always("summary", &O::summary)};
  return table;
}

namespace {

// One limit for the whole fetch, not one per request: the three questions share a single context.
// Whatever fails or runs out of time leaves its own part empty, and the rest is still used.
constexpr auto kFetchLimit = std::chrono::seconds(2);
// Sent with the single listing request; no further page is asked for.
constexpr int kChangesetLimit = 200;

// The id without "cs_", cut to 10 bytes: for display only.
std::string ShortChangesetID(std::string_view id) {
  std::string_view s = id;
  // "cs_0123456789ab" becomes "0123456789". An id of just "cs_" becomes empty, which both callers
  // check for before using the result.
  if (s.starts_with("cs_")) s.remove_prefix(3);
  return std::string(s.substr(0, 10));
}

// What one run of the finders needs. Empty lists mean that nothing was found or that nothing could
// be fetched; the callers treat both as no warnings.
struct SliceState {
  std::vector<intents::ActiveIntent> intents;
  std::vector<intents::OpenChangeset> changesets;
  std::string subject_id;
  encoding::Time now;
};

// hand, when given, is handed the changesets' listing once it is in.
SliceState FetchAdvisorySliceState(
    const Context& ctx, const AuthContextFunc& auth,
    const std::shared_ptr<rpc::Conn>& conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice,
    const std::function<void(ListedDrafts)>* hand = nullptr) {
  SliceState st;
  // Set before the early return and read once, so the finders' options and the summary lines work
  // from the same moment.
  st.now = encoding::Time::FromSystem(platform::Now()).UTC();
  // This way out does not call hand; CollectPathOverlapWarningsWhenKnown notices that and answers
  // its caller itself.
  if (!conn || slice == nullptr || strings::Trim(slice->account()).empty() ||
      strings::Trim(slice->slice()).empty()) {
    return st;
  }
  Context authed = auth ? auth(ctx, cfg) : ctx;
  auto [call, cancel] = Context::WithTimeout(authed, kFetchLimit);
  // Cancels on every way out, also when hand throws. Locals are destroyed in reverse order, so the
  // futures declared below go first, and the destructor of a std::async future waits for its task.
  // The tasks therefore never outlive the context and client they hold by reference.
  struct CancelOnExit {
    CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancel_on_exit{cancel};
  // The three questions are independent: they go out at once, so that a
  // distant server costs one round trip here rather than three.
  std::future<std::string> subject = std::async(
      std::launch::async, [&] { return BestEffortSubjectID(call, conn, cfg); });
  // Used by the background task and by this thread at once. It must stay declared before the
  // future whose task refers to it.
  v1::ChangesetServiceClient client(conn);
  std::future<std::vector<intents::ActiveIntent>> listed =
      std::async(std::launch::async, [&] {
        // Stays empty when the request fails, so a failed listing reads as no intents rather than
        // as an error.
        std::vector<intents::ActiveIntent> out;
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
            a.creator_name = FormatActorLabel(
                p.username(), p.controller_username(), p.subject_id());
            a.changeset_id = p.changeset_id();
            // An expiry that does not parse becomes a default Time; the intent itself is kept.
            a.expires_at = encoding::ParseRFC3339(p.expires_at())
                               .value_or(encoding::Time());
            out.push_back(std::move(a));
          }
        }
        return out;
      });
  v1::ListChangesetsRequest creq;
  *creq.mutable_authoring_slice() = *slice;
  creq.add_statuses("draft");
  creq.set_summary(true);
  creq.set_limit(kChangesetLimit);
  // Asked on this thread while the other two run, so that its answer can be handed on without
  // waiting for them.
  auto resp = client.ListChangesets(call, creq);
  if (resp) {
    for (const v1::Changeset& c : (*resp)->changesets()) {
      intents::OpenChangeset o;
      o.id = c.id();
      o.title = c.title();
      o.affected_paths.assign(c.affected_paths().begin(),
                              c.affected_paths().end());
      // The owner shown falls back from the author to the short id, then to the full id. With a
      // blank author, "cs_0123456789ab" gives "0123456789", while "cs_" has an empty short form
      // and stays "cs_".
      if (!strings::Trim(c.author()).empty()) {
        o.author = c.author();
      } else if (std::string s = ShortChangesetID(c.id());
                 !strings::Trim(s).empty()) {
        o.author = s;
      } else {
        o.author = c.id();
      }
      st.changesets.push_back(std::move(o));
    }
  }
  // Must follow the loop above, since the move takes away the response the loop reads, and must
  // precede the two waits below, so that the receiver can start early. A failed listing is handed
  // over as nullopt.
  if (hand != nullptr && *hand)
    (*hand)(resp ? ListedDrafts(std::move(**resp)) : std::nullopt);
  st.subject_id = subject.get();
  st.intents = listed.get();
  return st;
}

std::vector<OverlapWarningOutput> ToOutputs(
    const std::vector<intents::OverlapWarning>& warnings,
    const encoding::Time& now) {
  std::vector<OverlapWarningOutput> out;
  for (const intents::OverlapWarning& w : warnings) {
    // A copy, so that the short changeset id reaches only the summary line. For "cs_0123456789ab"
    // the line is made with "0123456789", while the record's id keeps the full text that other
    // commands can use.
    intents::OverlapWarning shown = w;
    if (w.kind == "changeset") {
      std::string s = ShortChangesetID(w.id);
      if (!strings::Trim(s).empty()) shown.id = s;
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
    // The time of the fetch, not of this call: a long wait in the caller's query does not shift
    // it.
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
  std::string label = strings::Trim(username);
  // The subject id stands in for a blank username before the controller is compared, so a
  // controller equal to that id is dropped too. "", "boss" and "u1" give "u1 (for boss)".
  if (label.empty()) label = strings::Trim(subject_id);
  std::string controller = strings::Trim(controller_username);
  if (controller.empty() || controller == label) return label;
  return fmt::format("{} (for {})", label, controller);
}

std::string BestEffortSubjectID(const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                const workspace::UserConfig& cfg) {
  // The configured id costs no request. The server is asked only when there is a token and a
  // connection, and an empty result means the subject is unknown.
  if (std::string s = strings::Trim(cfg.subject_id); !s.empty()) return s;
  if (strings::Trim(cfg.token).empty() || !conn) return "";
  v1::AuthServiceClient auth(conn);
  auto resp = auth.GetAuthStatus(ctx, v1::GetAuthStatusRequest());
  if (!resp || !*resp) return "";
  return strings::Trim((*resp)->subject_id());
}

std::vector<OverlapWarningOutput> CollectPathOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, const std::vector<std::string>& changed_paths,
    const std::vector<std::string>& exclude) {
  if (changed_paths.empty() || !conn || slice == nullptr) return {};
  return CollectPathOverlapWarningsWhenKnown(
      ctx, auth, std::move(conn), cfg, slice, [&] {
        // The lambda around this line holds the arguments by reference, which works because the
        // query runs before the call returns.
        return std::optional<OverlapQuery>(OverlapQuery{changed_paths, exclude});
      });
}

// The order is fixed: fetch, hand the drafts to listed, call query, then compare. query may block
// until the paths are known, and may depend on what listed received, so it must not run earlier.
std::vector<OverlapWarningOutput> CollectPathOverlapWarningsWhenKnown(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice,
    const std::function<std::optional<OverlapQuery>()>& query,
    const std::function<void(ListedDrafts)>& listed) {
  // Tells whether the fetch has already answered listed, so that it is called once and not twice.
  bool handed = false;
  const std::function<void(ListedDrafts)> hand = [&](ListedDrafts drafts) {
    handed = true;
    if (listed) listed(std::move(drafts));
  };
  SliceState st;
  if (conn && slice != nullptr)
    st = FetchAdvisorySliceState(ctx, auth, conn, cfg, slice, &hand);
  // A slice not asked for still answers the caller before the wait below.
  if (!handed) hand(std::nullopt);
  std::optional<OverlapQuery> q = query();
  // This tests the caller's context, not the fetch's limited one: running out of the fetch limit
  // still lets the parts that did arrive produce warnings.
  if (!q || q->paths.empty() || ctx.Done()) return {};
  if (st.intents.empty() && st.changesets.empty()) return {};
  return ToOutputs(
      intents::FindPathOverlaps(q->paths, st.intents, st.changesets,
                                Options(st, q->exclude)),
      st.now);
}

std::vector<OverlapWarningOutput> CollectPatternOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, std::string_view pattern,
    const std::vector<std::string>& exclude) {
  if (strings::Trim(pattern).empty() || !conn || slice == nullptr) return {};
  SliceState st = FetchAdvisorySliceState(ctx, auth, conn, cfg, slice);
  if (st.intents.empty() && st.changesets.empty()) return {};
  auto found = intents::FindPatternOverlaps(pattern, st.intents, st.changesets,
                                            Options(st, exclude));
  // Warnings are advisory, so a pattern the finder refuses gives none instead of failing the
  // command.
  if (!found) return {};
  return ToOutputs(*found, st.now);
}

void PrintOverlapWarnings(std::ostream& w,
                          const std::vector<OverlapWarningOutput>& warnings) {
  for (const OverlapWarningOutput& o : warnings) {
    // The blank test uses a trimmed copy; a summary that passes is written exactly as it stands.
    if (strings::Trim(o.summary).empty()) continue;
    w << o.summary << "\n";
  }
}

}  // namespace vn::cmd::intent
