// The slice records the subcommands share: the slice's structured form and
// text block, the shared-slice record, --include and on/off parsing, and the
// paged listing of an account's slices.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/slice/slice.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::slice {

namespace {

// Sent as page_size on each ListSlices request. ListAllIncluding stops on an empty cursor and not
// on a short page, so a server that returns fewer slices per page is still read to the end.
constexpr int kListPageSize = 100;

// Copies the repeated field, so the records built from it stay valid after the message is gone. An
// empty field gives an empty vector.
std::vector<std::string> Strings(
    const google::protobuf::RepeatedPtrField<std::string>& in) {
  return {in.begin(), in.end()};
}

}  // namespace

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  using O = Output;
  // Built once, on the first call, and then shared by reference. Always keeps a key even at its
  // zero value, as with version 0, while OmitEmpty drops it: a slice that is not archived has no
  // "archived" key. Moving a field from one to the other changes what scripts that read the JSON
  // see.
  static const F table{
      F::Always("id", &O::id),
      F::Always("ref", &O::ref),
      F::Always("account", &O::account),
      F::Always("slice", &O::slice),
      F::Always("version", &O::version),
      F::Always("visibility", &O::visibility),
      F::OmitEmpty("ci_daemon_id", &O::ci_daemon_id),
      F::OmitEmpty("ci_daemon_name", &O::ci_daemon_name),
      F::OmitEmpty("ci_daemon_ids", &O::ci_daemon_ids),
      F::OmitEmpty("ci_daemon_names", &O::ci_daemon_names),
      F::Always("included_paths", &O::included_paths),
      F::Always("required_approvals", &O::required_approvals),
      F::Always("required_human_approvals", &O::required_human_approvals),
      F::OmitEmpty("approvers", &O::approvers),
      F::Always("definition_hash", &O::definition_hash),
      F::OmitEmpty("archived", &O::archived),
      F::OmitEmpty("description", &O::description),
      F::Always("merge_on_submit", &O::merge_on_submit),
      F::OmitEmpty("former_names", &O::former_names),
      F::OmitEmpty("web_url", &O::web_url)};
  return table;
}

// A null slice gives the default record: empty strings, version 0 and null included_paths. The
// getenv reader is used only for the web URL.
Output ToOutput(const v1::Slice* s, const clibase::EnvReader& getenv) {
  Output o;
  if (s == nullptr) return o;
  o.id = s->id();
  // Without a ref, all four fields stay empty. The JSON then still has "ref", "account" and
  // "slice" as empty strings but leaves out "web_url".
  if (s->has_ref()) {
    o.ref = clibase::SliceRefLabel(&s->ref());
    o.account = s->ref().account();
    o.slice = s->ref().slice();
    o.web_url = clibase::WebSliceResourceURL(&s->ref(), getenv);
  }
  // Presence decides here, not content. A definition that lists no paths sets included_paths to an
  // empty list, written as [], while a slice without a definition leaves it null. Dropping this
  // check would make the two cases look alike.
  if (s->has_definition()) {
    const v1::SliceDefinition& d = s->definition();
    o.version = d.version();
    o.visibility = d.visibility();
    o.included_paths = Strings(d.included_paths());
    o.required_approvals = d.required_approvals();
    o.required_human_approvals = d.required_human_approvals();
    o.approvers = d.approvers();
  }
  o.ci_daemon_id = s->ci_daemon_id();
  o.ci_daemon_name = s->ci_daemon_name();
  o.ci_daemon_ids = Strings(s->ci_daemon_ids());
  o.ci_daemon_names = Strings(s->ci_daemon_names());
  o.definition_hash = s->definition_hash();
  o.archived = s->archived();
  o.description = s->description();
  o.merge_on_submit = s->merge_on_submit();
  o.former_names = Strings(s->former_names());
  return o;
}

