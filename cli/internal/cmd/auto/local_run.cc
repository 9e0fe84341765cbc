// `vn auto run --local`: a worker automation's script run on this machine with
// node under the harness that stands in for the service's dispatcher, from
// the checkout's files, with the sanitized environment runner jobs get.
// Nothing is sent to the server.
#include <fmt/format.h>

#include <filesystem>

#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/runnerd/protocol.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "core/yaml/yaml.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::cmd::autocmd {

namespace {

namespace fs = std::filesystem;

// The parts of an automation's YAML entry that a local run needs. DecodeFile leaves a list empty
// when its key is absent or null, and leaves worker empty when the entry has no scalar
// action.worker, which RunLocalAutomation reports as not_a_worker.
struct LocalAutomation {
  std::vector<std::string> secrets, reveal, network;
  std::string worker;
};

// Passed to the harness as wholeUrlMessage in the config built by RunLocalAutomation, so the text
// is kept here and not in the script.
constexpr std::string_view kWholeUrlMessage =
    "a secret cannot be the whole URL of a fetch: secrets are opened only "
    "where they cannot change the request's origin. Write the scheme and host "
    "in the script and put the secret in the path, query or a header, such as "
    "fetch(`https://hooks.example.com/hook?${vn.secret(\"HOOK_QUERY\")}`).";

// Looks a key up in a YAML mapping, whose children alternate key, value, key, value. A null or
// non-mapping argument gives nullptr, so lookups can be nested without checking each level, as
// DecodeFile does for action.worker. If a key occurs twice, the first one wins.
const yaml::Node* Field(const yaml::Node* map, std::string_view key) {
  if (map == nullptr || map->kind != yaml::Kind::kMapping) return nullptr;
  // The i + 1 bound keeps the value access in range even if the child count is odd.
  for (size_t i = 0; i + 1 < map->children.size(); i += 2) {
    const yaml::Node* k = map->children[i];
    if (k != nullptr && k->kind == yaml::Kind::kScalar && k->value == key)
      return map->children[i + 1];
  }
  return nullptr;
}

// Reads an optional list of scalars. An absent or null node is an empty list, not an error; a
// single scalar is refused, so "secrets: TOKEN" fails while "secrets: [TOKEN]" works. The key
// serves the error text alone.
Result<std::vector<std::string>> StringList(const yaml::Node* n,
                                            std::string_view key) {
  std::vector<std::string> out;
  if (n == nullptr || n->IsNull()) return out;
  if (n->kind != yaml::Kind::kSequence)
    return Fail(fmt::format("{} must be a list", key));
  for (const yaml::Node* c : n->children) {
    if (c == nullptr || c->kind != yaml::Kind::kScalar)
      return Fail(fmt::format("{} must be a list of texts", key));
    out.push_back(c->value);
  }
  return out;
}

// The named automation of the file, nullopt when it has none of that name.
Result<std::optional<LocalAutomation>> DecodeFile(std::string_view text,
                                                  std::string_view name) {
  // The node pointers below point into doc, so what is kept must be copied into out before this
  // function returns.
  VN_TRY(doc, yaml::Parse(text));
  const yaml::Node* root = yaml::Content(doc.get());
  const yaml::Node* autos = Field(root, "automations");
  const yaml::Node* a = Field(autos, name);
  // A missing automations mapping and a missing name look the same here. Neither is an error,
  // which lets FindLocalAutomation go on searching in parent directories.
  if (a == nullptr) return std::optional<LocalAutomation>();
  LocalAutomation out;
  VN_TRY(s, StringList(Field(a, "secrets"), "secrets"));
  VN_TRY(r, StringList(Field(a, "reveal"), "reveal"));
  VN_TRY(n, StringList(Field(a, "network"), "network"));
  out.secrets = std::move(s);
  out.reveal = std::move(r);
  out.network = std::move(n);
  if (const yaml::Node* w = Field(Field(a, "action"), "worker");
      w != nullptr && w->kind == yaml::Kind::kScalar)
    out.worker = w->value;
  return std::optional<LocalAutomation>(std::move(out));
}

// Where the automation was found: folder_dir is the directory holding .vornwell, root is that path
// with the account and folder suffix cut off, and name is the last segment of the id.
struct Found {
  std::string folder_dir, root, name;
  LocalAutomation automation;
};

std::string StripSlashes(std::string_view s) {
  while (s.starts_with("/")) s.remove_prefix(1);
  while (s.ends_with("/")) s.remove_suffix(1);
  return std::string(s);
}

// Walks up from cwd to the first directory whose path ends in /account/folder and whose
// .vornwell/automations.yaml defines the name. With account acme, id web/lint and cwd
// /ws/acme/web/src, the suffix is /acme/web: the first directory does not match, its parent
// /ws/acme/web does, and root becomes /ws.
Result<Found> FindLocalAutomation(const std::string& cwd,
                                  std::string_view account,
                                  std::string_view id_arg) {
  std::string id = StripSlashes(strings::Trim(id_arg));
  size_t slash = id.rfind('/');
  std::string name = slash == std::string::npos ? id : id.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : id.substr(0, slash);
  // The leading slash makes the match start at a path segment, so account acme does not match a
  // directory called notacme.
  std::string suffix = "/" + std::string(account);
  if (!folder.empty()) suffix += "/" + folder;
  fs::path dir = fs::path(cwd).lexically_normal();
  while (true) {
    std::string d = dir.string();
    // A cwd given with a trailing slash keeps it through lexically_normal, and the suffix test
    // would then miss. The size check leaves the root path "/" alone.
    if (d.size() > 1 && d.ends_with("/")) d.pop_back();
    if (d.ends_with(suffix)) {
      const std::string file = d + "/.vornwell/automations.yaml";
      auto text = platform::ReadFile(file);
      if (text) {
        auto decoded = DecodeFile(*text, name);
        // A file that fails to decode ends the search with an error naming the file. Going on
        // upward would hide the mistake behind automation_not_found.
        if (!decoded)
          return Fail(clibase::UserError("invalid_automations",
                                         file + ": " + decoded.error().Text()));
        if (*decoded)
          return Found{d, d.substr(0, d.size() - suffix.size()), name,
                       std::move(**decoded)};
      } else if (!platform::IsNotExist(text.error())) {
        return std::unexpected(text.error());
      }
    }
    // Stops at the filesystem root, whose parent_path is itself, and at a relative path that has
    // no parent left.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return Fail(clibase::UserError(
      "automation_not_found",
      fmt::format("no .vornwell/automations.yaml defining {} at /{}/{} in or "
                  "above {}",
                  name, account, folder, cwd),
      "Run vn automation run --local from inside the workspace that has the "
      "automation's folder."));
}

