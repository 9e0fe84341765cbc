// The two digests that name a content: the content hash (SHA-256 of the bytes)
// and the blob id (SHA-256 of "vornwell.blob.v1", one zero byte and the bytes),
// both written "sha256:" and 64 lower-case hexadecimal digits.
#ifndef VN_TESTING_FAKESERVER_DIGEST_H_
#define VN_TESTING_FAKESERVER_DIGEST_H_

#include <string>
#include <string_view>

namespace vn::fakeserver {

// Lower-case hexadecimal SHA-256 of data.
std::string Sha256Hex(std::string_view data);
// "sha256:" + Sha256Hex(content).
std::string ContentHash(std::string_view content);
// "sha256:" + hex SHA-256 of "vornwell.blob.v1" "\0" content.
std::string BlobId(std::string_view content);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_DIGEST_H_
