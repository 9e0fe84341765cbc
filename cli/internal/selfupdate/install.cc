/*
 * Downloads a release, checks it and swaps it in for the installed program. InstallRelease drives
 * the steps in a fixed order: tag, key and platform are settled before anything is fetched; then
 * come checksums.txt, its signature when a key is configured, and the archive, whose hash must
 * match that list. The program is unpacked in memory and passed to replaceBinary, which writes it
 * beside the target, runs it to confirm its version and renames it into place. A failing step ends
 * the install there, with the old program still at the target unless the final rollback fails too.
 */
#include "cli/internal/selfupdate/install.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/internal/selfupdate/release.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::selfupdate {

namespace {

// The key fixed into this package at build time; none in the standard build.
constexpr std::string_view kBuildReleasePublicKey = "";

constexpr std::string_view kInstallScriptURL =
    "https://vornwell.com/install.sh";
constexpr std::string_view kSourceBuildCommand =
    "git clone https://github.com/vornwell/vn.git && cd vn && scripts/build";
// A line of this length or more ends the scan in VerifyChecksum, which then reports that the asset
// has no checksum.
constexpr size_t kMaxChecksumLine = 64 * 1024;
constexpr auto kCheckTimeout = std::chrono::seconds(30);

constexpr std::string_view kSignatureHint =
    "The release checksums signature could not be verified; nothing was "
    "installed.";

// A refusal with a stable code, a user error wherever failures are
// classified.
vn::Error Refusal(std::string code, std::string message,
                  std::string hint = "") {
  return clibase::UserError(std::move(code), std::move(message),
                            std::move(hint));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length or a character that is not a hex digit gives nullopt, which lets decodeHexOrBase64
// go on to base64.
std::optional<std::string> DecodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; padded demands "=" up to a multiple of four, unpadded
// allows none.
std::optional<std::string> DecodeBase64(std::string_view s, bool padded) {
  // At most two "=" are stripped: "TWE=" leaves three characters for two bytes, "TQ==" leaves two
  // for one byte. A further "=" reaches Base64Value and is refused.
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') pad++;
    s.remove_suffix(pad);
  }
  // One character over a multiple of four holds 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    // Bits already emitted stay above the pending ones until they shift out of the 32-bit value;
    // the mask at output keeps just the 8 wanted.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xff));
    }
  }
  return out;
}

// Carries the function table because the archive library is reached through platform::Archive()
// and not called directly. unique_ptr skips the deleter for a null handle.
struct ArchiveDeleter {
  const platform::ArchiveApi* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};

}  // namespace

// Gives lower-case digits, 64 for SHA-256; VerifyChecksum relies on the case, as it lowers just
// the listed hash.
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; i++) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

// Hex must come first, since hex digits are also base64 characters: a 32-byte key written as 64
// hex digits would decode as base64 to 48 bytes and fail the length test.
Result<std::string> decodeHexOrBase64(std::string_view text) {
  if (auto b = DecodeHex(text)) return *b;
  if (auto b = DecodeBase64(text, true)) return *b;
  if (auto b = DecodeBase64(text, false)) return *b;
  return Fail("must be hex or base64 encoded");
}

// Tells three cases apart: no key (an empty optional), a decoded 32-byte key, and an error for a
// malformed one. The first non-blank candidate is final; if it does not decode, the later ones are
// not tried. chosen may point into env, which must therefore live until the key is decoded.
Result<std::optional<std::string>> configuredReleasePublicKey(
    std::string_view caller_key, const clibase::EnvReader& getenv) {
  std::string env = getenv("VN_RELEASE_PUBLIC_KEY");
  std::string_view chosen;
  for (std::string_view candidate :
       {std::string_view(env), kBuildReleasePublicKey, caller_key}) {
    candidate = encoding::TrimSpace(candidate);
    if (!candidate.empty()) {
      chosen = candidate;
      break;
    }
  }
  if (chosen.empty()) return std::optional<std::string>();
  VN_TRY(key, decodeHexOrBase64(chosen));
  if (key.size() != 32) {
    return Fail("expected 32-byte Ed25519 public key, got " +
                std::to_string(key.size()) + " bytes");
  }
  return std::optional<std::string>(std::move(key));
}

