#include "contracts/servicetoken/servicetoken.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vn::servicetoken {
namespace {

namespace fs = std::filesystem;

class ServiceTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "servicetoken-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::string Read(const std::string& path) {
    std::stringstream ss;
    ss << std::ifstream(path, std::ios::binary).rdbuf();
    return ss.str();
  }
  // Runs a shell command; true on exit status 0.
  bool Run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }

  fs::path dir_;
};

std::string Base64URLDecode(std::string_view in) {
  std::string b64(in);
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64 += '=';
  static const std::string kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    acc = acc << 6 | static_cast<uint32_t>(kChars.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

struct Parts {
  std::string header, claims, signing_input, signature;
};
Parts Split(const std::string& token) {
  size_t a = token.find('.');
  size_t b = token.find('.', a + 1);
  return {Base64URLDecode(token.substr(0, a)),
          Base64URLDecode(token.substr(a + 1, b - a - 1)), token.substr(0, b),
          Base64URLDecode(token.substr(b + 1))};
}

TEST_F(ServiceTokenTest, TokensVerifyWithOpenSSL) {
  auto pair = GenerateKeyPair();
  ASSERT_TRUE(pair) << pair.error().Text();
  EXPECT_TRUE(pair->private_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair->public_pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pair->public_pem.ends_with("-----END PUBLIC KEY-----\n"));
  std::string priv = Write("priv.pem", pair->private_pem);
  std::string pub = Write("pub.pem", pair->public_pem);
  // openssl reads our PKCS#8 file and derives the same public key from it.
  ASSERT_TRUE(Run("openssl pkey -in " + priv + " -pubout -out " +
                  (dir_ / "derived.pem").string()));
  EXPECT_EQ(Read((dir_ / "derived.pem").string()), pair->public_pem);
  ASSERT_TRUE(ParsePrivateKey("\n  " + pair->private_pem + "  \n"));

  auto token =
      Mint(pair->private_pem, "svc-1", "", "", std::chrono::seconds(0));
  ASSERT_TRUE(token) << token.error().Text();
  Parts p = Split(*token);
  EXPECT_EQ(p.header, R"({"alg":"EdDSA","typ":"JWT"})");
  auto claims = nlohmann::ordered_json::parse(p.claims);
  EXPECT_EQ(claims["iss"], "vornwell-service");
  EXPECT_EQ(claims["sub"], "svc-1");
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
  EXPECT_FALSE(claims.contains("email"));
  ASSERT_EQ(p.signature.size(), 64u);

  std::string data = Write("data", p.signing_input);
  std::string sig = Write("sig", p.signature);
  std::string verify = "openssl pkeyutl -verify -pubin -inkey " + pub +
                       " -rawin -in " + data + " -sigfile " + sig;
  EXPECT_TRUE(Run(verify));
  Write("data", p.signing_input + "x");
  EXPECT_FALSE(Run(verify));  // the check really checks

  auto mail =
      Mint(pair->private_pem, "u", "a@b.c", "iss-x", std::chrono::minutes(5));
  auto mail_claims = nlohmann::ordered_json::parse(Split(*mail).claims);
  std::vector<std::string> keys;
  for (auto& [k, v] : mail_claims.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"email", "exp", "iat", "iss", "sub"}));
  EXPECT_EQ(
      mail_claims["exp"].get<int64_t>() - mail_claims["iat"].get<int64_t>(),
      300);
  auto verified = MintVerifiedEmail(pair->private_pem, "u", "a@b.c", "", {});
  EXPECT_EQ(nlohmann::json::parse(Split(*verified).claims)["email_verified"],
            true);
}

TEST_F(ServiceTokenTest, Refusals) {
  std::string rsa = (dir_ / "rsa.pem").string();
  ASSERT_TRUE(
      Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
          rsa));
  auto r = ParsePrivateKey(Read(rsa));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "private key is RSA, want ed25519");
  EXPECT_EQ(ParsePrivateKey("no pem here").error().Text(),
            "invalid private key PEM");
  EXPECT_FALSE(ParsePrivateKey(
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  // The e-mail check comes before the key is read.
  EXPECT_EQ(MintVerifiedEmail("garbage", "u", "  ", "", {}).error().Text(),
            "email is required");
  auto pair = GenerateKeyPair();
  EXPECT_EQ(Mint(pair->private_pem, " ", "", "", {}).error().Text(),
            "subject is required");
  EXPECT_EQ(Mint("garbage", "u", "", "", {}).error().Text(),
            "invalid private key PEM");
}

}  // namespace
}  // namespace vn::servicetoken
