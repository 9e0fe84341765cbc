/*
 * Sends, lists and resolves user feedback, which is stored as labelled issues in a slice. Each run
 * function checks its input first, then opens a session, resolves the slice, calls the issue
 * service and turns its failures into command errors. An issue has no separate place for context
 * or category here: context is written as a trailer at the end of the body and parsed out again on
 * reading, and the category is one of the labels. Writer and reader of each must therefore change
 * together. All replies pass through one conversion to the output record, which feeds both the
 * JSON and the text form.
 */
#include "cli/internal/cmd/feedback/feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <sstream>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/issue.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::feedback {

namespace v1 = ::vornwell::core::v1;
using command::Command;
using encoding::Json;

// Used for both sent and listed feedback. The resolution keys are optional because feedback that
// was just sent has no answer yet.
const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  static const F table{F::Always("id", &Output::ID),
                       F::Always("number", &Output::Number),
                       F::Always("slice", &Output::Slice),
                       F::Always("title", &Output::Title),
                       F::Always("subject_id", &Output::SubjectID),
                       F::OmitEmpty("account", &Output::Account),
                       F::Always("body", &Output::Body),
                       F::Always("category", &Output::Category),
                       F::OmitEmpty("labels", &Output::Labels),
                       F::OmitEmpty("context", &Output::Context),
                       F::Always("status", &Output::Status),
                       F::OmitEmpty("resolution", &Output::Resolution),
                       F::OmitEmpty("resolved_by", &Output::ResolvedBy),
                       F::OmitEmpty("resolved_at", &Output::ResolvedAt),
                       F::Always("created_at", &Output::CreatedAt)};
  return table;
}

// A short form of the full record, without title, body or context. The resolution is optional
// because reopening posts no answer.
const clibase::FieldTable<ResolveOutput>& ResolveOutput::JSONFields() {
  using F = clibase::FieldTable<ResolveOutput>;
  using R = ResolveOutput;
  static const F table{F::Always("id", &R::ID),
                       F::Always("number", &R::Number),
                       F::Always("status", &R::Status),
                       F::OmitEmpty("resolution", &R::Resolution),
                       F::OmitEmpty("resolved_by", &R::ResolvedBy),
                       F::OmitEmpty("resolved_at", &R::ResolvedAt)};
  return table;
}

// The entries sit under a "feedback" key, so the top level of the JSON is an object and not a bare
// array.
const clibase::FieldTable<ListOutput>& ListOutput::JSONFields() {
  using F = clibase::FieldTable<ListOutput>;
  static const F table{F::Always("feedback", &ListOutput::Feedback)};
  return table;
}

namespace {

// The order here is also the order in the error message. "other" has to stay in the list, since
// sending falls back to it and then checks the result against this array.
constexpr std::array<std::string_view, 4> kCategories = {"bug", "idea", "docs",
                                                         "other"};
constexpr std::string_view kDefaultSlice = "vornwell/vornwell";
// Written by formatIssueBody and searched for by splitIssueBody. Issues already filed carry this
// exact text, so after a change their trailers would no longer be recognised and would show up as
// part of the message.
constexpr std::string_view kTrailerMarker = "\n\n---\n_Context: ";
// The four limits named Chars count characters and not bytes, so text outside ASCII gets the same
// allowance.
constexpr size_t kMaxMessageChars = 20000;
constexpr size_t kMaxTitleChars = 120;
constexpr size_t kMaxContextKeyChars = 64;
constexpr size_t kMaxContextValueChars = 1000;
// The built-in entries count too: with os, arch, vn_version and workspace present, 16 places
// remain for new keys given by the user.
constexpr size_t kMaxContextEntries = 20;

// The build's platform under the names the service records.
#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__i386__)
constexpr std::string_view kArch = "386";
#else
constexpr std::string_view kArch = "unknown";
#endif
constexpr std::string_view kOS = "linux";

// Compares exactly, including case, so callers trim and lowercase the text first.
bool IsCategory(std::string_view c) {
  for (std::string_view k : kCategories)
    if (k == c) return true;
  return false;
}

std::string CategoryList() {
  std::string out;
  for (std::string_view k : kCategories) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

Error categoryError() {
  return clibase::UserError("feedback_rejected",
                            "category must be one of " + CategoryList());
}

// The result has at least one element: "" gives one empty line and "a\n" gives "a" and an empty
// line. The views point into s, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The first n characters of s (invalid bytes count as one character each).
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); i++) {
    // The floor of 1 guarantees progress whatever size DecodeRune reports, so the loop cannot
    // stall on bad bytes.
    pos += std::max<size_t>(
        1, static_cast<size_t>(encoding::DecodeRune(s.substr(pos)).size));
  }
  return s.substr(0, pos);
}

