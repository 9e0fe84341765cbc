// Names of contents. A raw content hash is "sha256:" and the hex SHA-256 of the
// content; a blob identifier, under which the server stores a content, is
// "sha256:" and the hex SHA-256 of the domain text "vornwell.blob.v1", one zero
// byte and the content. The two differ for every content.
#ifndef VN_CORE_OBJECTID_OBJECTID_H_
#define VN_CORE_OBJECTID_OBJECTID_H_

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::objectid {

using Digest = std::array<uint8_t, 32>;

// One SHA-256 computation in progress, through OpenSSL's SHA-256 block
// functions (which use the processor's SHA instructions where it has them).
// They are called directly rather than through OpenSSL's digest interface:
// that one sets up OpenSSL's providers and reads its configuration on first
// use, most of a millisecond per process, where a status of a tree with a
// few links would hash a few bytes.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest of what was fed so far; the computation goes on.
  Digest Peek() const;
  // The digest of what was fed; the state starts over, ready for reuse.
  Digest Finish();
  void Reset();

 private:
  // OpenSSL's SHA256_CTX, held in place (objectid.cc checks its size).
  static constexpr size_t kStateSize = 112;
  alignas(8) unsigned char state_[kStateSize];
};

std::string RawContentHash(std::string_view content);
std::string BlobID(std::string_view content);

// The raw content hash of everything read from in. *n receives the number of
// bytes read, also when reading fails.
Result<std::string> RawContentHashReader(std::istream& in, int64_t* n);

// "sha256:" and the lower-case hex of the digest.
std::string FormatHash(const Digest& d);
// The digest of a hash text that is exactly "sha256:" and 64 hex digits of
// either case; false for any other text.
bool ParseHash(std::string_view hash, Digest* d);

// A content hash as it lies where it is stored: the 32 raw bytes of a digest,
// which stand for its FormatHash text, or a hash text. It views bytes that
// belong to someone else.
struct HashView {
  std::string_view bytes;
  bool raw = false;

  static HashView Raw(const uint8_t* digest) {
    return {std::string_view(reinterpret_cast<const char*>(digest), 32), true};
  }
  static HashView Text(std::string_view text) { return {text, false}; }

  bool empty() const { return bytes.empty(); }
  // The hash text.
  std::string ToText() const;
  // The length of the hash text, and the text itself written at `at` (the
  // end of what was written is returned), for a caller that keeps many in
  // one buffer.
  size_t TextSize() const;
  char* WriteText(char* at) const;
  // Whether the hash text is text, without building it.
  bool Is(std::string_view text) const;
  bool operator==(const HashView& o) const;
};

// Computes both identifiers of a content in one pass. Asking for an identifier
// does not end the hasher: more bytes may be written and the identifiers asked
// again.
class BlobHasher {
 public:
  BlobHasher();
  ~BlobHasher();
  BlobHasher(BlobHasher&&) noexcept;
  BlobHasher& operator=(BlobHasher&&) noexcept;

  size_t Write(std::string_view data);
  std::string RawContentHash() const;
  std::string BlobID() const;
  int64_t Size() const { return size_; }

 private:
  struct Digests;
  std::unique_ptr<Digests> d_;
  int64_t size_ = 0;
};

inline BlobHasher NewBlobHasher() { return BlobHasher(); }

// prefix + "_" + 32 lower-case hex digits of 16 secure random bytes.
Result<std::string> RandomID(std::string_view prefix);

}  // namespace vn::objectid

#endif  // VN_CORE_OBJECTID_OBJECTID_H_
