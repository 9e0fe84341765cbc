// Service keys and tokens end to end, checked by openssl: the PEM pair that
// gen-service-key writes, the EdDSA signature and claims of a minted token,
// and the refusal of a key of another algorithm.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Base64URLDecode(std::string_view in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return "";
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = s.find('.', start)) != std::string::npos;
       start = dot + 1) {
    parts.push_back(s.substr(start, dot - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

TEST(AuthServiceKeyTest, KeyPairAndTokenVerifyWithOpenSSL) {
  Sandbox box;
  RunResult gen = box.Vn({"auth", "gen-service-key", "--out-dir", "keys/new"});
  ASSERT_TRUE(Succeeded(gen));
  const fs::path priv = box.work() / "keys/new/service-key.pem";
  const fs::path pub = box.work() / "keys/new/service-key.pub.pem";
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(box.work() / "keys/new").permissions() & fs::perms::all,
            fs::perms::owner_all);
  RunResult text =
      box.Run("openssl", {"pkey", "-in", priv.string(), "-noout", "-text"});
  ASSERT_TRUE(Succeeded(text));
  EXPECT_NE(text.out.find("ED25519 Private-Key"), std::string::npos)
      << text.out;
  ASSERT_TRUE(Succeeded(
      box.Run("openssl", {"pkey", "-pubin", "-in", pub.string(), "-noout"})));

  RunResult minted =
      box.Vn({"auth", "mint-service-token", "--key", priv.string(), "--subject",
              "svc_test", "--email", "svc@example.com", "--email-verified",
              "--ttl", "2h", "--issuer", ""});
  ASSERT_TRUE(Succeeded(minted));
  std::string token = minted.out.substr(0, minted.out.size() - 1);
  std::vector<std::string> parts = SplitDots(token);
  ASSERT_EQ(parts.size(), 3u) << token;
  EXPECT_EQ(json::parse(Base64URLDecode(parts[0])),
            json({{"alg", "EdDSA"}, {"typ", "JWT"}}));
  json claims = json::parse(Base64URLDecode(parts[1]));
  EXPECT_EQ(claims["sub"], "svc_test");
  EXPECT_EQ(claims["iss"], "vornwell-service");
  EXPECT_EQ(claims["email"], "svc@example.com");
  EXPECT_EQ(claims["email_verified"], true);
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 7200);

  box.WriteFile("signed", parts[0] + "." + parts[1]);
  box.WriteFile("sig", Base64URLDecode(parts[2]));
  RunResult verify = box.Run(
      "openssl",
      {"pkeyutl", "-verify", "-pubin", "-inkey", pub.string(), "-rawin", "-in",
       box.Path("signed").string(), "-sigfile", box.Path("sig").string()});
  EXPECT_TRUE(Succeeded(verify));
  box.WriteFile("signed", parts[0] + "." + parts[1] + "x");
  EXPECT_FALSE(Succeeded(box.Run(
      "openssl",
      {"pkeyutl", "-verify", "-pubin", "-inkey", pub.string(), "-rawin", "-in",
       box.Path("signed").string(), "-sigfile", box.Path("sig").string()})));

  // A second run replaces both files.
  const std::string old_pub = box.ReadFile(pub);
  ASSERT_TRUE(
      Succeeded(box.Vn({"auth", "gen-service-key", "--out-dir", "keys/new"})));
  EXPECT_NE(box.ReadFile(pub), old_pub);
}

TEST(AuthServiceKeyTest, RefusesOtherKeysAndMissingFlags) {
  Sandbox box;
  ASSERT_TRUE(
      Succeeded(box.Run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                    "rsa_keygen_bits:2048", "-out",
                                    box.Path("rsa.pem").string()})));
  RunResult rsa = box.Vn({"auth", "mint-service-token", "--key",
                          box.Path("rsa.pem").string(), "--subject", "svc"});
  EXPECT_TRUE(ExitedWith(rsa, 1));
  EXPECT_NE(rsa.err.find("want ed25519"), std::string::npos) << Describe(rsa);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--subject", "svc"}, "--key is required"},
      {{"--key", "k.pem"}, "--subject is required"},
      {{"--key", "k.pem", "--subject", "svc", "--email-verified"},
       "--email-verified requires --email"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"auth", "mint-service-token"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = box.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1));
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
  }

  RunResult json_pair = box.Vn({"auth", "gen-service-key", "--json"});
  ASSERT_TRUE(Succeeded(json_pair));
  json pair = json::parse(json_pair.out);
  EXPECT_TRUE(pair["private_key_pem"].get<std::string>().starts_with(
      "-----BEGIN PRIVATE KEY-----"));
  EXPECT_TRUE(pair["public_key_pem"].get<std::string>().starts_with(
      "-----BEGIN PUBLIC KEY-----"));
}

}  // namespace
}  // namespace vn::e2e
