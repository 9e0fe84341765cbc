/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes it as hexadecimal text; both
 * "sha256:" forms share one helper that hashes an optional prefix before the content.
 */
#include "testing/fakeserver/digest.h"

#include <openssl/evp.h>

#include <array>

namespace vn::fakeserver {
namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    // The high half of the byte comes first: 0x3f gives '3', then 'f'.
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string Sha256HexOf(std::string_view prefix, std::string_view data) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  if (!prefix.empty()) EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, md.data(), &len);
  EVP_MD_CTX_free(ctx);
  return Hex(md.data(), len);
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return Sha256HexOf({}, data); }

std::string ContentHash(std::string_view content) {
  return "sha256:" + Sha256Hex(content);
}

std::string BlobId(std::string_view content) {
  // The length is given because a plain C string would end at the zero byte: 16 characters of text
  // plus that byte make 17.
  static constexpr std::string_view kDomain{"vornwell.blob.v1\0", 17};
  return "sha256:" + Sha256HexOf(kDomain, content);
}

}  // namespace vn::fakeserver