// The failure of an issue service call in the command's own terms; failures
// that are not a server status, or carry another code, pass unchanged.
Error feedbackError(const Error& err) {
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  if (st == nullptr) return err;
  switch (st->code) {
    // For these codes the server's own message explains the refusal, so it is passed on to the
    // user as it is.
    case rpc::Code::kInvalidArgument:
    case rpc::Code::kNotFound:
    case rpc::Code::kResourceExhausted:
      return clibase::UserError("feedback_rejected", st->message);
    case rpc::Code::kPermissionDenied:
      return clibase::UserError("feedback_permission_denied", st->message);
    // A server without the issue service and one that cannot be reached now get the same fixed
    // message and hint; the server's text is dropped.
    case rpc::Code::kUnimplemented:
    case rpc::Code::kUnavailable:
      return clibase::UserError(
          "feedback_unavailable", "issues are not available on this server yet",
          "Upgrade the server, or file feedback another way.");
    default:
      return err;
  }
}

// Takes the first text that is not blank: the flag, then the environment variable, then the
// default. A flag holding only spaces counts as not given, so the variable still applies.
Result<v1::SliceRef> resolveFeedbackSlice(clibase::App& app,
                                          clibase::Session& s,
                                          std::string_view flag) {
  std::string text = strings::Trim(flag);
  if (text.empty()) text = strings::Trim(app.Getenv("VORNWELL_FEEDBACK_SLICE"));
  if (text.empty()) text = kDefaultSlice;
  return s.ResolveSliceRef(text, false);
}

// Uses the first line that is not blank, trimmed. The result is empty only when every line is
// blank.
std::string deriveTitle(std::string_view message) {
  for (std::string_view line : SplitLines(message)) {
    std::string_view t = encoding::TrimSpace(line);
    if (t.empty()) continue;
    if (encoding::RuneCount(t) <= kMaxTitleChars) return std::string(t);
    // One character is kept free for the ellipsis: a line of 130 characters becomes its first 119
    // plus the ellipsis, which is exactly the limit of 120.
    return std::string(FirstChars(t, kMaxTitleChars - 1)) + "\u2026";
  }
  return "";
}

// Appends the context as one line of backquoted pairs. The message "Slow" with arch=amd64 and
// os=linux ends in "_Context: `arch=amd64` `os=linux`_" below a "---" line. The map's order makes
// the trailer the same for the same context.
std::string formatIssueBody(std::string_view message,
                            const std::map<std::string, std::string>& context) {
  std::string body(message);
  body += kTrailerMarker;
  bool first = true;
  for (const auto& [k, v] : context) {  // std::map: ascending byte order
    if (!first) body += ' ';
    first = false;
    body += fmt::format("`{}={}`", k, v);
  }
  body += "_";
  return body;
}

// The message without its trailer, plus the pairs read from it. When no trailer is recognised,
// text is the whole body and context is empty.
struct SplitBody {
  std::string text;
  std::map<std::string, std::string> context;
};

