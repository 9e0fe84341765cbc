// The bodies of the built-in help guides.
#include "cli/clibase/help_topics.h"

#include <array>

namespace vn::clibase {

namespace {

// The title follows the opening parenthesis directly, so no blank line precedes it, and the body
// ends with a line feed. Text in these literals must not contain a closing parenthesis followed by
// a double quote, which would end them early. The aliases state a precedence that the readers must
// share: DefaultWebURL, for one, takes VN_WEB_URL before VORNWELL_WEB_URL. With a scale of 3,
// deadlines of 30s, 5m and 15m become 90s, 15m and 45m.
constexpr std::string_view kEnvironment = R"(Environment

VN_SERVER_ADDR
    Default server address for commands that accept --server. When unset, the
    service's production endpoint on port 443 with TLS is used; a local server
    usually listens on a loopback address such as 127.0.0.1:50051.
VORNWELL_GRPC_ADDR, VORNWELL_SERVER_ADDR
    Compatibility aliases of VN_SERVER_ADDR, used when it is unset.
VN_WEB_URL (alias VORNWELL_WEB_URL)
    Base address of the browser interface, used for sign-up and vn browse.
VN_GATEWAY_URL (alias VORNWELL_GATEWAY_URL)
    The HTTP JSON gateway used by the sign-up approval page; VN_HTTP_ADDR and
    VORNWELL_HTTP_ADDR are fallback sources of that gateway.
VN_CLIENT_CACHE_DIR (alias VORNWELL_CLIENT_CACHE_DIR)
    Root of the shared object cache.
VN_NO_UPDATE_CHECK=1
    Stops the daily release lookup and its notice (vn upgrade --check still
    looks).
VN_CALL_TIMEOUT_SCALE
    Multiplies the deadline of every server call: 30s for reads and listings,
    5m for writes and uploads, 15m for long server work such as landing; and
    the time a stream waits for its next message (30s, 15m for an import). A
    value above 1 lengthens them, for a slow or distant link (3 gives every
    call three times as long). A call past its deadline fails with
    deadline_exceeded.
SSL_CERT_FILE, GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, CURL_CA_BUNDLE, SSL_CERT_DIR
    Extra PEM roots trusted beside the system store, for gRPC and HTTPS.
NO_COLOR
    Any non-empty value turns colour off.
TERM=dumb
    Turns colour off, and the sticky headers of the interactive shell.
)";

// Backslashes are literal in a raw string, so {{"\n"}} is shown as typed and the template engine
// turns it into a line feed. The flags listed are those that Options::JSONOutput and WantsJSON
// test, so a new one belongs in all three places. Field selection runs before the filter: vn
// status --json=workspace --jq .changed_paths sees an object with workspace alone and prints null.
constexpr std::string_view kFormatting = R"(Formatting

Commands print human-readable text on standard output by default.

Structured output:
  --json, --format json   stable machine-readable JSON
      vn status --json
      vn cs list --format json
  --json=field,field      only the named top-level fields
      vn status --json=workspace,changed_paths
      vn auth status --json=signed_in,server_addr
  --jq EXPR               filter the JSON with jq syntax
      vn status --jq .workspace
      vn cs list --jq '.changesets[]?.id'
  --template TEXT         format the same JSON-shaped fields with a template
      vn status --template '{{.workspace}}'
      vn status --template '{{range .changed_paths}}{{.}}{{"\n"}}{{end}}'
      A width or precision in printf counts at most 65536: no value is
      padded to more than 65536 characters.

Diagnostics, progress and errors go to standard error. Progress is one
self-rewriting line on a terminal and otherwise a line every few seconds;
--json and --quiet turn it off.

With structured output, a failure is printed on standard error as JSON:
  {"error": {"code": "...", "message": "...", "hint": "...", "retriable": false}}

--quiet suppresses non-essential text; --no-color and NO_COLOR turn colour off.
Scripts should rely on the JSON fields that vn schema documents.
)";

