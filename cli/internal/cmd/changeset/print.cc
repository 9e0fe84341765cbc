// The JSON output records of the changeset commands and the text views of a
// changeset: details, one list line, patchsets, validation, submit
// requirements, restack guidance, attribution and reflection hints.
#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace pb = ::google::protobuf;

namespace {

using encoding::EscapeControls;
using strings::Join;
using strings::Trim;

// Copies a repeated string field into a vector, so that Join and the == comparison of path lists
// can work on it.
template <typename R>
std::vector<std::string> ToVector(const R& r) {
  return std::vector<std::string>(r.begin(), r.end());
}

// ANSI escape sequences for the foreground colour. Wrap ends each coloured piece with kReset so
// the colour does not run on into the following text.
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kReset = "\x1b[0m";

// Without color the text comes back unchanged, so plain output carries no escape sequences from
// here.
std::string Wrap(bool color, std::string_view code, std::string_view text) {
  if (!color) return std::string(text);
  return std::string(code) + std::string(text) + std::string(kReset);
}

// Reads one value of field f through reflection. The index counts only for a repeated field;
// WireJSON passes 0 for a singular one. Message values go back through WireJSON, so the two
// functions recurse together down the nesting.
encoding::Json WireValue(const pb::Message& msg, const pb::FieldDescriptor* f,
                         int index) {
  const pb::Reflection* r = msg.GetReflection();
  bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return rep ? r->GetRepeatedString(msg, f, index) : r->GetString(msg, f);
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f);
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f);
    case pb::FieldDescriptor::CPPTYPE_INT64:
      return rep ? r->GetRepeatedInt64(msg, f, index) : r->GetInt64(msg, f);
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f);
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return rep ? r->GetRepeatedUInt64(msg, f, index) : r->GetUInt64(msg, f);
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      return rep ? r->GetRepeatedDouble(msg, f, index) : r->GetDouble(msg, f);
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      return rep ? r->GetRepeatedFloat(msg, f, index) : r->GetFloat(msg, f);
    // Enums come out as their number, not their name. A singular enum with value 0 is therefore
    // dropped by EmptyJSON like any other zero.
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      return rep ? r->GetRepeatedEnumValue(msg, f, index)
                 : r->GetEnumValue(msg, f);
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      return WireJSON(rep ? r->GetRepeatedMessage(msg, f, index)
                          : r->GetMessage(msg, f));
  }
  // Reached only for a type no case handles. EmptyJSON treats the null as empty, so a singular
  // field of that kind is left out.
  return nullptr;
}

// Decides which singular scalars WireJSON omits: null, "", false and zero, whether integer or
// floating point. Arrays and objects never count as empty here, since WireJSON settles those
// before it gets this far.
bool EmptyJSON(const encoding::Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v == 0;
  return false;
}

}  // namespace

// Lists the top-level field names in declaration order, using the same names WireJSON uses as
// keys. It includes fields that WireJSON would omit for a given message, and does not descend into
// nested messages.
std::vector<std::string> WireJSONFields(const pb::Descriptor& d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.field_count(); ++i) out.push_back(d.field(i)->name());
  return out;
}

// Turns a message into a JSON object keyed by the field names of the proto definition, leaving out
// unset and default values. For example, a message with title "" and number 3 yields only the
// number key. A scalar explicitly set to its zero value is omitted too, so readers must take a
// missing key as the default.
encoding::Json WireJSON(const pb::Message& msg) {
  encoding::Json j = encoding::Json::object();
  const pb::Descriptor* d = msg.GetDescriptor();
  const pb::Reflection* r = msg.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) {
      int n = r->FieldSize(msg, f);
      if (n == 0) continue;
      encoding::Json list = encoding::Json::array();
      // Elements are not filtered by EmptyJSON: an empty string or zero inside a list stays, which
      // keeps the length and positions of the list.
      for (int k = 0; k < n; ++k) list.push_back(WireValue(msg, f, k));
      j[f->name()] = std::move(list);
      continue;
    }
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      // Presence decides here, not content: a nested message that is set but holds only defaults
      // is written as {}, while an unset one has no key.
      if (!r->HasField(msg, f)) continue;
      j[f->name()] = WireJSON(r->GetMessage(msg, f));
      continue;
    }
    encoding::Json v = WireValue(msg, f, 0);
    if (EmptyJSON(v)) continue;
    j[f->name()] = std::move(v);
  }
  return j;
}