SplitBody splitIssueBody(std::string_view body) {
  // Searches from the end because the trailer is appended last. A message that quotes the marker
  // itself keeps that text, as only the last one is cut.
  size_t at = body.rfind(kTrailerMarker);
  if (at == std::string_view::npos) return {std::string(body), {}};
  // Whitespace after the trailer has to go first, or the closing underscore would not be the last
  // character.
  std::string_view rest =
      encoding::TrimSpace(body.substr(at + kTrailerMarker.size()));
  if (rest.ends_with('_')) rest.remove_suffix(1);
  std::map<std::string, std::string> context;
  bool any = false;
  size_t pos = 0;
  // Reads whatever stands between successive pairs of backquotes and ignores the text around them.
  // An opening backquote without a partner ends the scan.
  while (true) {
    size_t open = rest.find('`', pos);
    if (open == std::string_view::npos) break;
    size_t close = rest.find('`', open + 1);
    if (close == std::string_view::npos) break;
    any = true;
    std::string_view item = rest.substr(open + 1, close - open - 1);
    // Splits at the first "=", so "command=vn sync --a=b" gives the key "command" and the value
    // "vn sync --a=b". Items with no "=" or a blank key are skipped, and a repeated key keeps its
    // last value.
    if (size_t eq = item.find('='); eq != std::string_view::npos) {
      std::string key = strings::Trim(item.substr(0, eq));
      if (!key.empty()) context[key] = std::string(item.substr(eq + 1));
    }
    pos = close + 1;
  }
  // A marker with no backquoted item after it is taken as the user's own text, and the body is
  // returned uncut.
  if (!any) return {std::string(body), {}};
  return {std::string(body.substr(0, at)), std::move(context)};
}

// The first label that names a category wins, ignoring case and outer spaces. The labels
// "feedback" and "Bug" give "bug", since "feedback" is not a category; without a match the result
// is "other".
std::string categoryFromLabels(
    const google::protobuf::RepeatedPtrField<std::string>& labels) {
  for (const std::string& l : labels) {
    std::string c = encoding::ToLowerASCII(encoding::TrimSpace(l));
    if (IsCategory(c)) return c;
  }
  return "other";
}

// Reduces the accepted words to the three used in the request: "resolved" becomes "closed", and a
// blank text becomes "all". Case and outer spaces do not matter.
Result<std::string> normalizeListStatus(std::string_view raw) {
  std::string s = encoding::ToLowerASCII(encoding::TrimSpace(raw));
  if (s.empty() || s == "all") return std::string("all");
  if (s == "open") return s;
  if (s == "closed" || s == "resolved") return std::string("closed");
  return Fail(clibase::UserError(
      "feedback_rejected", "status must be open, closed, resolved or all"));
}

// An issue number (above 0, with or without one leading "#") or an issue id;
// nullopt when the text selects nothing.
struct Selector {
  // A number of 0 means the id selects the issue; otherwise the id is empty. Exactly one of the
  // two is set.
  int64_t number = 0;
  std::string id;
};
std::optional<Selector> parseIssueSelector(std::string_view raw) {
  std::string t = strings::Trim(raw);
  if (t.empty()) return std::nullopt;
  // A view into t, so t must not change while digits is in use.
  std::string_view digits = t;
  if (digits.starts_with('#')) digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that is not a digit and accepts a minus sign, hence
  // the checks on the end and on the sign. "#42" and "42" give number 42, while "42abc", "0", "-5"
  // and a number too large for int64_t are treated as ids.
  if (!digits.empty() && ec == std::errc() &&
      end == digits.data() + digits.size() && n > 0 &&
      digits.find_first_not_of("0123456789") == std::string_view::npos) {
    return Selector{n, ""};
  }
  // The id is the whole trimmed text, so a leading "#" stays in it.
  return Selector{0, t};
}