// Splits each KEY=value at its first equals sign, so "a=b=c" gives key a and value "b=c". The key
// is trimmed and the value kept exactly as typed; "a=" is an empty value, while "=x" and "x" go to
// bad, which builds the error. A repeated key keeps its last value.
Result<std::map<std::string, std::string>> SplitPairs(
    const std::vector<std::string>& raw,
    const std::function<Error(const std::string&)>& bad) {
  std::map<std::string, std::string> out;
  for (const auto& v : raw) {
    size_t eq = v.find('=');
    std::string key =
        eq == std::string::npos ? "" : strings::Trim(v.substr(0, eq));
    if (key.empty()) return std::unexpected(bad(v));
    out[key] = v.substr(eq + 1);
  }
  return out;
}

// Gives the harness null in place of an empty list, so a key left out of the YAML and one set to
// an empty list arrive alike.
Json NullableList(const std::vector<std::string>& v) {
  return v.empty() ? Json(nullptr) : NonNullStrings(v);
}

}  // namespace

// Checks the arguments, files and node first, then makes a temporary directory, writes the harness
// there and runs it with the whole configuration on stdin. Failures in the first stage therefore
// leave nothing on disk to remove.
Status RunLocalAutomation(clibase::App& app, const Context& ctx,
                          std::string_view account_flag, std::string_view id,
                          const clibase::Options& opts,
                          const std::vector<std::string>& input_values,
                          const std::vector<std::string>& secret_values,
                          const std::vector<std::string>& callback_files) {
  std::string account(account_flag);
  // An account given by flag wins; the workspace config is read when the flag is blank. An
  // unreadable config counts as no account and ends in account_required.
  if (strings::Trim(account).empty()) {
    auto ws = app.ReadWorkspaceConfig();
    account = ws ? ws->account : "";
    if (strings::Trim(account).empty())
      return Fail(clibase::UserError(
          "account_required", "pass --account, or run inside a workspace"));
  }
  VN_TRY(inputs, SplitPairs(input_values, [](const std::string& v) {
           return clibase::UserError("invalid_argument",
                                     "--input " + v + " is not key=value");
         }));
  // Unlike the --input error above, this one does not repeat the argument, because it may hold a
  // secret value that would then be printed.
  VN_TRY(secrets, SplitPairs(secret_values, [](const std::string&) {
           return clibase::UserError("invalid_argument",
                                     "--secret takes NAME=value");
         }));
  VN_TRY(found, FindLocalAutomation(app.Cwd(), account, id));
  const LocalAutomation& a = found.automation;
  if (a.worker.empty())
    return Fail(clibase::UserError(
        "not_a_worker",
        "automation " + std::string(id) +
            " has no worker action; --local runs worker scripts only"));
  const fs::path vornwell = fs::path(found.folder_dir) / ".vornwell";
  // Normalizing first folds inner dot segments, so the check below judges the final path:
  // "a/../b.js" becomes b.js and passes, while "../b.js" is refused. An absolute worker replaces
  // the base when joined and shows up as a path starting with "../".
  const fs::path script = (vornwell / a.worker).lexically_normal();
  const std::string rel = script.lexically_relative(vornwell).generic_string();
  if (rel.empty() || rel == ".." || rel.starts_with("../"))
    return Fail(clibase::UserError(
        "invalid_automations",
        "worker " + a.worker + " must stay inside the .vornwell folder"));
  // A value for a name the automation does not list is an error, so a mistyped name is reported
  // and not ignored. A listed secret without a value is accepted here.
  for (const auto& [name, v] : secrets) {
    if (std::find(a.secrets.begin(), a.secrets.end(), name) == a.secrets.end())
      return Fail(clibase::UserError(
          "invalid_argument",
          "--secret " + name + ": the automation does not list it in secrets"));
  }
  std::vector<std::string> callbacks;
  for (const auto& f : callback_files) {
    VN_TRY(text, platform::ReadFile(f));
    callbacks.push_back(std::move(text));
  }
  auto node = platform::LookPath("node", app.Getenv("PATH"));
  if (!node)
    return Fail(clibase::UserError(
        "node_required",
        "--local runs the script with node, which is not on PATH",
        "Install Node.js 20 or newer."));

  // Trimmed the same way as in FindLocalAutomation, so the event describes the automation that was
  // found. For account acme and id /web/lint/ the id becomes web/lint, the folder /acme/web and
  // the name lint.
  const std::string trimmed = StripSlashes(strings::Trim(id));
  const size_t slash = trimmed.rfind('/');
  std::string folder = "/" + account;
  if (slash != std::string::npos) folder += "/" + trimmed.substr(0, slash);
  Json automation = Json::object();
  automation["folder"] = folder;
  automation["id"] = trimmed;
  automation["name"] = found.name;
  Json event = Json::object();
  event["automation"] = automation;
  event["created_at"] = encoding::FormatRFC3339(
      encoding::Time::FromSystem(std::chrono::system_clock::now()).UTC());
  event["definition_commit"] = "local";
  event["event"] = "manual";
  event["id"] = "evt_local";
  // The inputs key is left out of the event when no --input was given, rather than sent as an
  // empty object.
  if (!inputs.empty()) {
    Json in = Json::object();
    for (const auto& [k, v] : inputs) in[k] = v;
    event["inputs"] = in;
  }
  event["sender"] = Json{{"kind", "human"}, {"username", "local"}};
  event["trigger"] = automation;
  Json cfg = Json::object();
  cfg["script"] = script.string();
  cfg["root"] = found.root;
  cfg["folderDir"] = found.folder_dir;
  cfg["event"] = event;
  cfg["secrets"] = NullableList(a.secrets);
  cfg["reveal"] = NullableList(a.reveal);
  cfg["network"] = NullableList(a.network);
  // Secret values travel in the config on stdin, so they appear neither in the command line nor in
  // the file written to the temporary directory.
  Json values = Json::object();
  for (const auto& [k, v] : secrets) values[k] = v;
  cfg["secretValues"] = values;
  cfg["callbacks"] = NullableList(callbacks);
  cfg["wholeUrlMessage"] = std::string(kWholeUrlMessage);

  std::string temp = app.Getenv("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  VN_TRY(dir, platform::MkdirTemp(temp, "vn-local-automation-*"));
  // Removes the temporary directory on each return from here on, including the error paths. The
  // error_code form of remove_all reports failure without a filesystem exception, which must not
  // escape a destructor.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  VN_CHECK_OK(
      platform::WriteFileAtomic(dir + "/harness.mjs", kHarnessScript, wo));
  if (!opts.quiet)
    app.Stderr() << fmt::format("running {} locally ({}) with node\n", trimmed,
                                script.string());

  platform::Command c;
  c.argv = {*node, dir + "/harness.mjs"};
  // The environment runner jobs get: no VN_TOKEN and no other credential of
  // the host, whatever VN_AGENT_ALLOW_VN_TOKEN says.
  c.env = runnerd::SanitizedRuntimeEnv(
      app.Environ(), [](std::string_view) { return std::string(); });
  // The script's process starts in the caller's directory, not in the temporary one that holds the
  // harness.
  c.dir = app.Cwd();
  c.stdin_data = encoding::MarshalJSON(cfg);
  std::ostream& out = app.Stdout();
  std::ostream& err = app.Stderr();
  // Output is passed on and flushed chunk by chunk, so it shows while the script is still running.
  // The captured stream references stay valid because RunCommand returns before this function
  // does.
  c.on_stdout = [&out](std::string_view s) { out << s << std::flush; };
  c.on_stderr = [&err](std::string_view s) { err << s << std::flush; };
  c.max_capture = 1;
  c.kill_group_on_exit = true;
  VN_TRY(res, platform::RunCommand(ctx, c));
  // Checked ahead of the exit code, so an interrupted run returns the context's error and not
  // automation_failed.
  if (res.canceled) return ctx.Err();
  if (res.exit_code == 0) return Ok();
  // Exit code 3 is how the harness says the script is waiting for a callback. That counts as
  // success, with a hint on stderr unless --quiet is set.
  if (res.exit_code == 3) {
    if (!opts.quiet)
      app.Stderr()
          << "the run is waiting for a callback; pass --callback <file> "
             "to send one\n";
    return Ok();
  }
  return Fail(clibase::UserError(
      "automation_failed", "local run of " + trimmed + " did not succeed"));
}

}  // namespace vn::cmd::autocmd
