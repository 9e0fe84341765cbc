// Installation of one release over a program file: the checksum list and the
// archive are downloaded into memory under fixed size limits, the list's
// Ed25519 signature is checked when a release key is configured, the archive
// must match its SHA-256 in the list, the program is taken out of the archive,
// run once from a temporary file in the target's folder to confirm that it
// reports the expected version, and only then renamed over the target, the
// previous program staying beside it as "<target>.old". Any refusal before the
// rename leaves the installed program untouched.
#ifndef VN_CLI_INTERNAL_SELFUPDATE_INSTALL_H_
#define VN_CLI_INTERNAL_SELFUPDATE_INSTALL_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/clibase/dial_target.h"
#include "cli/internal/httpclient/httpclient.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::selfupdate {

inline constexpr size_t kMaxChecksumsSize = 200 << 20;
inline constexpr size_t kMaxSignatureSize = 4096;
inline constexpr size_t kMaxArchiveSize = 200 << 20;
inline constexpr size_t kMaxBinarySize = 200 << 20;

// Installs the release tag over target. Refusals are failures carrying a
// selfupdate::Error (see release.h); other failures of the temporary file and
// of the swap are plain.
Status InstallRelease(const Context& ctx, const httpclient::Client& client,
                      std::string_view base, std::string_view tag,
                      const std::string& target, std::string_view caller_key,
                      const clibase::EnvReader& getenv);

// The release public key: VN_RELEASE_PUBLIC_KEY of the run's environment,
// the build's key, else the caller's, the first that is not blank; nothing
// when all are. Hex or base64 text of 32 bytes.
Result<std::optional<std::string>> configuredReleasePublicKey(
    std::string_view caller_key, const clibase::EnvReader& getenv);

// Hex (either case), else standard base64 with padding, else without.
Result<std::string> decodeHexOrBase64(std::string_view text);

// A signature file: exactly 64 bytes are the raw signature; anything else is
// trimmed text in hex or base64 decoding to 64 bytes.
Result<std::string> parseReleaseSignature(std::string_view file);

// Checks the signature file as a plain Ed25519 signature of the exact bytes of
// the checksum list.
Status verifyReleaseChecksumsSignature(std::string_view key,
                                       std::string_view checksums,
                                       std::string_view signature_file);

// GET under the client's policy: the body of a 200 answer of at most limit
// bytes. Another status fails with its text ("404 Not Found"), a longer body
// with "download is too large".
Result<std::string> downloadBounded(const Context& ctx,
                                    const httpclient::Client& client,
                                    const std::string& url, size_t limit);

// The first line of the list naming the asset (an optional leading "*" on the
// name) decides; its sum must equal the archive's SHA-256, in either case.
Status VerifyChecksum(std::string_view checksums, std::string_view asset,
                      std::string_view archive);

// The first regular file named "vn" (".zip" assets: "vn.exe") in any folder
// of the archive.
Result<std::string> ExtractVN(std::string_view asset, std::string_view archive);

using RenameFunc =
    std::function<Status(const std::string& from, const std::string& to)>;
using RemoveFunc = std::function<Status(const std::string& path)>;

// Moves new_file to target. In backup mode the previous target is kept as
// "<target>.old" (an older one removed first) and put back when the final
// rename fails.
Status swapBinaryWithRename(const std::string& new_file,
                            const std::string& target, bool backup,
                            const RenameFunc& rename, const RemoveFunc& remove);

// Runs "<path> version --json" (30 seconds at most) and demands the tag.
Status checkNewBinary(const std::string& path, std::string_view tag);

// Writes the program to a temporary file beside target, checks it, and swaps
// it in (backup mode).
Status replaceBinary(const std::string& target, std::string_view program,
                     std::string_view tag);

// The lower-case hex SHA-256 of data.
std::string Sha256Hex(std::string_view data);

}  // namespace vn::selfupdate

#endif  // VN_CLI_INTERNAL_SELFUPDATE_INSTALL_H_
