// What the files of the secret package share: scopes, folder paths, slice and
// secret references, the reading of a value, the name rule, the hint table,
// the run steps of each command and the env-file template.
#ifndef VN_CLI_INTERNAL_CMD_SECRET_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_SECRET_INTERNAL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/secret/secret.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/secret.pb.h"

namespace vn::cmd::secret {

namespace v1 = ::vornwell::core::v1;

using Builder = clibase::CommandBuilder<>;
using CommandPtr = std::unique_ptr<command::Command>;

// The most bytes of a value; reading stops two bytes later, so that a value of
// exactly this size followed by "\r\n" passes.
inline constexpr size_t kMaxValueBytes = 49152;

// The flags that say where a secret applies.
struct ScopeFlags {
  std::vector<std::string> paths;
  std::vector<std::string> slices;
  bool all_slices = false;

  bool Set() const { return !paths.empty() || !slices.empty() || all_slices; }
  // --path and --slice with the given usage texts, and the hidden
  // --all-slices.
  void Register(command::FlagSet& flags, std::string path_usage,
                std::string slice_usage);
  // The wire scope; bare slice names belong to account.
  Result<v1::SecretScope> Scope(std::string_view account) const;
};

// A --path value as a canonical account-rooted folder.
Result<std::string> SecretPathFlag(std::string_view value);
// A --slice value: "account:slice", "account/slice", or a slice of account.
Result<v1::SliceRef> SecretSliceRef(std::string_view account,
                                    std::string_view value);
// A secret id ("sec_...") as it is, else the one secret of the name in the
// account.
Result<std::string> ResolveSecretRef(clibase::Session& s,
                                     std::string_view account,
                                     std::string_view ref);
// The value from standard input, or typed without echo when standard input
// is a terminal (the prompt on standard error).
Result<std::string> ReadSecretValue(clibase::App& app, const Context& ctx,
                                    std::string_view name);
// "invalid_secret_name" unless the name is environment-variable style.
Status CheckSecretName(std::string_view name);

// ---- the account commands ----
Status RunList(clibase::App& app, const Context& ctx, std::string_view account,
               const clibase::Options& opts);
Status RunCreate(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view name,
                 const clibase::Options& opts, const ScopeFlags& scope);
Status RunUpdate(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view ref, bool value,
                 const clibase::Options& opts, const ScopeFlags& scope,
                 const std::vector<std::string>& add,
                 const std::vector<std::string>& remove);
Status RunDelete(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view ref,
                 const clibase::Options& opts);

// ---- env files ----
struct EnvTemplateLine {
  std::string text;    // the line as read, without its line feed
  std::string prefix;  // leading blanks and "export " of a placeholder line
  std::string key;     // the variable of a placeholder line
  std::string secret;  // the secret it names
};
struct EnvTemplate {
  std::vector<EnvTemplateLine> lines;
  std::vector<std::string> names;  // sorted, each once
};
Result<EnvTemplate> ParseEnvTemplate(std::string_view content);
std::string RenderEnvTemplate(const std::vector<EnvTemplateLine>& lines,
                              const std::map<std::string, std::string>& values);
std::string ShellQuoteEnvValue(std::string_view value);
// Writes data to path through a private temporary file (mode 0600 from its
// creation); replace false never overwrites a file that exists by then.
Status WritePrivateFile(const std::string& path, std::string_view data,
                        bool replace);

struct EnvFlags {
  std::string path, slice, output;
  bool force = false;
};
Status RunEnv(clibase::App& app, const Context& ctx, std::string_view tmpl,
              const clibase::Options& opts, const EnvFlags& f);

}  // namespace vn::cmd::secret

#endif  // VN_CLI_INTERNAL_CMD_SECRET_INTERNAL_H_