// ---- Output records ----

const clibase::FieldTable<CheckOutput>& CheckOutput::JSONFields() {
  using F = clibase::FieldTable<CheckOutput>;
  // A function-local static is built once, on the first call, and lives to the end of the program,
  // so returning a reference is valid. The other JSONFields functions do the same.
  static const F table{F::Always("name", &CheckOutput::name),
                       F::Always("status", &CheckOutput::status),
                       F::Always("run_id", &CheckOutput::run_id),
                       F::OmitEmpty("daemon", &CheckOutput::daemon)};
  return table;
}

const clibase::FieldTable<AttachConversationOutput>&
AttachConversationOutput::JSONFields() {
  using R = AttachConversationOutput;
  using F = clibase::FieldTable<R>;
  // The quoted names are the JSON keys scripts read, independent of the C++ member names. Fields
  // that mean something at zero, such as turn_count and redacted, are Always entries, so a reader
  // can tell 0 or false from a missing value.
  static const F table{
      F::Always("changeset_id", &R::changeset_id),
      F::Always("patchset_id", &R::patchset_id),
      F::OmitEmpty("patchset_number", &R::patchset_number),
      F::Always("harness", &R::harness),
      F::OmitEmpty("harness_version", &R::harness_version),
      F::OmitEmpty("external_session_id", &R::external_session_id),
      F::Always("mode", &R::mode),
      F::Always("turn_count", &R::turn_count),
      F::OmitEmpty("models_used", &R::models_used),
      F::OmitEmpty("start_cursor", &R::start_cursor),
      F::OmitEmpty("end_cursor", &R::end_cursor),
      F::OmitEmpty("total_input_tokens", &R::total_input_tokens),
      F::OmitEmpty("total_output_tokens", &R::total_output_tokens),
      F::Always("redacted", &R::redacted),
      F::OmitEmpty("dry_run", &R::dry_run),
      F::OmitEmpty("transcript_path", &R::transcript_path),
      F::OmitEmpty("web_url", &R::web_url),
  };
  return table;
}

const clibase::FieldTable<SubmitDependencyResultOutput>&
SubmitDependencyResultOutput::JSONFields() {
  using R = SubmitDependencyResultOutput;
  using F = clibase::FieldTable<R>;
  // The commit, the pending publish and the blocked reason depend on how this changeset fared, so
  // each appears only when filled; the id and status are there for every result.
  static const F table{
      F::Always("changeset_id", &R::changeset_id),
      F::Always("status", &R::status),
      F::OmitEmpty("commit_id", &R::commit_id),
      F::OmitEmpty("pending_publish_id", &R::pending_publish_id),
      F::OmitEmpty("blocked_reason", &R::blocked_reason),
  };
  return table;
}

const clibase::FieldTable<SubmitDependenciesOutput>&
SubmitDependenciesOutput::JSONFields() {
  using R = SubmitDependenciesOutput;
  using F = clibase::FieldTable<R>;
  // results is an Always entry, so its key does not depend on whether there are any results.
  static const F table{F::Always("dependency_id", &R::dependency_id),
                       F::Always("status", &R::status),
                       F::Always("results", &R::results),
                       F::OmitEmpty("uncaptured_paths", &R::uncaptured_paths)};
  return table;
}

namespace {

// A wire member as JSON, or nothing when it is absent.
template <typename M>
std::optional<encoding::Json> WireMember(const std::optional<M>& m) {
  // Keeps absent and empty apart: no value gives no JSON, while a present message with only
  // default values gives {}.
  if (!m) return std::nullopt;
  return WireJSON(*m);
}

}  // namespace

