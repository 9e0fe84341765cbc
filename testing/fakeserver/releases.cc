/*
 * Answers release page and download requests from an in-memory map, and builds the packed, hashed
 * and signed bytes that tests put into it. A fixture is made in that order: MakeTarGz packs,
 * Checksums lists the digests, Ed25519Key signs the list, and Add stores the result. One mutex
 * guards the map and the latest tag, while the builders share no state.
 */
#include "testing/fakeserver/releases.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

void ReleaseStore::Add(const std::string& tag,
                       std::map<std::string, std::string> files) {
  std::lock_guard lock(mu_);
  // Replaces the tag's whole file map, so files from an earlier Add do not linger.
  releases_[tag] = std::move(files);
}

void ReleaseStore::SetLatest(std::string tag) {
  std::lock_guard lock(mu_);
  // The tag is not checked against releases_: if it names no release, "/latest" still redirects,
  // and the tag page answers 404.
  latest_ = std::move(tag);
}

std::string ReleaseStore::latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

HttpResponse ReleaseStore::Serve(const HttpRequest& req, std::string_view rest,
                                 std::string_view base_url) const {
  if (req.method != "GET" && req.method != "HEAD") {
    return HttpResponse::Text(405, "method not allowed\n");
  }
  // Held until return, because the lookups below keep iterators into releases_. latest_ is read
  // directly, as calling latest() would lock this non-recursive mutex twice.
  std::lock_guard lock(mu_);
  if (rest == "/latest" || rest == "/latest/") {
    if (latest_.empty()) return HttpResponse::Text(404, "no release\n");
    return HttpResponse::Redirect(std::string(base_url) + "/tag/" + latest_);
  }
  constexpr std::string_view kTag = "/tag/";
  if (rest.starts_with(kTag)) {
    std::string tag(rest.substr(kTag.size()));
    while (!tag.empty() && tag.back() == '/') tag.pop_back();
    if (!releases_.contains(tag))
      return HttpResponse::Text(404, "no such release\n");
    HttpResponse r = HttpResponse::Text(200, "release " + tag + "\n");
    // Relies on Text having put the content type in the first header.
    r.headers[0].second = "text/html; charset=utf-8";
    return r;
  }
  constexpr std::string_view kDownload = "/download/";
  if (rest.starts_with(kDownload)) {
    std::string_view p = rest.substr(kDownload.size());
    // The first slash ends the tag: "v1.2.3/a/b" is file "a/b" of "v1.2.3". With no slash, the
    // request falls through to the 404 at the end.
    size_t slash = p.find('/');
    if (slash != std::string_view::npos) {
      auto rel = releases_.find(std::string(p.substr(0, slash)));
      if (rel != releases_.end()) {
        auto file = rel->second.find(std::string(p.substr(slash + 1)));
        if (file != rel->second.end()) {
          HttpResponse r;
          r.body = file->second;
          return r;
        }
      }
    }
  }
  return HttpResponse::Text(404, "not found\n");
}

Result<std::string> MakeTarGz(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive passes &out back as data; returning n reports the whole block as taken.
  auto writer = [](archive*, void* data, const void* buf,
                   size_t n) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  // Keeps libarchive from padding the last block, so out ends where the gzip stream ends.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK) {
    std::string msg = archive_error_string(a);
    archive_write_free(a);
    return Fail("tar.gz: " + msg);
  }
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The tar header carries the size, so it must be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the end-of-archive marker and flushes gzip; out is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string Checksums(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, data] : files)
    out += Sha256Hex(data) + "  " + name + "\n";
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not give a negative index: 0xaf gives 10 and 15, "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

Result<Ed25519Key> Ed25519Key::Generate() {
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_keygen(ctx, &pkey) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail("ed25519 key generation failed");
  Ed25519Key k;
  k.private_key_.resize(32);
  k.public_key_.resize(32);
  size_t n = 32;
  EVP_PKEY_get_raw_private_key(
      pkey, reinterpret_cast<unsigned char*>(k.private_key_.data()), &n);
  // The call above overwrote n with the length it wrote, so the buffer size is set again.
  n = 32;
  EVP_PKEY_get_raw_public_key(
      pkey, reinterpret_cast<unsigned char*>(k.public_key_.data()), &n);
  EVP_PKEY_free(pkey);
  return k;
}

std::string Ed25519Key::PublicKeyHex() const { return HexEncode(public_key_); }

Result<std::string> Ed25519Key::Sign(std::string_view data) const {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr,
      reinterpret_cast<const unsigned char*>(private_key_.data()),
      private_key_.size());
  if (pkey == nullptr) return Fail("ed25519 key unusable");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  bool ok =
      EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  if (!ok) return Fail("ed25519 signing failed");
  return sig;
}

}  // namespace vn::fakeserver