// Scripts read these numbers, so the table has to agree with what ExitCodeForError returns; a
// missing subcommand, for example, is a general failure and gives 1. Code 3 belongs to a sync that
// did finish, which sets it apart from a failed command.
constexpr std::string_view kExitCodes = R"(Exit Codes

  0  success
  1  general command failure
  2  command canceled
  3  vn sync finished but left files with conflict markers; resolve them
     before vn modify
  4  authentication missing, invalid or rejected by the server

With the structured-output flags (--json, --format json, --jq, --template),
structured error details are written to standard error.
)";

// Commands differ in where they read a relative path from, so the guide takes them group by group.
// With /acme/web as the slice's folder and the reader in acme/web/css, vn diff index.html means
// acme/web/index.html, while ./index.html means acme/web/css/index.html. WorkspaceFolder follows
// another rule: it joins a relative folder to the current directory even without a leading dot.
constexpr std::string_view kPaths = R"(Paths

Server paths are canonical and account-rooted: /account/dir/file.

vn fs commands require absolute server paths and are scoped to the signed-in
user's home slice, so changes stay under the user's account root.

A workspace places an account-rooted path below its root without the leading
slash: /acme/web/index.html is acme/web/index.html in the checkout.

Paths typed for vn diff, vn log, vn blame and vn intent inside a workspace
are read from the workspace root (acme/web/index.html) or from the slice's
folder (index.html), wherever you stand. A path that starts with . or .. is
read from the current folder instead, as git reads it: . is the folder you
stand in, ./index.html the file there. Every spelling of a path reads alike
(acme//web/./index.html is acme/web/index.html), and paths in .vn are
refused. A path that names nothing is an error whose hint gives the reading
from the current folder; where that reading names another file, a note says
which one was taken. vn status --relative prints paths relative to the
current folder for reading only: they are not what the other commands take.
vn fetch and vn restore in a lazy workspace take paths of the mounted
folder, relative to the current folder.

Inside vn shell, relative paths are resolved from the shell's current server
directory; absolute paths stay canonical.
)";

// The text writes a slice as account/slice, while SliceRefLabel prints account:slice;
// ParseSliceRef accepts both forms. It does not expand a bare slug: payments alone is refused with
// invalid_slice_ref, so a caller that allows the short form has to add the account first.
constexpr std::string_view kSlices = R"(Slices

A slice is a named view over one or more account-rooted path prefixes,
referred to as <account>/<slice>.

When signed in, a bare slice slug expands to the signed-in account, and home
means the user's home slice. The reserved home slice, created at sign-up,
covers the whole account root (not a folder named home). Custom personal
slices use other slugs and cover existing paths of the same account.

A workspace binds exactly one slice, and changesets created from it use that
slice as the authoring slice.
)";

// The example is YAML, so its indentation carries meaning and has to survive edits. Its parts
// refer to one another: run reads INPUT_ENVIRONMENT, which goes with the input named environment,
// and sign names a key that the same automation lists under secrets. deploy sets a network list,
// so by the guide's last rule its token is sealed behind the egress proxy.
constexpr std::string_view kAutomations = R"(Automations

Automations are declared in <folder>/.vornwell/automations.yaml. They run on
events (pushes, created tags, changeset events, completed check runs) or are
started by hand with typed inputs and folder-scoped secrets. The file starts
with version: 1; each automation lists its events under on: and names one
kind of action under action:.

Kinds of action:
  http     a signed HTTP POST of the event
  worker   a JavaScript module under .vornwell/ run on the service's hosted
           worker platform
  bash     a shell command or script in a hosted container or on self-hosted
           runners, with image or build, services, caches, and required: true
           for CI
  uses     a reusable template <folder>/<name>.yaml with typed inputs and
           secret bindings
  steps    a sequential pipeline with step outputs and conditions