const clibase::FieldTable<ChangesetOutput>& ChangesetOutput::JSONFields() {
  using R = ChangesetOutput;
  using F = clibase::FieldTable<R>;
  // Attributions and submit requirements are wire messages without a field table of their own,
  // hence the Custom entries through WireMember. The key dependency_id is filled from the member
  // stack_id; the two names differ, so renaming one must not touch the other.
  static const F table{
      F::Always("changeset_id", &R::changeset_id),
      F::OmitEmpty("patchset_id", &R::patchset_id),
      F::OmitEmpty("patchset_number", &R::patchset_number),
      F::OmitEmpty("status", &R::status),
      F::OmitEmpty("author", &R::author),
      F::OmitEmpty("original_author", &R::original_author),
      F::OmitEmpty("collaborators", &R::collaborators),
      F::Custom("attribution",
                [](const R& r) { return WireMember(r.attribution); }),
      F::Custom("submitted_attribution",
                [](const R& r) { return WireMember(r.submitted_attribution); }),
      F::OmitEmpty("submit_blocked_reason", &R::submit_blocked_reason),
      F::Custom("submit_requirements",
                [](const R& r) { return WireMember(r.submit_requirements); }),
      F::OmitEmpty("dependency_id", &R::stack_id),
      F::OmitEmpty("title", &R::title),
      F::OmitEmpty("description", &R::description),
      F::OmitEmpty("web_url", &R::web_url),
      F::OmitEmpty("submit", &R::submit),
      F::OmitEmpty("checks", &R::checks),
      F::OmitEmpty("overlap_warnings", &R::overlap_warnings),
      F::OmitEmpty("conversation", &R::conversation),
  };
  return table;
}

// ---- Helpers ----

const v1::Patchset* CurrentPatchset(const v1::Changeset& cs) {
  // Picks the patchset whose id is current_patchset_id, else the last in the list. With patchsets
  // p1, p2, p3, the id p2 gives p2, while an empty or unknown id gives p3. The result is null only
  // without patchsets, and it points into cs, so it must not outlive it.
  if (cs.patchsets_size() == 0) return nullptr;
  for (const v1::Patchset& p : cs.patchsets()) {
    // The check for an empty id keeps an unset current_patchset_id from matching a patchset whose
    // own id is empty.
    if (!cs.current_patchset_id().empty() && p.id() == cs.current_patchset_id())
      return &p;
  }
  return &cs.patchsets(cs.patchsets_size() - 1);
}

// Drops the "cs_" prefix and keeps at most 10 characters: "cs_0123456789abcd" becomes
// "0123456789". The result is for display and may be empty, as for a bare "cs_"; ShownChangesetID
// covers that case.
std::string DisplayChangesetID(const v1::Changeset* cs) {
  if (cs == nullptr || cs->id().empty()) return "";
  std::string_view id = cs->id();
  if (id.starts_with("cs_")) id.remove_prefix(3);
  return std::string(id.substr(0, 10));
}

// Falls back to the full id when the short form is empty, so an id that is only a prefix is still
// shown.
std::string ShownChangesetID(const v1::Changeset& cs) {
  return clibase::FirstNonEmpty({DisplayChangesetID(&cs), cs.id()});
}

// Trimming serves the comparison only: a reason not listed here is returned exactly as it came,
// unescaped, so callers that print it must escape it, as PrintChangesetDetails does.
std::string DisplaySubmitBlockedReason(std::string_view reason) {
  std::string t = Trim(reason);
  if (t == "NeedsRestack" || t == "NeedsBaseUpdate") return "needs base update";
  if (t == "BlockedOnStackParent" || t == "BlockedOnBaseChangeset")
    return "base changeset has not landed";
  return std::string(reason);
}

// Null stands for both no patchset and a patchset without requirements. A non-null result points
// into cs and shares its lifetime.
const v1::SubmitRequirements* CurrentPatchsetSubmitRequirements(
    const v1::Changeset& cs) {
  const v1::Patchset* p = CurrentPatchset(cs);
  if (p == nullptr || !p->has_submit_requirements()) return nullptr;
  return &p->submit_requirements();
}

