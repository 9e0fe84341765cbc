// `vn auth gen-service-key` and `vn auth mint-service-token`: an Ed25519 key
// pair whose public half the server trusts, and EdDSA tokens signed with it.
#include "cli/clibase/args.h"
#include "cli/internal/cmd/auth/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/servicetoken/servicetoken.h"
#include "platform/fs.h"

namespace vn::cmd::auth {

namespace {

// Makes a new pair on each call and stores or prints it. With an output directory the keys go into
// two files and the output names only their paths; without one both PEM texts, the private one
// included, go to stdout.
Status RunGenServiceKey(clibase::App& app, const std::string& out_dir,
                        const clibase::Options& opts) {
  VN_TRY(pair, servicetoken::GenerateKeyPair());
  if (!out_dir.empty()) {
    const std::string priv = platform::Join(out_dir, "service-key.pem");
    const std::string pub = platform::Join(out_dir, "service-key.pub.pem");
    // The private key first, so that a missing directory is made private.
    VN_CHECK_OK(workspace::WriteAtomicFile(priv, pair.private_pem, 0600));
    // The public half may be read by others, hence 0644 against 0600 for the private one. An
    // existing pair in the directory is written over, so tokens signed with the old key no longer
    // match the new public file.
    VN_CHECK_OK(workspace::WriteAtomicFile(pub, pair.public_pem, 0644));
    if (opts.JSONOutput()) {
      Json j = Json::object();
      j["private_key_path"] = priv;
      j["public_key_path"] = pub;
      return app.WriteJSONOutput(opts, j);
    }
    app.Stdout() << "wrote " << priv << " (keep secret) and " << pub << "\n"
                 << "Configure the server with VORNWELL_SERVICE_JWT_PUBLIC_KEY "
                    "(contents of "
                 << pub << ").\n";
    return Ok();
  }
  // Other key names than in the branch above: *_pem holds the key text and *_path a file name, so
  // a script can tell which of the two it received.
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["private_key_pem"] = pair.private_pem;
    j["public_key_pem"] = pair.public_pem;
    return app.WriteJSONOutput(opts, j);
  }
  app.Stdout() << "# Private key (keep secret; pass to `vn auth "
                  "mint-service-token --key`):\n"
               << pair.private_pem << "\n"
               << "# Public key (set as server "
                  "VORNWELL_SERVICE_JWT_PUBLIC_KEY):\n"
               << pair.public_pem << "\n";
  return Ok();
}

// Filled by the flag parser. The zero lifetime is only a start value, as the --ttl flag brings its
// own default of 24 hours.
struct MintFlags {
  std::string key, subject, email, issuer;
  bool email_verified = false;
  std::chrono::nanoseconds ttl{0};
};

// Signs a token locally, without contacting a server. The flag checks come before the key file is
// read, so a wrong command line is reported as such and not as a file error.
Status RunMintServiceToken(clibase::App& app, const MintFlags& f,
                           const clibase::Options& opts) {
  if (f.key.empty()) {
    return UserFail("invalid_args", "--key is required",
                    "Generate one with vn auth gen-service-key.");
  }
  if (f.subject.empty()) {
    return UserFail(
        "invalid_args", "--subject is required",
        "Pass the subject id to authenticate as, e.g. --subject svc_test.");
  }
  // There is nothing to mark as verified without an address. An email without --email-verified is
  // allowed and takes the Mint branch below.
  if (f.email_verified && f.email.empty()) {
    return UserFail("invalid_args", "--email-verified requires --email",
                    "Pass --email agent@example.com with --email-verified.");
  }
  VN_TRY(pem, platform::ReadFile(f.key));
  // Tokens are minted in whole seconds, and the cast cuts off the rest: a lifetime of 1500 ms
  // becomes 1 second.
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(f.ttl);
  // Verification is chosen by calling another function and not by an argument, so the plain Mint
  // path cannot mark an address as verified by a mixed-up flag.
  auto token =
      f.email_verified
          ? servicetoken::MintVerifiedEmail(pem, f.subject, f.email, f.issuer,
                                            lifetime)
          : servicetoken::Mint(pem, f.subject, f.email, f.issuer, lifetime);
  if (!token) return Fail(token.error());
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["token"] = *token;
    return app.WriteJSONOutput(opts, j);
  }
  // The bare token on one line, with no label, so that the output can be captured by a shell.
  app.Stdout() << *token << "\n";
  return Ok();
}

}  // namespace

// Builds both commands. Each keeps its flag values in a shared object that the Run closure holds
// too, since the flags point into it long after this function has returned.
std::vector<CommandPtr> ServiceKeyCommands(const Builder& b) {
  std::vector<CommandPtr> out;

  auto dir = std::make_shared<std::string>();
  auto gen = b.New(
      "gen-service-key",
      "Generate an Ed25519 service-token keypair (testing/service accounts)");
  SetArgs(*gen, clibase::NoArgs("vn auth gen-service-key [--out-dir DIR]"));
  gen->Flags().String(dir.get(), "out-dir", "",
                      "write service-key.pem and service-key.pub.pem to this "
                      "directory instead of stdout");
  gen->Run = [b, dir](command::Command&, const std::vector<std::string>&) {
    return RunGenServiceKey(b.app(), *dir, b.options());
  };
  // Moved into the list last: gen must not be used after this line, so flags and Run have to be
  // set before it.
  out.push_back(std::move(gen));

  auto f = std::make_shared<MintFlags>();
  auto mint = b.New(
      "mint-service-token",
      "Mint a signed service token to authenticate without Clerk (testing)");
  SetArgs(*mint, clibase::NoArgs(
                     "vn auth mint-service-token --key PRIV.pem --subject ID "
                     "[--email E] [--email-verified] [--issuer I] [--ttl "
                     "24h]"));
  auto& fl = mint->Flags();
  fl.String(&f->key, "key", "",
            "path to the Ed25519 private key PEM (required)");
  fl.String(&f->subject, "subject", "",
            "subject id to authenticate as (required)");
  fl.String(&f->email, "email", "", "optional email claim");
  fl.Bool(&f->email_verified, "email-verified", false,
          "mark the --email claim as verified (for testing vn claims accept)");
  // The server compares this claim with its own setting, so a custom issuer has to be set on both
  // sides.
  fl.String(&f->issuer, "issuer", std::string(servicetoken::kDefaultIssuer),
            "issuer claim (must match server VORNWELL_SERVICE_JWT_ISSUER)");
  fl.Duration(&f->ttl, "ttl", std::chrono::hours(24), "token lifetime");
  mint->Run = [b, f](command::Command&, const std::vector<std::string>&) {
    return RunMintServiceToken(b.app(), *f, b.options());
  };
  out.push_back(std::move(mint));
  return out;
}

}  // namespace vn::cmd::auth
