// Addresses of the service's web pages and the JSON view of an API key.
#ifndef VN_CLI_CLIBASE_WEBURL_H_
#define VN_CLI_CLIBASE_WEBURL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/dial_target.h"
#include "cli/clibase/fields.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/auth.pb.h"
#include "proto/core/v1/common.pb.h"

namespace vn::clibase {

// The service's web interface when neither VN_WEB_URL nor VORNWELL_WEB_URL is
// set.
inline constexpr std::string_view kBuiltinWebURL = "https://app.vornwell.com";

// Each reads the variables of the run's environment through getenv; without
// a reader no variable is set.

// VN_WEB_URL, else VORNWELL_WEB_URL (non-empty, untrimmed), else the built-in.
std::string DefaultWebURL(const EnvReader& getenv);
// route ("cs/abc?tab=files") under base (DefaultWebURL when blank; "http://"
// assumed without a scheme); only http and https with a real host are allowed.
vn::Result<std::string> WebRouteURL(std::string_view base,
                                    std::string_view route,
                                    const EnvReader& getenv = {});
vn::Result<std::string> WebResourceURL(std::string_view route,
                                       const EnvReader& getenv);
// The web page of a slice, or empty for none (or when it cannot be built).
std::string WebSliceResourceURL(const vornwell::core::v1::SliceRef* ref,
                                const EnvReader& getenv);

// url.PathEscape: a text safe as one path segment.
std::string PathEscape(std::string_view s);
// url.QueryEscape: a text safe as one query component (" " as "+", "/" as
// "%2F").
std::string QueryEscape(std::string_view s);
// The first value of a parameter of a raw query ("a=1&path=%2Fx"), decoded;
// nothing when the parameter is absent or the query does not parse (a bad
// escape or a ";" anywhere in it).
std::optional<std::string> QueryValue(std::string_view raw_query,
                                      std::string_view key);

struct APIKeyOutput {
  std::string id;
  std::string name;
  std::string created_at;
  std::string last_used_at;
  std::string expires_at;
  std::string revoked_at;
  bool active = false;
  std::vector<std::string> slice_ids;
  std::vector<std::string> slices;
  std::vector<std::string> write_paths;
  int32_t max_changesets = 0;
  int32_t changesets_used = 0;
  std::string delegator_subject_id;
  std::string max_role;
  std::string parent_key_id;
  std::string purpose;
  std::string daemon_id;
  std::string conversation_id;

  static const FieldTable<APIKeyOutput>& JSONFields();
};

// The key's fields; active when not revoked and not expired (an expiry that
// does not parse counts as none; one exactly now has passed).
APIKeyOutput APIKeyToOutput(const vornwell::core::v1::ApiKey* key);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_WEBURL_H_