// Takes the message itself and not an Output, so a change to the record's fields does not reach
// this text. Optional lines are left out when their value is empty; the rest are written for every
// slice.
void WriteText(std::ostream& w, const v1::Slice& s) {
  w << "ref: " << clibase::SliceRefLabel(s.has_ref() ? &s.ref() : nullptr)
    << "\n";
  w << "id: " << s.id() << "\n";
  // Needs no presence check: for an unset definition protobuf returns its default instance, so the
  // block shows version 0, an empty visibility and no paths.
  const v1::SliceDefinition& d = s.definition();
  w << "version: " << d.version() << "\n";
  w << "visibility: " << d.visibility() << "\n";
  if (!s.description().empty()) {
    std::string text;
    // Puts two blanks after each newline, so a later line of the description cannot start in the
    // first column and pass for a field such as "id: ...". "first\nsecond" is written as "first",
    // then "  second".
    for (char c : s.description()) {
      text.push_back(c);
      if (c == '\n') text += "  ";
    }
    w << "description: " << text << "\n";
  }
  if (s.archived())
    w << "archived: yes (read-only; vn slice unarchive restores it)\n";
  if (s.former_names_size() > 0) {
    w << "former_names: " << strings::Join(Strings(s.former_names()), ", ")
      << "\n";
  }
  // A missing runner is stated as "none" and not left out. The name line depends on the id: a name
  // without an id is not shown.
  if (s.ci_daemon_id().empty()) {
    w << "ci_daemon_id: none\n";
  } else {
    w << "ci_daemon_id: " << s.ci_daemon_id() << "\n";
    if (!s.ci_daemon_name().empty())
      w << "ci_daemon: " << s.ci_daemon_name() << "\n";
  }
  // The list appears from two ids on; with one entry, only the single-value lines above are
  // written.
  if (s.ci_daemon_ids_size() > 1) {
    std::vector<std::string> labels;
    for (int i = 0; i < s.ci_daemon_ids_size(); i++) {
      const std::string& id = s.ci_daemon_ids(i);
      // Names pair with ids by position, and the name list may be shorter, so the index is checked
      // before the read. Ids rn_1 and rn_2 with the one name build-1 give "build-1 (rn_1), rn_2".
      // A name equal to its id is not repeated.
      std::string name =
          i < s.ci_daemon_names_size() ? s.ci_daemon_names(i) : std::string();
      labels.push_back(
          !name.empty() && name != id ? fmt::format("{} ({})", name, id) : id);
    }
    w << "ci_daemons: " << strings::Join(labels, ", ") << "\n";
  }
  w << "required_approvals: " << d.required_approvals() << "\n";
  w << "required_human_approvals: " << d.required_human_approvals() << "\n";
  if (!d.approvers().empty()) w << "approvers: " << d.approvers() << "\n";
  w << (s.merge_on_submit() ? "merge_on_submit: on (a stale changeset is "
                              "merged onto the latest base at submit)\n"
                            : "merge_on_submit: off\n");
  w << "definition_hash: " << s.definition_hash() << "\n";
  w << "included_paths:\n";
  for (const auto& p : d.included_paths()) w << "  " << p << "\n";
}

const clibase::FieldTable<SharedOutput>& SharedOutput::JSONFields() {
  using F = clibase::FieldTable<SharedOutput>;
  // The slice is embedded without a key of its own; only the role is given one here.
  static const F table{F::Embed(&SharedOutput::slice),
                       F::Always("role", &SharedOutput::role)};
  return table;
}

Result<std::vector<SharedOutput>> ListShared(const Context& ctx,
                                             v1::SliceServiceClient& client,
                                             const clibase::EnvReader& getenv) {
  auto r = client.ListSharedSlices(ctx, v1::ListSharedSlicesRequest());
  if (!r) {
    // A server that does not know this call counts as one with nothing shared, so the caller gets
    // an empty list and can carry on. Any other error is passed up.
    if (clibase::ChainGRPCStatus(r.error()) == rpc::Code::kUnimplemented)
      return std::vector<SharedOutput>{};
    return Fail(r.error());
  }
  std::vector<SharedOutput> out;
  for (const v1::SharedSlice& s : (*r)->slices()) {
    // An entry that arrives without its slice still gives a record, with default slice fields and
    // the role, so the result has as many entries as the reply.
    out.push_back(
        {ToOutput(s.has_slice() ? &s.slice() : nullptr, getenv), s.role()});
  }
  return out;
}

