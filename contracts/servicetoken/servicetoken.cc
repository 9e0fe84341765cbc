#include "contracts/servicetoken/servicetoken.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/encoding/json.h"
#include "core/encoding/utf8.h"

namespace vn::servicetoken {

namespace {

// The most recent OpenSSL failure text, or fallback.
std::string OpenSSLError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(fallback) + ": " + buf;
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string Base64URL(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

vn::Result<std::string> MintToken(std::string_view private_pem,
                                  std::string_view subject,
                                  std::string_view email, bool verified,
                                  std::string_view issuer,
                                  std::chrono::seconds lifetime) {
  VN_TRY(key, ParsePrivateKey(private_pem));
  if (encoding::TrimSpace(subject).empty())
    return vn::Fail("subject is required");
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (lifetime <= std::chrono::seconds::zero())
    lifetime = std::chrono::hours(1);
  // Claims with their keys in sorted order.
  encoding::Json claims = encoding::Json::object();
  if (!email.empty()) claims["email"] = std::string(email);
  if (verified) claims["email_verified"] = true;
  claims["exp"] = now + lifetime.count();
  claims["iat"] = now;
  claims["iss"] =
      issuer.empty() ? std::string(kDefaultIssuer) : std::string(issuer);
  claims["sub"] = std::string(subject);
  encoding::Json header = {{"alg", "EdDSA"}, {"typ", "JWT"}};
  std::string signing_input;
  try {
    signing_input = Base64URL(encoding::MarshalJSON(header)) + "." +
                    Base64URL(encoding::MarshalJSON(claims));
  } catch (const std::exception& e) {
    return vn::Fail(std::string("encode claims: ") + e.what());
  }
  VN_TRY(signature, key.Sign(signing_input));
  return signing_input + "." + Base64URL(signature);
}

}  // namespace

vn::Result<std::string> PrivateKey::Sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) !=
          1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()),
                     &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return vn::Fail(OpenSSLError("sign token"));
  }
  sig.resize(len);
  return sig;
}

vn::Result<KeyPair> GenerateKeyPair() {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                EVP_PKEY_free);
  if (!key) return vn::Fail(OpenSSLError("generate ed25519 key"));
  BioPtr priv(BIO_new(BIO_s_mem()), BIO_free);
  BioPtr pub(BIO_new(BIO_s_mem()), BIO_free);
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0,
                               nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    return vn::Fail(OpenSSLError("encode ed25519 key"));
  }
  return KeyPair{BioText(priv.get()), BioText(pub.get())};
}

vn::Result<PrivateKey> ParsePrivateKey(std::string_view pem) {
  std::string_view text = encoding::TrimSpace(pem);
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
             BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return vn::Fail("invalid private key PEM");
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der(
      data, [](unsigned char* p) { OPENSSL_free(p); });
  const unsigned char* p = der.get();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)>
      info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len), PKCS8_PRIV_KEY_INFO_free);
  if (!info) return vn::Fail(OpenSSLError("parse PKCS#8 private key"));
  std::shared_ptr<EVP_PKEY> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
  if (!key) return vn::Fail(OpenSSLError("parse PKCS#8 private key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return vn::Fail(std::string("private key is ") + (type ? type : "unknown") +
                    ", want ed25519");
  }
  PrivateKey out;
  out.key_ = std::move(key);
  return out;
}

vn::Result<std::string> Mint(std::string_view private_pem,
                             std::string_view subject, std::string_view email,
                             std::string_view issuer,
                             std::chrono::seconds lifetime) {
  return MintToken(private_pem, subject, email, false, issuer, lifetime);
}

vn::Result<std::string> MintVerifiedEmail(std::string_view private_pem,
                                          std::string_view subject,
                                          std::string_view email,
                                          std::string_view issuer,
                                          std::chrono::seconds lifetime) {
  if (encoding::TrimSpace(email).empty()) return vn::Fail("email is required");
  return MintToken(private_pem, subject, email, true, issuer, lifetime);
}

}  // namespace vn::servicetoken
