// What a check run on the runner is made of, apart from the daemon: the
// server address its tree is read from, the loopback test of addresses, the
// conversion of a wire check into what the executor runs, the masker of
// its secrets, one-line summaries, log chunks, and the capture of declared
// output files.
#ifndef VN_CLI_INTERNAL_RUNNERD_CHECKS_H_
#define VN_CLI_INTERNAL_RUNNERD_CHECKS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "contracts/checks/checks.h"
#include "contracts/secretmask/secretmask.h"
#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::runnerd {

namespace pbc = ::vornwell::core::v1;

// The configured address when set; else the message's, only when it is a
// loopback address.
Result<std::string> ResolveRunChecksServerAddr(std::string_view configured,
                                               std::string_view message);
bool IsLoopbackDialAddr(std::string_view addr);
bool IsLoopbackHost(std::string_view host);

checks::CheckSpec CheckSpecFromProto(const pbc::CheckRunSpec* spec);
// The check's secret values, and the runner's own token: none of them leaves
// in a log or a summary, whichever way a check came by it.
std::optional<secretmask::Masker> CheckSecretMasker(
    const pbc::CheckRunSpec& spec, std::string_view runner_token = {});
// Line feeds as blanks, trimmed, at most 200 code points ("..." at a cut).
std::string OneLineSummary(std::string_view text);
std::vector<std::string> RunCheckIDs(const pbc::RunChecks* m);
// Chunks of at most max bytes, cut after a newline past the middle, else
// before a UTF-8 continuation byte.
std::vector<std::string> SplitCheckRunLogChunks(std::string_view text,
                                                size_t max);
// The declared output files below the workspace, each once: its content and
// mode, or deleted when it does not exist.
Result<std::vector<pbc::CapturedCheckFile>> CaptureCheckOutputs(
    const std::string& workspace, const std::vector<std::string>& paths);
// Names of the usable container runtimes in the executor's order.
std::vector<std::string> DetectContainerRuntimes(const checkexec::Host& host);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_CHECKS_H_
