// The releases area of the service's web side: "<base>/latest" redirects to the
// latest release's tag page "<base>/tag/<tag>", and
// "<base>/download/<tag>/<file>" serves a release's files (archives,
// "checksums.txt", "checksums.txt.sig"). Fixtures are built at test time with
// MakeTarGz, Checksums and Ed25519Key.
#ifndef VN_TESTING_FAKESERVER_RELEASES_H_
#define VN_TESTING_FAKESERVER_RELEASES_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "testing/fakeserver/http_server.h"

namespace vn::fakeserver {

class ReleaseStore {
 public:
  // Adds or replaces a release; files maps file names to their bytes.
  void Add(const std::string& tag, std::map<std::string, std::string> files);
  // The tag "<base>/latest" leads to; empty makes it answer 404.
  void SetLatest(std::string tag);
  std::string latest() const;

  // Answers a request whose path lies below the releases base; rest is the path
  // after the base ("/latest", "/download/v1.2.3/checksums.txt"). base_url is
  // the absolute base address, used in redirects.
  HttpResponse Serve(const HttpRequest& req, std::string_view rest,
                     std::string_view base_url) const;

 private:
  mutable std::mutex mu_;
  std::string latest_;
  std::map<std::string, std::map<std::string, std::string>> releases_;
};

// A tar.gz archive holding the given regular files (name -> bytes) with mode
// 0755.
Result<std::string> MakeTarGz(
    const std::vector<std::pair<std::string, std::string>>& files);

// A "checksums.txt" in the format of sha256sum: "<hex>  <name>\n" per file.
std::string Checksums(const std::map<std::string, std::string>& files);

// An Ed25519 key pair made at test time.
class Ed25519Key {
 public:
  static Result<Ed25519Key> Generate();
  const std::string& public_key() const { return public_key_; }  // 32 raw bytes
  std::string PublicKeyHex() const;
  // The 64-byte signature of data.
  Result<std::string> Sign(std::string_view data) const;

 private:
  std::string private_key_;  // 32-byte seed
  std::string public_key_;
};

std::string HexEncode(std::string_view bytes);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_RELEASES_H_