Result<std::string> parseReleaseSignature(std::string_view file) {
  // Tested before trimming, because a raw signature may begin or end with bytes that look like
  // whitespace. The text forms cannot be mistaken for it: 64 bytes take 128 hex digits or at least
  // 86 base64 characters.
  if (file.size() == 64) return std::string(file);
  std::string_view text = encoding::TrimSpace(file);
  if (text.empty()) return Fail("empty signature");
  VN_TRY(sig, decodeHexOrBase64(text));
  if (sig.size() != 64) {
    return Fail("expected 64-byte Ed25519 signature, got " +
                std::to_string(sig.size()) + " bytes");
  }
  return sig;
}

Status verifyReleaseChecksumsSignature(std::string_view key,
                                       std::string_view checksums,
                                       std::string_view signature_file) {
  auto sig = parseReleaseSignature(signature_file);
  if (!sig) return Fail(sig.error().Wrap("invalid checksums.txt.sig"));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr,
      reinterpret_cast<const unsigned char*>(key.data()), key.size());
  bool ok = false;
  if (pkey != nullptr) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message is passed whole in one
    // call. Just a return of 1 means verified; 0 and negative values both count as failure.
    ok = md != nullptr &&
         EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
         EVP_DigestVerify(
             md, reinterpret_cast<const unsigned char*>(sig->data()),
             sig->size(),
             reinterpret_cast<const unsigned char*>(checksums.data()),
             checksums.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
  }
  if (!ok) return Fail("checksums.txt signature verification failed");
  return Ok();
}

// Passing limit + 1 leaves room for an oversized body to show itself: limit bytes are accepted,
// limit + 1 are refused. With a bare limit, a body cut off there could pass for a complete one.
Result<std::string> downloadBounded(const Context& ctx,
                                    const httpclient::Client& client,
                                    const std::string& url, size_t limit) {
  VN_TRY(resp, client.Do(ctx, "GET", url, limit + 1));
  if (resp.status != 200) return Fail(resp.status_text);
  if (resp.body.size() > limit) return Fail("download is too large");
  return std::move(resp.body);
}

// The first two-field line naming the asset decides; later duplicates are not read. A line is a
// hash and a name, the name optionally marked with "*" as sha256sum does in binary mode, and lines
// with more or fewer fields are skipped.
Status VerifyChecksum(std::string_view checksums, std::string_view asset,
                      std::string_view archive) {
  std::string_view rest = checksums;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    if (line.size() >= kMaxChecksumLine) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    constexpr std::string_view ws = " \t\n\r\v\f";
    while (i < line.size()) {
      size_t b = line.find_first_not_of(ws, i);
      if (b == std::string_view::npos) break;
      size_t e = line.find_first_of(ws, b);
      if (e == std::string_view::npos) e = line.size();
      fields.push_back(line.substr(b, e - b));
      i = e;
    }
    if (fields.size() != 2) continue;
    std::string_view name = fields[1];
    if (name.starts_with("*")) name.remove_prefix(1);
    if (name != asset) continue;
    std::string want = Sha256Hex(archive);
    std::string_view got = fields[0];
    // Comparing lengths first keeps the loop from indexing past the end of want.
    bool same = got.size() == want.size();
    for (size_t k = 0; same && k < got.size(); k++) {
      same = std::tolower(static_cast<unsigned char>(got[k])) == want[k];
    }
    if (same) return Ok();
    return Fail("checksum mismatch for " + std::string(asset));
  }
  return Fail("no checksum for " + std::string(asset));
}