// Converts an issue for display. answer may be null, in which case the resolution text stays empty
// and the closing details come from the issue alone.
Output toOutput(const v1::Issue& issue, const v1::IssueComment* answer) {
  Output o;
  o.ID = issue.id();
  o.Number = issue.number();
  // Without an account the slice name is left empty, which avoids a text such as "/name".
  if (issue.has_slice() && !issue.slice().account().empty())
    o.Slice = issue.slice().account() + "/" + issue.slice().slice();
  o.Title = issue.title();
  o.SubjectID = issue.author_subject_id();
  o.Account = issue.author_username();
  SplitBody split = splitIssueBody(issue.body());
  o.Body = std::move(split.text);
  o.Context = std::move(split.context);
  o.Category = categoryFromLabels(issue.labels());
  o.Labels.assign(issue.labels().begin(), issue.labels().end());
  o.Status = issue.status();
  o.CreatedAt = issue.created_at();
  // A username is preferred to the subject id, which serves only when there is no name.
  o.ResolvedBy = clibase::FirstNonEmpty(
      {issue.closed_by_username(), issue.closed_by_subject_id()});
  o.ResolvedAt = issue.closed_at();
  // The author of the answer goes before whoever closed the issue, and the comment's time fills in
  // only when there is no closing time. These fields can thus be set on an issue that is still
  // open; Status is what tells whether it is closed.
  if (answer != nullptr) {
    o.Resolution = answer->body();
    o.ResolvedBy = clibase::FirstNonEmpty(
        {answer->author_username(), answer->author_subject_id(), o.ResolvedBy});
    if (o.ResolvedAt.empty()) o.ResolvedAt = answer->created_at();
  }
  return o;
}

// Keeps the first 16 characters, which in an ISO 8601 time run from the date to the minutes, and
// turns the "T" into a space. The zone is not converted, so the time must already be in UTC for
// the suffix to hold. Shorter text, including an empty one, comes back unchanged and without the
// suffix.
std::string ShortTime(std::string_view t) {
  if (t.size() < 16) return std::string(t);
  std::string s(t.substr(0, 16));
  if (size_t at = s.find('T'); at != std::string::npos) s[at] = ' ';
  return s + " UTC";
}

// Prints a header line, the indented message, then context and answer if there are any. Each line
// of a longer text is indented separately, so the entry stays readable as one block.
void writeText(std::ostream& w, const Output& o) {
  w << fmt::format("#{}  {}  {}  {}  {}  from {}\n", o.Number, o.ID, o.Status,
                   o.Category, ShortTime(o.CreatedAt),
                   clibase::FirstNonEmpty({o.Account, o.SubjectID}));
  for (std::string_view line : SplitLines(o.Body))
    w << fmt::format("  {}\n", line);
  if (!o.Context.empty()) {
    std::string pairs;
    for (const auto& [k, v] : o.Context) {
      if (!pairs.empty()) pairs += ' ';
      pairs += k + "=" + v;
    }
    w << fmt::format("  context: {}\n", pairs);
  }
  if (!o.Resolution.empty()) {
    // An answer whose author has neither a name nor an id is credited to "the team".
    w << fmt::format("  answer from {}, {}:\n",
                     o.ResolvedBy.empty() ? "the team" : o.ResolvedBy,
                     ShortTime(o.ResolvedAt));
    for (std::string_view line : SplitLines(o.Resolution))
      w << fmt::format("    {}\n", line);
  }
}

// The trailing underscore in stdin_ is needed because stdin is a macro in the C standard library.
struct SendOptions {
  std::string category, title, slice;
  bool stdin_ = false;
  std::vector<std::string> context;
};

struct ListOptions {
  bool mine = false;
  std::string status, category, slice;
  int limit = 50;
};

struct ResolveOptions {
  std::string note, slice;
  bool reopen = false;
};