// The heading is written even for an empty list, so a caller that wants no heading then has to
// test the list first.
void WriteSharedSlicesText(std::ostream& w,
                           const std::vector<SharedOutput>& shared) {
  w << "shared with you:\n";
  for (const SharedOutput& s : shared) {
    w << "  " << s.slice.ref << " (" << s.role << ")\n";
    // Null included_paths are joined like an empty list, which leaves nothing after the label.
    w << "    included paths: "
      << strings::Join(
             s.slice.included_paths.value_or(std::vector<std::string>{}), ", ")
      << "\n";
  }
}

// Follows the cursor from page to page, starting with an empty one. If a page fails, the slices
// already read are dropped and only the error is returned, so a caller never takes a partial list
// for the whole account.
Result<std::vector<v1::Slice>> ListAllIncluding(const Context& ctx,
                                                v1::SliceServiceClient& client,
                                                std::string_view account,
                                                bool include_archived) {
  std::vector<v1::Slice> out;
  std::string cursor;
  while (true) {
    v1::ListSlicesRequest req;
    req.set_account(std::string(account));
    req.set_cursor(cursor);
    req.set_page_size(kListPageSize);
    req.set_include_archived(include_archived);
    auto page = client.ListSlices(ctx, req);
    if (!page) return Fail(page.error());
    for (const v1::Slice& s : (*page)->slices()) out.push_back(s);
    // The only successful way out. A page without slices but with a cursor does not end the loop.
    if ((*page)->next_cursor().empty()) return out;
    cursor = (*page)->next_cursor();
  }
}

// Accepts repeated flags and comma lists alike: "/acme/a, /acme/b" and " /acme/c " give three
// paths in that order. Duplicates are kept, the form of a path is not checked, and no values at
// all give an empty list, not an error.
Result<std::vector<std::string>> ExpandSliceIncludedPaths(
    const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    for (const std::string& piece : strings::Split(v, ',')) {
      std::string p = strings::Trim(piece);
      // One empty piece refuses the whole input, so the trailing comma in "/acme/a," is reported
      // and not skipped.
      if (p.empty()) {
        return Fail(clibase::UserError(
            "invalid_include", "included path is required",
            "Pass each included path as --include /account/path, or separate "
            "multiple paths with commas."));
      }
      out.push_back(std::move(p));
    }
  }
  return out;
}

Result<bool> ParseOnOff(std::string_view text) {
  std::string t = strings::TrimLower(text);
  if (t == "on" || t == "true" || t == "yes" || t == "1") return true;
  if (t == "off" || t == "false" || t == "no" || t == "0") return false;
  // Quotes the text as typed and not the trimmed, lowercased copy, so stray blanks and the user's
  // own case show in the message.
  return Fail("not on or off: " + encoding::Quote(text));
}

// Here included_paths is a plain vector, so unlike Output this record has no null state for it.
// Only approvers can be missing from the JSON.
const clibase::FieldTable<DefinitionVersionOutput>&
DefinitionVersionOutput::JSONFields() {
  using F = clibase::FieldTable<DefinitionVersionOutput>;
  using O = DefinitionVersionOutput;
  static const F table{
      F::Always("slice_id", &O::slice_id),
      F::Always("version", &O::version),
      F::Always("definition_hash", &O::definition_hash),
      F::Always("visibility", &O::visibility),
      F::Always("included_paths", &O::included_paths),
      F::Always("required_approvals", &O::required_approvals),
      F::Always("required_human_approvals", &O::required_human_approvals),
      F::OmitEmpty("approvers", &O::approvers),
      F::Always("created_by", &O::created_by),
      F::Always("created_at", &O::created_at)};
  return table;
}

}  // namespace vn::cmd::slice
