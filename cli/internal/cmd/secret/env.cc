// `vn secret env`: an env-file template's vornwell-secret: placeholders filled
// with secret values, written into a private file or a standard output that
// is no terminal.
#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/secret/internal.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/secret.vnrpc.h"

namespace vn::cmd::secret {

namespace {

// Turns an env template into a file or stream with real secret values. RunEnv drives it: it parses
// the template, checks the destination, works out the folder, asks the service for the named
// values in one request, renders the lines and writes them. The order matters, because a bad
// template or an unsuitable destination must stop the command before any secret is revealed.
// Output is produced only once every named secret has been found, so a partly filled file is not
// left behind.
constexpr std::string_view kPlaceholder = "vornwell-secret:";

// Splits an assignment into prefix, variable and raw value. For "  export
// TOKEN=vornwell-secret:CI_TOKEN" the groups are "  export ", "TOKEN" and
// "vornwell-secret:CI_TOKEN". Comment lines and blank lines do not match. The pattern is compiled
// once, on first use.
const RE2& LinePattern() {
  static const RE2 re(R"(^(\s*(?:export\s+)?)([A-Za-z_][A-Za-z0-9_]*)=(.*)$)");
  return re;
}

// Characters that can stand unquoted in an env file. The hyphen comes last in the class so that it
// is literal, and the star lets an empty value through; a space, $, # or quote forces quoting.
const RE2& SafeValuePattern() {
  static const RE2 re(R"(^[A-Za-z0-9_./:@+,=-]*$)");
  return re;
}

// Relative paths are resolved against the app's working directory, not looked up from the process.
std::string Absolute(clibase::App& app, std::string_view path) {
  std::string p(path);
  if (p.starts_with("/")) return p;
  return platform::Join(app.Cwd(), p);
}

// The folder whose secrets fill a template: --path, else the template's
// folder within its workspace.
Result<std::string> SecretEnvFolder(std::string_view tmpl, std::string_view abs,
                                    std::string_view path_flag) {
  // A blank --path counts as absent; any other value wins over the template's location, which then
  // need not be in a workspace.
  if (!strings::Trim(path_flag).empty()) return SecretPathFlag(path_flag);
  const std::string dir = platform::Dir(std::string(abs));
  const std::string hint = "Pass --path /<account>/<folder>, or --slice.";
  auto root = workspace::FindRoot(dir);
  if (!root) {
    return Fail(clibase::UserError(
        "path_required",
        fmt::format("cannot tell which folder {} belongs to: it is not in a "
                    "vornwell workspace",
                    tmpl),
        hint));
  }
  std::string rel;
  // The slash after the root keeps a sibling such as /w2 from passing as inside /w. With root /w
  // and a template in /w/acme/web, rel is "acme/web" and the folder becomes /acme/web.
  if (dir.size() > root->size() && dir.starts_with(*root + "/"))
    rel = dir.substr(root->size() + 1);
  // A template directly in the workspace root names no account, so rel is empty and the user has
  // to choose a folder.
  if (rel.empty() || rel == "." || rel.starts_with("..")) {
    return Fail(clibase::UserError(
        "path_required",
        fmt::format("cannot tell which folder {} belongs to", tmpl), hint));
  }
  return SecretPathFlag("/" + rel);
}

// A file in a workspace that its ignore rules do not skip would be uploaded by
// the next `vn create`, values and all: it is refused.
Status CheckNotUploaded(clibase::App& app, const std::string& abs,
                        std::string_view shown) {
  auto root = workspace::FindRoot(platform::Dir(abs));
  // Outside a workspace there is nothing that vn create would pick up.
  if (!root) return Ok();
  const std::string rel = abs.substr(root->size() + 1);
  // Paths in the workspace's own .vn directory pass without a look at the ignore rules.
  if (rel.starts_with(".vn/")) return Ok();
  workspace::Config cfg;
  // A slice.json that cannot be read ends the command, since the ignore decision depends on this
  // configuration.
  VN_CHECK_OK(workspace::ReadJSONFile(
      platform::Join(platform::Join(*root, ".vn"), "slice.json"), &cfg));
  workspace::BaseSnapshot snap;
  // An unreadable snapshot is tolerated, unlike the configuration above, and leaves snap empty.
  if (auto read = app.Workspace().WithDir(*root)->ReadBaseSnapshot())
    snap = std::move(*read);
  // The rules receive a pointer to snap.files, so snap has to be declared first and outlive them.
  workspace::Ignore ignore(*root, {&snap.files}, cfg);
  if (ignore.Skip(rel, false)) return Ok();
  return Fail(clibase::UserError(
      "output_not_ignored",
      fmt::format("{} lies in the workspace at {} and is not ignored, so vn "
                  "create would upload the secret values",
                  shown, *root),
      fmt::format("Ignore it first (echo '/{}' >> {}/.gitignore), or write "
                  "the file outside the workspace.",
                  rel, *root)));
}

}  // namespace

// Keeps every line in order, so that rendering can reproduce the template, and gathers the secret
// names in a set, which gives the sorted, duplicate-free list. One bad name fails the whole parse.
Result<EnvTemplate> ParseEnvTemplate(std::string_view content) {
  EnvTemplate out;
  std::set<std::string> names;
  int number = 0;
  for (const std::string& line : strings::Split(content, '\n')) {
    // Counted before any early continue, so error messages give line numbers starting at 1.
    ++number;
    EnvTemplateLine l{line, "", "", ""};
    std::string prefix, key, value;
    if (!RE2::FullMatch(line, LinePattern(), &prefix, &key, &value)) {
      out.lines.push_back(std::move(l));
      continue;
    }
    std::string v = strings::Trim(value);
    // Strips one pair of matching quotes, as in KEY="vornwell-secret:DB_PASS"; rendering adds its
    // own where needed. The length test stops a lone quote character from counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
        v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    // The placeholder must begin the value. One in the middle, as in URL=x-vornwell-secret:A, is
    // ordinary text and is copied unchanged.
    if (!v.starts_with(kPlaceholder)) {
      out.lines.push_back(std::move(l));
      continue;
    }
    std::string name = v.substr(kPlaceholder.size());
    if (!CheckSecretName(name)) {
      return Fail(clibase::UserError(
          "invalid_template",
          fmt::format("line {}: {} is not a secret name", number,
                      encoding::Quote(name)),
          "Write placeholders as NAME=vornwell-secret:SECRET_NAME, with "
          "SECRET_NAME like CI_TOKEN."));
    }
    l.prefix = std::move(prefix);
    l.key = std::move(key);
    // Copied here because the next statement moves name into the set. A non-empty secret is also
    // what marks the line for RenderEnvTemplate.
    l.secret = name;
    names.insert(std::move(name));
    out.lines.push_back(std::move(l));
  }
  out.names.assign(names.begin(), names.end());
  return out;
}

// Inside single quotes a shell expands nothing, so only the quote itself needs care: it closes the
// string, adds an escaped quote and reopens it. The value it's becomes 'it'\''s'.
std::string ShellQuoteEnvValue(std::string_view value) {
  if (RE2::FullMatch(value, SafeValuePattern())) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// Lines without a secret are emitted exactly as read. A name absent from values renders as empty,
// which RunEnv prevents by failing on missing secrets first.
std::string RenderEnvTemplate(
    const std::vector<EnvTemplateLine>& lines,
    const std::map<std::string, std::string>& values) {
  std::vector<std::string> out;
  for (const EnvTemplateLine& l : lines) {
    if (l.secret.empty()) {
      out.push_back(l.text);
      continue;
    }
    auto it = values.find(l.secret);
    out.push_back(l.prefix + l.key + "=" +
                  ShellQuoteEnvValue(it == values.end() ? "" : it->second));
  }
  return strings::Join(out, "\n");
}

// Without replace the target itself is created and filled; with replace a temporary file is filled
// and then renamed over it. Either way a failure removes the file this call created.
Status WritePrivateFile(const std::string& path, std::string_view data,
                        bool replace) {
  const std::string dir = platform::Dir(path);
  if (!replace) {
    // Created exclusively: a file (or link) that appeared meanwhile is never
    // written through or replaced.
    VN_TRY(f, platform::Open(path, platform::OpenIntent::kCreateNew, 0600));
    // The mode given at creation is subject to the umask, so it is set again explicitly before any
    // data goes in.
    Status s = f.Chmod(0600);
    if (s) s = f.WriteAll(data);
    if (s) s = f.Sync();
    // The file is closed even after a failed write, and the close error counts only if nothing
    // failed earlier.
    if (Status c = f.Close(); s && !c) s = c;
    if (!s) (void)platform::Remove(path);
    return s;
  }
  std::string tmp;
  // The temporary file sits in the target's directory, so the rename stays on one file system and
  // readers see either the old content or the new.
  VN_TRY(f, platform::CreateTemp(dir, "." + platform::Base(path) + ".", "",
                                 0600, &tmp));
  Status s = f.Chmod(0600);
  if (s) s = f.WriteAll(data);
  if (s) s = f.Sync();
  if (Status c = f.Close(); s && !c) s = c;
  // Renaming comes after sync and close, so an incomplete file never takes the target's place; on
  // failure the old file is still there.
  if (s) s = platform::Rename(tmp, path);
  if (!s) (void)platform::Remove(tmp);
  return s;
}

Status RunEnv(clibase::App& app, const Context& ctx, std::string_view tmpl,
              const clibase::Options& opts, const EnvFlags& f) {
  const std::string tmpl_abs = Absolute(app, tmpl);
  auto content = platform::ReadFile(tmpl_abs);
  if (!content) {
    return Fail(
        clibase::UserError("template_unreadable", content.error().Text()));
  }
  VN_TRY(parsed, ParseEnvTemplate(*content));
  // A template without placeholders is more likely the wrong file than a wish to copy it, so
  // nothing is written.
  if (parsed.names.empty()) {
    return Fail(clibase::UserError(
        "invalid_template",
        std::string(tmpl) + " has no vornwell-secret: placeholders",
        "Write a secret's place as NAME=vornwell-secret:SECRET_NAME."));
  }
  const bool to_stdout = f.output.empty() || f.output == "-";
  const std::string out_abs = to_stdout ? "" : Absolute(app, f.output);
  // Checked before the session opens, so no values are fetched for output that would be refused.
  if (to_stdout && clibase::IsTerminal(app.Stdout())) {
    return Fail(clibase::UserError(
        "refusing_terminal", "refusing to print secret values to a terminal",
        "Write them to a file with -o .env.prod, or redirect stdout."));
  }
  if (!to_stdout) {
    // Lstat does not follow links, so a dangling link also counts as existing. This is the early,
    // friendly check; the exclusive creation in WritePrivateFile covers a file that appears later.
    if (!f.force && platform::Lstat(out_abs)) {
      return Fail(clibase::UserError("output_exists",
                                     f.output + " already exists",
                                     "Pass --force to replace it."));
    }
    VN_CHECK_OK(CheckNotUploaded(app, out_abs, f.output));
  }
  std::string folder;
  // With --slice no folder is needed, so the template may then lie outside a workspace.
  if (f.slice.empty()) {
    VN_TRY(got, SecretEnvFolder(tmpl, tmpl_abs, f.path));
    folder = std::move(got);
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> missing;
  std::string place, hint;
  // Both branches fill values, missing, place and hint, which the code after the session uses
  // without knowing which branch ran.
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    if (!f.slice.empty()) {
      VN_TRY(ref, s.ResolveSliceRef(f.slice, true));
      v1::RevealSliceSecretsRequest req;
      *req.mutable_slice() = ref;
      for (const auto& n : parsed.names) req.add_names(n);
      auto got = s.Secret().RevealSliceSecrets(s.Ctx(), req);
      if (!got) return Fail(SecretError(got.error()));
      for (const auto& [k, v] : (*got)->values()) values[k] = v;
      missing.assign((*got)->missing().begin(), (*got)->missing().end());
      place = ref.account() + "/" + ref.slice();
      hint = "Create it with vn secret create NAME --slice " + ref.slice() +
             " < value, or fix the template.";
      return Ok();
    }
    v1::RevealSecretsRequest req;
    req.set_path(folder);
    for (const auto& n : parsed.names) req.add_names(n);
    auto got = s.Secret().RevealSecrets(s.Ctx(), req);
    if (!got) return Fail(SecretError(got.error()));
    for (const auto& [k, v] : (*got)->values()) values[k] = v;
    missing.assign((*got)->missing().begin(), (*got)->missing().end());
    place = folder;
    hint = "Create it with vn secret create NAME --path " + folder +
           " < value, or fix the template.";
    return Ok();
  }));
  // One missing name stops the whole command, and the message lists them all together.
  if (!missing.empty()) {
    return Fail(clibase::UserError(
        "secret_missing",
        "no secret at " + place + " is named " + strings::Join(missing, ", "),
        hint));
  }
  const std::string text = RenderEnvTemplate(parsed.lines, values);
  if (to_stdout) {
    // Flushing here brings a write error, such as a full disk, into the stream state before it is
    // tested.
    app.Stdout() << text << std::flush;
    if (!app.Stdout()) return Fail("write the filled template to stdout");
    return Ok();
  }
  VN_CHECK_OK(WritePrivateFile(out_abs, text, f.force));
  if (!opts.quiet) {
    // Goes to standard error and counts distinct secrets, so two lines that use the same secret
    // count as one.
    app.Stderr() << fmt::format("wrote {} (mode 600) with {} secret(s) at {}\n",
                                f.output, parsed.names.size(), place);
  }
  return Ok();
}

}  // namespace vn::cmd::secret