// Nothing is sent until message, category and context have all passed their checks, so bad input
// is reported without opening a session.
Status runSend(clibase::App& app, const clibase::Options& opts,
               const Context& ctx, const std::vector<std::string>& args,
               const SendOptions& f) {
  std::string joined;
  // Joining the arguments with spaces lets the message be typed without quotes: vn feedback sync
  // is slow.
  for (const std::string& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  std::string message = strings::Trim(joined);
  if (f.stdin_) {
    // Tested before reading, so a call with both sources fails at once and does not wait for
    // input.
    if (!message.empty()) {
      return Fail(clibase::UserError(
          "invalid_args",
          "pass the feedback as an argument or with --stdin, not both"));
    }
    std::istream& in = app.Stdin();
    std::string data((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    // Only bad() signals a read error; reaching the end of the input is the normal way out.
    if (in.bad()) return Fail("read standard input");
    // Runs before any character is counted or put into the request, so later steps on this text
    // can rely on valid UTF-8.
    VN_CHECK_OK(
        clibase::RequireUTF8("the feedback read from standard input", data));
    message = strings::Trim(data);
  }
  if (message.empty()) {
    return Fail(clibase::UserError(
        "message_required", "feedback message required",
        "Run vn feedback \"what went wrong or what would help\", or pipe it in "
        "with --stdin."));
  }
  // A message of exactly 20000 characters still passes.
  if (size_t n = encoding::RuneCount(message); n > kMaxMessageChars) {
    return Fail(clibase::UserError(
        "feedback_rejected", fmt::format("feedback is {} characters; the limit "
                                         "is {}",
                                         n, kMaxMessageChars)));
  }
  std::string category =
      encoding::ToLowerASCII(encoding::TrimSpace(f.category));
  if (category.empty()) category = "other";
  if (!IsCategory(category)) return Fail(categoryError());

  // The built-in entries come first, so a --context entry with the same key replaces them:
  // --context os=other wins over the value set here.
  std::map<std::string, std::string> context = {{"os", std::string(kOS)},
                                                {"arch", std::string(kArch)},
                                                {"vn_version", app.Version()}};
  // A workspace configuration that cannot be read is no error. Feedback can be sent from outside a
  // workspace, just without this entry.
  if (auto cfg = app.ReadWorkspaceConfig(); cfg && !cfg->account.empty())
    context["workspace"] = cfg->account + "/" + cfg->slice;
  for (const std::string& entry : f.context) {
    // An entry without "=" yields an empty key and is rejected below, before eq is used to cut out
    // the value. "=x" and " =x" fail the same way.
    size_t eq = entry.find('=');
    std::string key =
        eq == std::string::npos ? "" : strings::Trim(entry.substr(0, eq));
    if (key.empty()) {
      return Fail(clibase::UserError("invalid_args",
                                     "--context takes key=value, got " + entry,
                                     "Pass --context command=\"vn sync\"."));
    }
    // The value is kept as typed, spaces included; it may be empty or contain further "=" signs.
    std::string value = entry.substr(eq + 1);
    if (encoding::RuneCount(key) > kMaxContextKeyChars) {
      return Fail(clibase::UserError(
          "feedback_rejected",
          fmt::format("context key {} is longer than {} characters",
                      encoding::Quote(key), kMaxContextKeyChars)));
    }
    if (encoding::RuneCount(value) > kMaxContextValueChars) {
      return Fail(clibase::UserError(
          "feedback_rejected",
          fmt::format("context value for {} is longer than {} characters",
                      encoding::Quote(key), kMaxContextValueChars)));
    }
    context[key] = std::move(value);
  }
  // Counted after merging, so a repeated key or one that replaces a built-in entry counts once.
  if (context.size() > kMaxContextEntries) {
    return Fail(clibase::UserError(
        "feedback_rejected",
        fmt::format("context has {} entries; the limit is {}", context.size(),
                    kMaxContextEntries)));
  }
  std::string title = strings::Trim(f.title);
  if (title.empty()) title = deriveTitle(message);
  const std::string body = formatIssueBody(message, context);

  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(slice, resolveFeedbackSlice(app, s, f.slice));
    v1::CreateIssueRequest req;
    *req.mutable_slice() = slice;
    req.set_title(title);
    req.set_body(body);
    // runList asks the server for this label, so an issue without it would not be listed. The
    // category label after it is what categoryFromLabels reads back.
    req.add_labels("feedback");
    req.add_labels(category);
    auto created = s.Issue().CreateIssue(s.Ctx(), req);
    if (!created) return Fail(feedbackError(created.error()));
    // There is no comment on a new issue, hence no answer to pass.
    Output o = toOutput(**created, nullptr);
    // JSON is tested before quiet, so --quiet silences only the thank-you text here.
    if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
    if (opts.quiet) return Ok();
    app.Stdout() << fmt::format("sent feedback #{} ({}, {}). Thank you.\n",
                                o.Number, o.Category, o.ID)
                 << "The Vornwell team reads every piece; vn feedback list "
                    "--mine shows their answer.\n";
    return Ok();
  });
}

// status_given tells whether --status was typed. Without it the default is "open", or "all" with
// --mine, so that users also see their feedback that was answered and closed.
Status runList(clibase::App& app, const clibase::Options& opts,
               const Context& ctx, const ListOptions& f, bool status_given) {
  std::string status = f.mine ? "all" : "open";
  if (status_given) {
    // A blank --status that was typed reaches this call and means "all", not the default above.
    VN_TRY(s, normalizeListStatus(f.status));
    status = std::move(s);
  }
  const std::string category =
      encoding::ToLowerASCII(encoding::TrimSpace(f.category));
  if (!category.empty() && !IsCategory(category)) return Fail(categoryError());

  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(slice, resolveFeedbackSlice(app, s, f.slice));
    v1::ListIssuesRequest req;
    *req.mutable_slice() = slice;
    req.set_status(status);
    req.set_label("feedback");
    // The server applies the limit before the category is compared below, so with --category fewer
    // entries than the limit may be shown.
    req.set_limit(f.limit);
    if (f.mine) req.set_author("@me");
    auto listed = s.Issue().ListIssues(s.Ctx(), req);
    if (!listed) return Fail(feedbackError(listed.error()));
    ListOutput out;
    for (const v1::Issue& issue : (*listed)->issues()) {
      // Declared outside the block that fills it because answer points into this response and is
      // still read by toOutput.
      std::unique_ptr<v1::ListIssueCommentsResponse> comments;
      // Costs one more call for each issue that has comments; issues without any skip it.
      if (issue.comment_count() > 0) {
        v1::ListIssueCommentsRequest creq;
        creq.set_issue_id(issue.id());
        *creq.mutable_slice() = issue.slice();
        creq.set_number(issue.number());
        // A failure here is not reported: the issue is still listed, only without its answer, so
        // one failed lookup does not lose the whole list.
        if (auto c = s.Issue().ListIssueComments(s.Ctx(), creq); c)
          comments = std::move(*c);
      }
      // The last comment in the response is shown as the answer.
      const v1::IssueComment* answer =
          comments && comments->comments_size() > 0
              ? &comments->comments(comments->comments_size() - 1)
              : nullptr;
      Output o = toOutput(issue, answer);
      // Compares the category derived from the labels, so --category other also finds issues that
      // carry no category label.
      if (category.empty() || o.Category == category)
        out.Feedback.push_back(std::move(o));
    }
    return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
      if (out.Feedback.empty()) {
        app.Stdout() << "no feedback\n";
        return Ok();
      }
      for (size_t i = 0; i < out.Feedback.size(); i++) {
        // The blank line goes between entries, not after the last one.
        if (i > 0) app.Stdout() << "\n";
        writeText(app.Stdout(), out.Feedback[i]);
      }
      return Ok();
    });
  });
}

