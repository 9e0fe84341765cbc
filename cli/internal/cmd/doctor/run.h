// One run of vn doctor: what each check hands on to the later ones, and the
// pieces the checks share.
#ifndef VN_CLI_INTERNAL_CMD_DOCTOR_RUN_H_
#define VN_CLI_INTERNAL_CMD_DOCTOR_RUN_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/doctor/doctor.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/status.h"

namespace vn::cmd::doctor {

namespace v1 = ::vornwell::core::v1;

// The limit of every probe that leaves the machine.
constexpr auto kProbeLimit = std::chrono::seconds(10);

// The state of one run: what each check hands on to the later ones.
struct doctor {
  clibase::App& app;
  const Deps& deps;
  const Context& ctx;
  std::vector<Check> checks;

  // The credential in force: the saved file's, or the one VN_TOKEN gives
  // (env_credential), as every other command reads it.
  workspace::UserConfig cfg;
  bool cfg_usable = false;
  bool env_credential = false;
  std::shared_ptr<rpc::Channel> conn;
  std::optional<v1::GetAuthStatusResponse> status;
  std::string workspace_slice;

  void Add(std::string name, std::string status, std::string summary,
           std::string hint = "") {
    checks.push_back({std::move(name), std::move(status), std::move(summary),
                      std::move(hint)});
  }
};

// A call context limited to one probe.
struct Limited {
  explicit Limited(const Context& parent) {
    auto [c, cancel] = Context::WithTimeout(parent, kProbeLimit);
    ctx = c;
    cancel_ = cancel;
  }
  ~Limited() { cancel_(); }
  Context ctx;

 private:
  CancelFunc cancel_;
};

rpc::Code CodeOf(const Error& e);
// The status message of a failed call, or the failure's text.
std::string MessageOf(const Error& e);
std::string LocalRFC1123(std::chrono::system_clock::time_point t);
std::string LocalMinutes(std::chrono::system_clock::time_point t);

// The checks of the sign-in and of a slice (the one named, else the
// workspace's).
void checkAuth(doctor& d);
void checkSlice(doctor& d, std::string_view arg);

}  // namespace vn::cmd::doctor

#endif  // VN_CLI_INTERNAL_CMD_DOCTOR_RUN_H_