std::vector<std::string> PathSetEntryPaths(
    const pb::RepeatedPtrField<v1::PathSetEntry>& entries) {
  std::vector<std::string> out;
  for (const v1::PathSetEntry& e : entries) {
    if (e.path().empty()) continue;
    out.push_back(e.recursive() ? e.path() + "/**" : e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The set both sorts and removes duplicates: edits on b, a and b give a, b. Edits with an empty
// path are skipped.
std::vector<std::string> editSlicePaths(
    const std::vector<v1::FileEdit>& edits) {
  std::set<std::string> set;
  for (const v1::FileEdit& e : edits) {
    if (!e.path().empty()) set.insert(e.path());
  }
  return {set.begin(), set.end()};
}

namespace {

// Prefers the list of changed paths the patchset carries and derives one from its file edits only
// when that list is empty. A null patchset gives no paths.
std::vector<std::string> PatchsetPaths(const v1::Patchset* p) {
  if (p == nullptr) return {};
  if (p->changed_paths_size() > 0) return ToVector(p->changed_paths());
  return ChangedPathsFromEdits(std::vector<v1::FileEdit>(
      p->file_edits().begin(), p->file_edits().end()));
}

}  // namespace

// Indents each non-empty line and leaves blank ones without trailing spaces: "a\n\nb" with two
// spaces gives "  a\n\n  b". Lines are escaped one at a time, so the newlines that separate them
// are written through as they are.
std::string IndentLines(std::string_view text, std::string_view indent) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                        : nl - start);
    if (!line.empty()) out += indent;
    out += EscapeControls(line);
    // The break comes after the piece is written, so text after the last newline is kept, and no
    // newline is added to text that lacks one.
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Combines the changeset's attribution with that of its current patchset. The changeset's wins on
// identity; the patchset's stands in when the changeset names no actor, and fills blank daemon and
// conversation details when both name the same actor.
std::optional<v1::ActorAttribution> EffectiveChangesetAttribution(
    const v1::Changeset* cs) {
  if (cs == nullptr) return std::nullopt;
  const v1::Patchset* cur = CurrentPatchset(*cs);
  std::optional<v1::ActorAttribution> a;
  if (cs->has_attribution()) a = cs->attribution();
  std::optional<v1::ActorAttribution> p;
  if (cur != nullptr && cur->has_attribution()) p = cur->attribution();
  // Without an acting subject on the changeset, the patchset's record is taken whole. If there is
  // none either, the changeset's record is returned as it is, possibly blank or nullopt.
  if (!a || Trim(a->acting_subject_id()).empty()) return p ? p : a;
  if (!p) return a;
  // Different actors are never mixed: filling in here would credit one actor with another's daemon
  // or conversation.
  if (Trim(a->acting_subject_id()) != Trim(p->acting_subject_id())) return a;
  // Built field by field, so a field added to the message must be copied here as well, or it
  // vanishes whenever both records are present and name the same actor.
  v1::ActorAttribution out;
  out.set_acting_subject_id(a->acting_subject_id());
  out.set_acting_username(a->acting_username());
  out.set_controller_subject_id(a->controller_subject_id());
  out.set_controller_username(a->controller_username());
  out.set_key_id(a->key_id());
  out.set_daemon_id(clibase::FirstNonEmpty({a->daemon_id(), p->daemon_id()}));
  out.set_daemon_name(
      clibase::FirstNonEmpty({a->daemon_name(), p->daemon_name()}));
  out.set_conversation_id(
      clibase::FirstNonEmpty({a->conversation_id(), p->conversation_id()}));
  return out;
}

// True only for a single patchset whose paths equal affected_paths in content and order; a, b
// against b, a is false. PrintChangesetDetails uses it to avoid listing the same paths twice.
bool sameAsOnlyPatchsetPaths(const v1::Changeset& cs) {
  if (cs.patchsets_size() != 1) return false;
  std::vector<std::string> paths = PatchsetPaths(&cs.patchsets(0));
  return paths == ToVector(cs.affected_paths());
}

namespace {

// Joins the known parts into one line, for example harness "h", version "1.2", 3 turns and models
// m1 and m2 give "h 1.2 · 3 turns · m1, m2". An empty harness drops the version with it; the turn
// count is there in every case. The result is not escaped.
std::string ConversationParts(std::string_view harness,
                              std::string_view version, int64_t turns,
                              const std::vector<std::string>& models,
                              std::string_view mode) {
  std::vector<std::string> parts;
  std::string h(harness);
  if (!version.empty()) h += " " + std::string(version);
  if (!Trim(h).empty() && !harness.empty()) parts.push_back(h);
  parts.push_back(fmt::format("{} turns", turns));
  if (!models.empty()) parts.push_back(Join(models, ", "));
  if (!mode.empty()) parts.emplace_back(mode);
  // The two bytes are the UTF-8 form of the middle dot, U+00B7.
  return Join(parts, " \xc2\xb7 ");
}

}  // namespace

// For a conversation just attached: it includes the mode, and shows the turn count even when that
// is 0.
std::string formatConversationBrief(const AttachConversationOutput& c) {
  return ConversationParts(c.harness, c.harness_version, c.turn_count,
                           c.models_used, c.mode);
}

// An empty result tells the caller to print no line at all; that is the case for a missing summary
// or one with fewer than 1 turn. No mode is passed, so that part is left out.
std::string formatConversationSummaryLine(
    const v1::PatchsetConversationSummary* s) {
  if (s == nullptr || s->turn_count() < 1) return "";
  return ConversationParts(s->harness(), s->harness_version(), s->turn_count(),
                           ToVector(s->models()), "");
}

namespace {

// Takes the larger of the list size and the highest patchset number, so gaps in the list do not
// lower the count: two patchsets numbered 4 and 5 give 5.
int64_t ReflectionCount(const v1::Changeset& cs) {
  int64_t n = cs.patchsets_size();
  for (const v1::Patchset& p : cs.patchsets()) n = std::max(n, p.number());
  return n;
}

std::string ReflectionText(int64_t n) {
  return fmt::format(
      "changeset landed after {} patchsets; reflect on what changed during "
      "review/CI and offer to propose any reusable guardrail in AGENTS.md or "
      ".vornwell/hooks.yaml as a separate draft changeset.",
      n);
}

}  // namespace

// The flag says whether there is a hint, the string holds it. One patchset means the change landed
// as first written, so the hint starts at 2.
std::pair<bool, std::string> ReflectionHintForChangeset(
    const v1::Changeset* cs) {
  if (cs == nullptr) return {false, ""};
  int64_t n = ReflectionCount(*cs);
  if (n < 2) return {false, ""};
  return {true, ReflectionText(n)};
}

// Reads every submitted changeset of the response again to count its patchsets, and gives one hint
// for the highest count, not the sum: counts of 1, 4 and 3 give 4. A partial submit gives no hint
// and makes no calls.
std::pair<bool, std::string> StackReflectionHint(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const v1::SubmitStackResponse* resp, const Deps& deps,
    const UserConfig& cfg) {
  if (resp == nullptr || resp->status() == "partial") return {false, ""};
  v1::ChangesetServiceClient client(conn);
  Context call = deps.authContext(app, ctx, cfg);
  int64_t best = 0;
  for (const auto& r : resp->results()) {
    if (r.status() != "submitted" || r.changeset_id().empty()) continue;
    v1::GetChangesetRequest req;
    req.set_changeset_id(r.changeset_id());
    auto cs = client.GetChangeset(call, req);
    // A changeset that cannot be read is passed over, so a failed call can only lower or drop the
    // hint and never turns a finished submit into an error.
    if (!cs) continue;
    best = std::max(best, ReflectionCount(**cs));
  }
  if (best < 2) return {false, ""};
  return {true, ReflectionText(best)};
}

// ---- Views ----

void PrintSubmitRequirements(std::ostream& w,
                             const v1::SubmitRequirements* req) {
  // The heading is printed even for null requirements; null and a record with nothing set both end
  // in "none".
  w << "submit_requirements:\n";
  bool any = false;
  if (req != nullptr) {
    if (req->required_approvals() > 0) {
      w << fmt::format("  required_approvals: {}\n", req->required_approvals());
    }
    if (req->required_human_approvals() > 0) {
      w << fmt::format("  required_human_approvals: {}\n",
                       req->required_human_approvals());
    }
    if (!req->approvers().empty())
      w << fmt::format("  approvers: {}\n", req->approvers());
    if (req->required_checks_size() > 0) {
      w << fmt::format("  {}: {}\n", "required_checks",
                       Join(ToVector(req->required_checks()), ", "));
    }
    if (req->path_lock_ids_size() > 0) {
      w << fmt::format("  {}: {}\n", "path_lock_ids",
                       Join(ToVector(req->path_lock_ids()), ", "));
    }
    if (!req->source_slice_definition_hash().empty()) {
      w << fmt::format("  source_slice_definition_hash: {}\n",
                       req->source_slice_definition_hash());
    }
    if (!req->source_path_lock_set_hash().empty()) {
      w << fmt::format("  source_path_lock_set_hash: {}\n",
                       req->source_path_lock_set_hash());
    }
    // Tests the same fields as the lines above. A field added to the output must be added here
    // too, or a record with only that field would print it and then "none".
    any = req->required_approvals() != 0 ||
          req->required_human_approvals() != 0 || !req->approvers().empty() ||
          req->required_checks_size() > 0 || req->path_lock_ids_size() > 0 ||
          !req->source_slice_definition_hash().empty() ||
          !req->source_path_lock_set_hash().empty();
  }
  if (!any) w << "  none\n";
}

void PrintRestackConflictGuidance(std::ostream& w, const v1::Changeset* cs,
                                  const v1::Patchset* ps) {
  // Without a changeset nothing is printed. Without a patchset the path list is missing but the
  // instruction on how to continue still follows.
  if (cs == nullptr) return;
  w << fmt::format("conflicts: {}\n", ShownChangesetID(*cs));
  if (ps != nullptr) {
    for (const auto& c : ps->conflicts()) {
      if (!Trim(c.path()).empty())
        w << "  " << EscapeControls(c.path()) << "\n";
    }
  }
  w << "Resolve conflicts in the file(s) above, then run vn restack "
       "--continue.\n";
}

// Prints one line per patchset with its number, a current marker, the number of changed paths and,
// where it adds something, the author; then the conversation and the paths. Color affects only the
// number, the marker and the paths.
void PrintPatchsetsColor(std::ostream& w, const v1::Changeset& cs, bool color) {
  w << "patchsets:\n";
  if (cs.patchsets_size() == 0) {
    w << "  none\n";
    return;
  }
  std::optional<v1::ActorAttribution> eff = EffectiveChangesetAttribution(&cs);
  // The changeset's own attribution text is the yardstick each patchset is compared with below.
  // eff must stay in scope for this call, which gets a pointer into it.
  std::string cs_text = model::FormatActorAttribution(
      eff ? &*eff : static_cast<const v1::ActorAttribution*>(nullptr),
      cs.author());
  for (const v1::Patchset& p : cs.patchsets()) {
    std::vector<std::string> paths = PatchsetPaths(&p);
    std::string label = Wrap(color, kYellow, std::to_string(p.number()));
    // Compares ids only, without the fallback of CurrentPatchset: if current_patchset_id names
    // none of the patchsets, no line is marked, although other views then use the last one.
    std::string marker = p.id() == cs.current_patchset_id()
                             ? Wrap(color, kGreen, " current")
                             : "";
    std::string ps_text = model::FormatActorAttribution(
        p.has_attribution() ? &p.attribution() : nullptr, p.author());
    std::string suffix;
    // The author is repeated only when it differs from the changeset's or when the patchset names
    // a daemon or conversation. With no attribution set, p.attribution() is the empty default
    // message, so both ids read as empty.
    if (!ps_text.empty() &&
        (ps_text != cs_text || !p.attribution().daemon_id().empty() ||
         !p.attribution().conversation_id().empty())) {
      suffix = " by " + EscapeControls(ps_text);
    }
    w << fmt::format("  {}{} changed={}{}\n", label, marker, paths.size(),
                     suffix);
    std::string conv = formatConversationSummaryLine(
        p.has_conversation_summary() ? &p.conversation_summary() : nullptr);
    if (!conv.empty()) {
      w << fmt::format("    conversation: {}\n", EscapeControls(conv));
    }
    for (const std::string& path : paths) {
      // Escaping comes before colouring; the other way round, the escape sequences Wrap adds would
      // themselves be escaped.
      w << "    " << Wrap(color, kBlue, EscapeControls(path)) << "\n";
    }
  }
}

// Shows what the current patchset is validated against: its submit requirements, the paths it read
// and wrote, and the recorded state of its base paths. A null changeset and one without patchsets
// print the same single line.
void PrintChangesetExplain(std::ostream& w, const v1::Changeset* cs) {
  w << "validation:\n";
  const v1::Patchset* p = cs != nullptr ? CurrentPatchset(*cs) : nullptr;
  if (p == nullptr) {
    w << "  no current patchset\n";
    return;
  }
  PrintSubmitRequirements(
      w, p->has_submit_requirements() ? &p->submit_requirements() : nullptr);
  // An empty set still prints its heading with "none", whereas path_bases further down is left out
  // altogether when empty.
  auto block = [&](std::string_view name, const auto& entries) {
    w << name << ":\n";
    std::vector<std::string> paths = PathSetEntryPaths(entries);
    if (paths.empty()) w << "  none\n";
    for (const std::string& s : paths) w << "  " << EscapeControls(s) << "\n";
  };
  block("read_set", p->read_set());
  block("write_set", p->write_set());
  if (p->path_bases_size() > 0) {
    w << "path_bases:\n";
    for (const v1::PathBase& b : p->path_bases()) {
      // Shortens the fingerprint to at most 12 characters after the prefix:
      // "sha256:0123456789abcdef" becomes "0123456789ab". A shorter one is printed whole. The view
      // points into b, which outlives its use here.
      std::string_view fp = b.entry_fingerprint();
      if (fp.starts_with("sha256:")) fp.remove_prefix(7);
      w << fmt::format("  {} {} {}\n", EscapeControls(b.path()),
                       b.exists() ? b.entry_kind() : "missing",
                       fp.substr(0, 12));
    }
  }
}

// Prints the full text view, mostly one "key: value" line per filled field, with empty fields left
// out. Free text such as the title, description and names is escaped before it is written. The
// validation block comes last and only with explain.
void PrintChangesetDetails(std::ostream& w, const v1::Changeset& cs,
                           bool explain) {
  w << fmt::format("changeset: {}\n", ShownChangesetID(cs));
  w << fmt::format("status: {}\n", cs.status());
  if (!cs.submit_blocked_reason().empty()) {
    w << fmt::format(
        "submit_blocked_reason: {}\n",
        EscapeControls(DisplaySubmitBlockedReason(cs.submit_blocked_reason())));
  }
  if (!cs.title().empty()) {
    w << fmt::format("title: {}\n", EscapeControls(cs.title()));
  }
  if (!cs.description().empty()) {
    w << fmt::format("description:\n{}\n", IndentLines(cs.description(), "  "));
  }
  std::optional<v1::ActorAttribution> eff = EffectiveChangesetAttribution(&cs);
  std::string author = model::FormatActorAttribution(
      eff ? &*eff : static_cast<const v1::ActorAttribution*>(nullptr),
      cs.author());
  if (!author.empty()) {
    w << fmt::format("author: {}\n", EscapeControls(author));
  }
  if (!cs.original_author().empty()) {
    w << fmt::format("original_author: {}\n",
                     EscapeControls(cs.original_author()));
  }
  if (cs.collaborators_size() > 0) {
    w << fmt::format("collaborators: {}\n",
                     clibase::EscapedList(ToVector(cs.collaborators()), ", "));
  }
  // The empty fallback name means that without a submitted attribution the text has no author to
  // fall back on, unlike the author line above, which falls back to cs.author().
  std::string submitted = model::FormatActorAttribution(
      cs.has_submitted_attribution() ? &cs.submitted_attribution() : nullptr,
      "");
  if (!submitted.empty()) {
    w << fmt::format("submitted_by: {}\n", EscapeControls(submitted));
  }
  std::vector<std::string> approvers;
  for (const v1::ChangesetApproval& a : cs.approvals()) {
    // The name comes from the approval's attribution, with the username and then the subject id as
    // fallback. An approval without any of these is not listed.
    std::string n = model::FormatActorAttribution(
        a.has_attribution() ? &a.attribution() : nullptr,
        clibase::FirstNonEmpty({a.username(), a.subject_id()}));
    if (!n.empty()) approvers.push_back(n);
  }
  if (!approvers.empty()) {
    w << fmt::format("approved_by: {}\n",
                     clibase::EscapedList(approvers, ", "));
  }
  // Unlike the fields around it, this line is printed even when unset, with nothing after the
  // colon.
  w << fmt::format(
      "authoring_slice: {}\n",
      cs.has_authoring_slice()
          ? cs.authoring_slice().account() + ":" + cs.authoring_slice().slice()
          : std::string());
  if (!cs.target_ref().empty())
    w << fmt::format("target_ref: {}\n", cs.target_ref());
  if (!cs.base_commit_id().empty())
    w << fmt::format("base_commit: {}\n", cs.base_commit_id());
  if (cs.current_patchset_number() > 0)
    w << fmt::format("current_patchset: {}\n", cs.current_patchset_number());
  if (!cs.commit_id().empty()) w << fmt::format("commit: {}\n", cs.commit_id());
  if (cs.has_external_pr()) {
    const v1::ExternalPullRequest& pr = cs.external_pr();
    // A pull request without a recorded state is shown as open.
    std::string state = pr.state().empty() ? "open" : pr.state();
    // Prints what is known: number 12 with a URL gives "#12 (open)" followed by the URL, and
    // either part may be missing. With neither number nor URL there is no line, even if a state is
    // set.
    if (pr.number() > 0 && !pr.url().empty()) {
      w << fmt::format("github_pr: #{} ({}) {}\n", pr.number(), state,
                       pr.url());
    } else if (!pr.url().empty()) {
      w << fmt::format("github_pr: ({}) {}\n", state, pr.url());
    } else if (pr.number() > 0) {
      w << fmt::format("github_pr: #{} ({})\n", pr.number(), state);
    }
  }
  // Left out when the only patchset, printed next, would list exactly the same paths.
  if (cs.affected_paths_size() > 0 && !sameAsOnlyPatchsetPaths(cs)) {
    w << "affected_paths:\n";
    for (const std::string& p : cs.affected_paths()) {
      w << "  " << EscapeControls(p) << "\n";
    }
  }
  // Colour is off here, so the details view holds plain text wherever it is written.
  PrintPatchsetsColor(w, cs, false);
  if (explain) PrintChangesetExplain(w, &cs);
}

// The line for a list, indented by two spaces. The title is trimmed first, so one made only of
// spaces also shows as "(untitled)".
void PrintChangesetOneLine(std::ostream& w, const v1::Changeset& cs) {
  std::string title = Trim(cs.title());
  w << fmt::format("  {} {} patchset={} {}\n", ShownChangesetID(cs),
                   cs.status(), cs.current_patchset_number(),
                   title.empty() ? "(untitled)" : EscapeControls(title));
}

// ---- Check runs ----

std::vector<v1::CheckRun> LatestPatchsetCheckRuns(
    const std::vector<v1::CheckRun>& runs, std::string_view patchset_id) {
  // Only forwards; the rule for which run counts as the latest lives in model.
  return model::LatestPatchsetCheckRuns(runs, patchset_id);
}

}  // namespace vn::cmd::changeset