// Needs exactly one of a note or --reopen; both or neither fail before a session is opened. A note
// of only spaces counts as missing.
Status runResolve(clibase::App& app, const clibase::Options& opts,
                  const Context& ctx, std::string_view arg,
                  const ResolveOptions& f) {
  const std::string note = strings::Trim(f.note);
  if (f.reopen && !note.empty()) {
    return Fail(
        clibase::UserError("invalid_args", "use --note or --reopen, not both"));
  }
  if (!f.reopen && note.empty()) {
    return Fail(clibase::UserError(
        "note_required", "resolving feedback needs --note",
        "Say what changed and where (for example \"progress lines ship in "
        "v0.4.4\"), or why nothing will."));
  }
  std::optional<Selector> sel = parseIssueSelector(arg);
  if (!sel) {
    return Fail(clibase::UserError(
        "invalid_args", "invalid feedback selector: " + std::string(arg),
        "Pass an issue number (#42 or 42) or issue ID."));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(slice, resolveFeedbackSlice(app, s, f.slice));
    std::unique_ptr<v1::IssueComment> posted;
    // The answer is posted before the status changes. If posting fails, the function returns and
    // the issue keeps its status, so it is not closed without the explanation.
    if (!f.reopen) {
      v1::CreateIssueCommentRequest creq;
      creq.set_issue_id(sel->id);
      creq.set_number(sel->number);
      *creq.mutable_slice() = slice;
      creq.set_body(note);
      auto c = s.Issue().CreateIssueComment(s.Ctx(), creq);
      if (!c) return Fail(feedbackError(c.error()));
      posted = std::move(*c);
    }
    v1::UpdateIssueRequest ureq;
    // Id and number are both filled from the selector, where one of them is empty or 0.
    ureq.set_id(sel->id);
    ureq.set_number(sel->number);
    *ureq.mutable_slice() = slice;
    ureq.set_status(f.reopen ? "open" : "closed");
    auto updated = s.Issue().UpdateIssue(s.Ctx(), ureq);
    if (!updated) return Fail(feedbackError(updated.error()));
    // posted is null when reopening, so the output then has no resolution text.
    Output o = toOutput(**updated, posted.get());
    if (opts.JSONOutput()) {
      return clibase::WriteJSONOutput(
          app, opts,
          ResolveOutput{o.ID, o.Number, o.Status, o.Resolution, o.ResolvedBy,
                        o.ResolvedAt});
    }
    if (opts.quiet) return Ok();
    if (f.reopen) {
      app.Stdout() << fmt::format("reopened #{} ({})\n", o.Number, o.ID);
    } else {
      app.Stdout() << fmt::format(
          "resolved #{} ({}); {} sees the answer in vn feedback list --mine\n",
          o.Number, o.ID, clibase::FirstNonEmpty({o.Account, o.SubjectID}));
    }
    return Ok();
  });
}