Example:
  version: 1
  automations:
    deploy:
      description: Deploy the site, started by hand
      on: [manual]
      manual:
        roles: [admin]
        require_human: true
        confirm: "Deploy to production?"
      inputs:
        environment: {type: string, default: staging}
      secrets: [DEPLOY_TOKEN]
      network: [api.example.com]
      action:
        bash:
          runtime: base
          size: basic
          checkout: folder
          run: ./scripts/deploy.sh "$INPUT_ENVIRONMENT"
    notify:
      on: [push]
      secrets: [HOOK_SIGNING_KEY]
      action:
        http:
          url: https://hooks.example.com/vornwell
          sign: HOOK_SIGNING_KEY

Commands:
  vn auto ls                 list automations of a folder
  vn auto inspect NAME       show one definition
  vn auto runs [--limit N]   list runs
  vn auto show RUN           show one run
  vn auto logs RUN           print a run's log
  vn auto run NAME --input k=v
  vn auto rerun RUN
  vn auto allow RUN          approve a run that waits for approval
  vn auto cancel RUN

Reusable templates: same-account references follow the caller's tree;
cross-account references pin a public tag or commit. Secrets always come from
the caller's folder and can be remapped; steps pass outputs on to later steps.

Definitions and scripts always come from the head of the target ref. Changes
under .vornwell/ need an account owner's or admin's approval. Bash actions
receive secrets sealed behind an egress proxy when a network list is set, or
revealed to tools that need raw connections.

See the service's documentation page on automations for every option.
)";

// The commands use printf %s because it adds no line feed to the piped value. The secret names are
// the ones the automations guide declares, so rename them in both. The closest folder wins: with
// one DEPLOY_TOKEN on /acme and another on /acme/web, an automation in /acme/web/site receives the
// second.
constexpr std::string_view kSecrets = R"(Secrets

A secret is a value the service keeps encrypted and gives to automations as an
environment variable of its name. It belongs to an account and applies to
chosen folders and everything below them. An automation receives the secrets
it declares that apply at the folder of its automations.yaml, whichever
slice's change runs it.

Owners and admins manage secrets with vn secret or the web interface. No page
shows a value; only owners and admins can read values back with vn secret env.

  printf %s "$VALUE" | vn secret create DEPLOY_TOKEN --path /acme/web
  vn secret create HOOK_SIGNING_KEY --account acme --slice acme/web
  vn secret ls --account acme
  printf %s "$VALUE" | vn secret update DEPLOY_TOKEN --account acme --value
  vn secret update DEPLOY_TOKEN --account acme --add-path /acme/api
  vn secret rm DEPLOY_TOKEN --account acme

In a terminal the value is typed without echo.

vn secret env fills a local env file from a template whose lines name secrets;
the file is written with mode 600, values are never printed to a terminal, and
the server logs every read.

At most one secret of a name applies per folder; the closest folder wins.
vn slice secret set, rm and ls manage secrets on one slice's folders.

Runners of slices whose changes run a check defined there can read a secret,
and so can writers who can add a check there. Values of 4 or more characters
are masked as *** in check logs and summaries; masking does not stop a check
that sets out to leak one.
)";

// The size is written out: an eighth row does not compile until it is raised, while a row removed
// without lowering it leaves a last topic with three empty views. Name, Summary and Body share one
// type, so swapped columns would still compile.
constexpr std::array<HelpTopic, 7> kTopics = {{
    {"environment", "Environment variables used by vn", kEnvironment},
    {"formatting", "Text, JSON, and error output conventions", kFormatting},
    {"exit-codes", "Exit codes returned by vn", kExitCodes},
    {"paths", "Account-rooted path rules", kPaths},
    {"slices", "Home slices, custom slices, and slice slugs", kSlices},
    {"automations",
     "Run HTTP hooks, JS workers, bash containers, or checks on folder events "
     "or manually",
     kAutomations},
    {"secrets",
     "Pass secret values to automations and CI checks of some folders",
     kSecrets},
}};

}  // namespace

// The span points into a constant with static storage, so nothing is copied and it stays valid for
// the whole run, as do the views inside it, which refer to string literals.
std::span<const HelpTopic> HelpTopics() { return kTopics; }

}  // namespace vn::clibase