// Returns the contents of the first regular file whose last path component is vn, or vn.exe in a
// zip. Entry paths serve for matching alone; nothing is written to disk here.
Result<std::string> ExtractVN(std::string_view asset, std::string_view data) {
  const bool zip = asset.ends_with(".zip");
  const std::string want = zip ? "vn.exe" : "vn";
  VN_TRY(lib, platform::Archive());
  std::unique_ptr<archive, ArchiveDeleter> a(lib->read_new(),
                                             ArchiveDeleter{lib});
  if (!a) return Fail("unreadable archive: out of memory");
  if (zip) {
    lib->read_support_format_zip(a.get());
  } else {
    lib->read_support_filter_gzip(a.get());
    lib->read_support_format_tar(a.get());
  }
  auto failure = [&]() {
    const char* msg = lib->error_string(a.get());
    return Fail(std::string(msg != nullptr ? msg : "unreadable archive"));
  };
  if (lib->read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return failure();
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int r = lib->read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failure();
    std::string_view name =
        lib->entry_pathname(entry) != nullptr ? lib->entry_pathname(entry) : "";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "vn" is kept whole; "pkg/vn"
    // gives "vn".
    std::string_view base = name.substr(name.rfind('/') + 1);
    // Directories and links that happen to be called vn are passed over, since they carry no
    // program data of their own.
    if (base != want || lib->entry_filetype(entry) != AE_IFREG ||
        lib->entry_hardlink(entry) != nullptr) {
      continue;
    }
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      la_ssize_t n = lib->read_data(a.get(), buf, sizeof buf);
      if (n < 0) return failure();
      if (n == 0) break;
      // Tested before the append, so a small archive that expands hugely is stopped at the limit
      // and not gathered in memory.
      if (out.size() + static_cast<size_t>(n) > kMaxBinarySize) {
        return Fail("release binary in " + std::string(asset) +
                    " exceeds maximum size");
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  return Fail(std::string(asset) + " has no " + want);
}

Status swapBinaryWithRename(const std::string& new_file,
                            const std::string& target, bool backup,
                            const RenameFunc& rename,
                            const RemoveFunc& remove) {
  if (!backup) return rename(new_file, target);
  const std::string old = target + ".old";
  (void)remove(old);
  bool had_target = true;
  if (Status s = rename(target, old); !s) {
    // A target that does not exist means a first install: there is nothing to back up, and nothing
    // to roll back to if the next rename fails.
    if (!platform::IsNotExist(s.error())) return s;
    had_target = false;
  }
  Status moved = rename(new_file, target);
  if (moved || !had_target) return moved;
  if (Status back = rename(old, target); !back) {
    vn::Error e(moved.error().Text() + " (rollback of " + old +
                " failed: " + back.error().Text() + ")");
    return Fail(e);
  }
  return moved;
}

// Runs the candidate before it replaces anything, which catches a program that does not start on
// this machine or reports a version other than the tag. The run takes no context from the caller,
// so kCheckTimeout is what bounds it.
Status checkNewBinary(const std::string& path, std::string_view tag) {
  platform::Command cmd;
  cmd.argv = {path, "version", "--json"};
  cmd.stderr_mode = platform::Stdio::kNull;
  cmd.timeout = kCheckTimeout;
  auto result = platform::RunCommand(Context::Background(), cmd);
  if (!result) {
    return Fail("the downloaded vn does not run: " + result.error().Text());
  }
  if (Status s = result->Err(); !s) {
    return Fail("the downloaded vn does not run: " + s.error().Text());
  }
  constexpr std::string_view kUnexpected =
      "the downloaded vn printed an unexpected version: ";
  auto parsed = encoding::ParseJSONAs<nlohmann::json>(result->stdout_data);
  if (!parsed) return Fail(std::string(kUnexpected) + parsed.error().Text());
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) {
    return Fail(std::string(kUnexpected) + "the output is not a JSON object");
  }
  std::string version;
  if (auto it = j.find("version"); it != j.end()) {
    if (!it->is_string()) {
      return Fail(std::string(kUnexpected) + "\"version\" is not a string");
    }
    version = it->get<std::string>();
  }
  if (SameVersion(version, tag)) return Ok();
  return Fail("the downloaded vn is " + version + ", not " + std::string(tag));
}

Status replaceBinary(const std::string& target, std::string_view program,
                     std::string_view tag) {
  // The temporary file goes in the target's own directory so that the final rename stays on one
  // filesystem.
  const std::string dir = platform::Dir(target);
  std::string tmp;
  auto file = platform::CreateTemp(dir, ".vn-upgrade-", "", 0600, &tmp);
  if (!file) {
    int err = platform::ErrnoOf(file.error());
    if (err == EACCES || err == EPERM) {
      return Fail(Refusal(
          "permission_denied", "cannot write to " + dir,
          "Run vn upgrade as the user that installed vn, or reinstall with "
          "VN_INSTALL_DIR set (see " +
              std::string(kInstallScriptURL) + ")."));
    }
    return Fail(file.error());
  }
  // The temporary name is gone after a successful swap; otherwise this removes
  // the half-installed file.
  struct RemoveTemp {
    std::string path;
    ~RemoveTemp() { (void)platform::Remove(path); }
  } cleanup{tmp};
  VN_CHECK_OK(file->WriteAll(program));
  // Closed before the trial run, because Linux refuses to execute a file that is still open for
  // writing; closing can also report a late write error.
  VN_CHECK_OK(file->Close());
  VN_CHECK_OK(platform::Chmod(tmp, 0755));
  if (Status s = checkNewBinary(tmp, tag); !s) {
    return Fail(
        Refusal("bad_release", s.error().Text(), "Nothing was installed."));
  }
  return swapBinaryWithRename(
      tmp, target, true, platform::Rename,
      [](const std::string& p) { return platform::Remove(p); });
}

Status InstallRelease(const Context& ctx, const httpclient::Client& client,
                      std::string_view base, std::string_view tag,
                      const std::string& target, std::string_view caller_key,
                      const clibase::EnvReader& getenv) {
  const std::string t(tag);
  // The tag becomes part of the download URLs, so it is checked before they are built.
  if (Status s = ValidateReleaseTag(tag); !s) {
    return Fail(Refusal("invalid_version", "invalid release tag " +
                                               encoding::Quote(tag) + ": " +
                                               s.error().Text()));
  }
  auto key = configuredReleasePublicKey(caller_key, getenv);
  if (!key) {
    return Fail(Refusal("invalid_release_key",
                        "invalid release public key: " + key.error().Text()));
  }
  auto asset = ReleaseAsset(kBuildOS, kBuildArch);
  if (!asset) {
    return Fail(
        Refusal("unsupported_platform", asset.error().Text(),
                "Build vn from source: " + std::string(kSourceBuildCommand)));
  }
  const std::string dir = std::string(base) + "/download/" + t;
  auto checksums =
      downloadBounded(ctx, client, dir + "/checksums.txt", kMaxChecksumsSize);
  if (!checksums) {
    return Fail(Refusal("download_failed", "download " + t + " checksums: " +
                                               checksums.error().Text()));
  }
  // With a key configured, a signature that cannot be fetched is as fatal as a wrong one; there is
  // no falling back to the checksums alone. The signature covers checksums.txt, and the archive is
  // tied to it through the hash compared below.
  if (*key) {
    auto sig = downloadBounded(ctx, client, dir + "/checksums.txt.sig",
                               kMaxSignatureSize);
    if (!sig) {
      return Fail(Refusal(
          "signature_mismatch",
          "download " + t + " checksums signature: " + sig.error().Text(),
          std::string(kSignatureHint)));
    }
    if (Status s = verifyReleaseChecksumsSignature(**key, *checksums, *sig);
        !s) {
      return Fail(Refusal("signature_mismatch", s.error().Text(),
                          std::string(kSignatureHint)));
    }
  }
  auto archive =
      downloadBounded(ctx, client, dir + "/" + *asset, kMaxArchiveSize);
  if (!archive) {
    return Fail(
        Refusal("download_failed",
                "download " + t + " " + *asset + ": " + archive.error().Text(),
                "Check the version with vn upgrade --check."));
  }
  // Comes before ExtractVN so that the unpacking code is given just bytes that match the list.
  if (Status s = VerifyChecksum(*checksums, *asset, *archive); !s) {
    return Fail(Refusal(
        "checksum_mismatch", s.error().Text(),
        "The download was damaged or tampered with; nothing was installed."));
  }
  auto program = ExtractVN(*asset, *archive);
  if (!program) return Fail(Refusal("bad_release", program.error().Text()));
  return replaceBinary(target, *program, tag);
}

}  // namespace vn::selfupdate