constexpr std::string_view kLong =
    "Feedback about Vornwell itself (the vn client, the web app, the docs) is "
    "filed as an issue on vornwell/vornwell. vn adds its version, your "
    "operating system and the current workspace's slice to the issue, so the "
    "team can reproduce what you saw. Track the answers with vn feedback list "
    "--mine.";

constexpr std::string_view kExample =
    "  vn feedback \"vn sync should show progress on large slices\" --category "
    "idea\n"
    "  vn feedback --stdin --category bug < crash-notes.txt";

// The keys of Output without resolution, resolved_by and resolved_at, which do not apply to
// feedback just sent. The names must match those in Output::JSONFields.
const std::vector<std::string> kSendFields = {
    "id",   "number",   "slice",  "title",   "subject_id", "account",
    "body", "category", "labels", "context", "status",     "created_at"};

// The flags write through pointers into f, so the caller must keep it alive for as long as the
// command.
void AddSendFlags(Command& cmd, SendOptions* f) {
  command::FlagSet& fl = cmd.Flags();
  fl.String(&f->category, "category", "",
            "bug, idea, docs or other (the default)");
  fl.String(&f->title, "title", "",
            "optional issue title (defaults to the first line of the message)");
  fl.String(&f->slice, "slice", "",
            "target slice for feedback issues (default: vornwell/vornwell)");
  fl.Bool(&f->stdin_, "stdin", false, "read the feedback from stdin");
  fl.StringArray(&f->context, "context", {},
                 "extra context as key=value, such as command=\"vn sync\"; "
                 "repeatable");
}

}  // namespace

