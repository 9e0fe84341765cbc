// What a release download brings: the archive (tar.gz or zip, by the first
// byte), the checksum list and the signature file.
#include "cli/internal/selfupdate/install.h"
#include "cli/internal/selfupdate/release.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  namespace su = vn::selfupdate;
  auto parts = vn::fuzz::Parts(vn::fuzz::Bytes(data + 1, size - 1), 3);
  const char* asset = data[0] & 1 ? "vn_linux_amd64.zip" : "vn_linux_amd64.tar.gz";
  (void)su::ExtractVN(asset, parts[0]);
  (void)su::VerifyChecksum(parts[1], asset, parts[0]);
  (void)su::parseReleaseSignature(parts[2]);
  (void)su::decodeHexOrBase64(parts[2]);
  (void)su::ParseVersion(parts[1]);
  (void)su::ValidateReleaseTag(parts[1]);
  return 0;
}
