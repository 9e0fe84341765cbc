// Service tokens: a holder of an Ed25519 key pair mints short-lived JSON Web
// Tokens (EdDSA) naming a subject, and optionally a verified e-mail address,
// that the service accepts as credentials. Keys travel as PEM texts: PKCS#8 for
// the private key, SubjectPublicKeyInfo for the public key.
#ifndef VN_CONTRACTS_SERVICETOKEN_SERVICETOKEN_H_
#define VN_CONTRACTS_SERVICETOKEN_SERVICETOKEN_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vn::servicetoken {

inline constexpr std::string_view kDefaultIssuer = "vornwell-service";

struct KeyPair {
  std::string private_pem;  // "-----BEGIN PRIVATE KEY-----" block
  std::string public_pem;   // "-----BEGIN PUBLIC KEY-----" block
};

// An Ed25519 private key.
class PrivateKey {
 public:
  EVP_PKEY* get() const { return key_.get(); }
  // The 64-byte Ed25519 signature of data.
  vn::Result<std::string> Sign(std::string_view data) const;

 private:
  friend vn::Result<PrivateKey> ParsePrivateKey(std::string_view pem);
  std::shared_ptr<EVP_PKEY> key_;
};

// A new key pair from the system's secure random source.
vn::Result<KeyPair> GenerateKeyPair();

// The Ed25519 key of the first PEM block (whatever its block type) of the text.
vn::Result<PrivateKey> ParsePrivateKey(std::string_view pem);

// A token for subject, with the e-mail address when one is given. An empty
// issuer means kDefaultIssuer; a lifetime of zero or less means one hour.
vn::Result<std::string> Mint(std::string_view private_pem,
                             std::string_view subject, std::string_view email,
                             std::string_view issuer,
                             std::chrono::seconds lifetime);
// The same with "email_verified": true; the e-mail address is required.
vn::Result<std::string> MintVerifiedEmail(std::string_view private_pem,
                                          std::string_view subject,
                                          std::string_view email,
                                          std::string_view issuer,
                                          std::chrono::seconds lifetime);

}  // namespace vn::servicetoken

#endif  // VN_CONTRACTS_SERVICETOKEN_SERVICETOKEN_H_