// Builds the parent command and its three subcommands. Every option struct is shared with a Run
// closure, which keeps it alive after this function returns and while the flag sets still point
// into it.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  // One struct serves both the parent and "send", so vn feedback and vn feedback send fill the
  // same options and run the same code.
  auto send_opts = std::make_shared<SendOptions>();
  auto run_send = [b, send_opts](Command& c,
                                 const std::vector<std::string>& args) {
    return runSend(b.app(), b.options(), c.Context(), args, *send_opts);
  };

  auto cmd = b.New("feedback [message]",
                   "Tell the Vornwell team what went wrong or what would help");
  cmd->Long = kLong;
  cmd->Example = kExample;
  // Free arguments let the parent itself take the message.
  cmd->Args = command::ArbitraryArgs;
  AddSendFlags(*cmd, send_opts.get());
  clibase::WithSchemaOutputFields(&cmd->Annotations, kSendFields);
  cmd->Run = run_send;

  auto send = b.New("send [message]",
                    "Send feedback (the same as vn feedback [message])");
  send->Args = command::ArbitraryArgs;
  AddSendFlags(*send, send_opts.get());
  clibase::WithSchemaOutputFields(&send->Annotations, kSendFields);
  send->Run = run_send;

  auto list_opts = std::make_shared<ListOptions>();
  auto list = b.New(
      "list", "List feedback issues on vornwell/vornwell (yours with --mine)");
  clibase::SetArgs(*list,
                   clibase::NoArgs("vn feedback list [--mine] [--status "
                                   "open|closed|resolved|all] [--category "
                                   "bug|idea|docs|other] [--limit N] [--slice "
                                   "account/slice]"));
  {
    command::FlagSet& fl = list->Flags();
    fl.Bool(&list_opts->mine, "mine", false,
            "only your own feedback, with any answers");
    fl.String(&list_opts->status, "status", "",
              "open, closed (or resolved), or all (default: open, or all with "
              "--mine)");
    fl.String(&list_opts->category, "category", "",
              "filter by category: bug, idea, docs or other");
    fl.String(&list_opts->slice, "slice", "",
              "target slice for feedback issues (default: vornwell/vornwell)");
    fl.Int(&list_opts->limit, "limit", 50, "at most this many (up to 200)");
  }
  clibase::WithSchemaOutput<ListOutput>(&list->Annotations);
  list->Run = [b, list_opts](Command& c, const std::vector<std::string>&) {
    // Changed is read at run time, once the flags are parsed; the value alone could not tell an
    // empty --status from a missing one.
    return runList(b.app(), b.options(), c.Context(), *list_opts,
                   c.Flags().Changed("status"));
  };

  auto resolve_opts = std::make_shared<ResolveOptions>();
  auto resolve = b.New("resolve <number-or-id> --note <answer>",
                       "Answer a feedback issue and close it (or --reopen)");
  clibase::SetArgs(
      *resolve,
      clibase::ExactArgs(
          1, "vn feedback resolve <number-or-id> --note <answer> | --reopen"));
  {
    command::FlagSet& fl = resolve->Flags();
    fl.String(&resolve_opts->note, "note", "",
              "the answer posted as an issue comment before closing");
    fl.String(&resolve_opts->slice, "slice", "",
              "target slice for feedback issues (default: vornwell/vornwell)");
    fl.Bool(&resolve_opts->reopen, "reopen", false,
            "reopen the feedback issue instead");
  }
  clibase::WithSchemaOutput<ResolveOutput>(&resolve->Annotations);
  resolve->Run = [b, resolve_opts](Command& c,
                                   const std::vector<std::string>& args) {
    // args[0] exists because ExactArgs above admits only calls with one argument.
    return runResolve(b.app(), b.options(), c.Context(), args[0],
                      *resolve_opts);
  };

  // The subcommands are moved into the parent, so their local pointers must not be used from here
  // on; all setup has to come before.
  cmd->AddCommand(std::move(send));
  cmd->AddCommand(std::move(list));
  cmd->AddCommand(std::move(resolve));
  return cmd;
}

}  // namespace vn::cmd::feedback
