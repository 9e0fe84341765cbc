/*
 * Computes SHA-256 identifiers of contents and converts them between raw digests and their
 * "sha256:" text. Sha256 wraps the OpenSSL state; the one-shot functions, the stream reader and
 * BlobHasher all feed it and pass the digest to FormatHash. Blob identifiers differ from raw
 * hashes only in that kBlobDomain is fed before the content.
 */
#include "core/objectid/objectid.h"

// SHA256_Init and the rest are marked deprecated in OpenSSL 3 in favour of
// the digest interface; see objectid.h for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace vn::objectid {
namespace {

// The length is given because the text contains a zero byte, at which a plain string constructor
// would stop: 16 characters and the zero make 17. Changing any byte changes every blob identifier.
constexpr std::string_view kBlobDomain("vornwell.blob.v1\0", 17);
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

namespace {

SHA256_CTX* State(unsigned char* state) {
  return reinterpret_cast<SHA256_CTX*>(state);
}

}  // namespace

Sha256::Sha256() {
  // The header reserves plain bytes for the state, so this check is what makes the cast in State
  // fit the OpenSSL type.
  static_assert(sizeof(SHA256_CTX) == kStateSize && alignof(SHA256_CTX) <= 8);
  Reset();
}

void Sha256::Reset() { SHA256_Init(State(state_)); }

void Sha256::Update(std::string_view data) {
  // An empty view may have a null data pointer, which is kept from OpenSSL.
  if (!data.empty()) SHA256_Update(State(state_), data.data(), data.size());
}

Digest Sha256::Peek() const {
  SHA256_CTX copy;
  // SHA256_Final pads and alters the state it is given, so it works on a copy and the original can
  // take more data.
  std::memcpy(&copy, state_, sizeof copy);
  Digest d;
  SHA256_Final(d.data(), &copy);
  return d;
}

Digest Sha256::Finish() {
  Digest d;
  SHA256_Final(d.data(), State(state_));
  Reset();
  return d;
}

namespace {

constexpr std::string_view kHashPrefix = "sha256:";
constexpr size_t kHashTextSize = kHashPrefix.size() + 2 * 32;

// The two hex digits of each byte value, side by side: a digest's text is
// written a byte (two digits) at a time. A scan listing a checkout writes
// one for every file, and digit by digit that was some 80 ns a hash.
constexpr auto kHexPairs = [] {
  std::array<char, 512> t{};
  for (size_t b = 0; b < 256; ++b) {
    // Byte 0xA7 is 167, so its digits 'a' and '7' lie at 334 and 335.
    t[2 * b] = kHex[b >> 4];
    t[2 * b + 1] = kHex[b & 15];
  }
  return t;
}();

// Writes "sha256:" and the 32 bytes of a digest in hex at `at`.
char* WriteDigestText(const uint8_t* d, char* at) {
  // Needs room for 71 characters, 7 of prefix and 64 digits, and writes no terminating zero.
  at = std::copy(kHashPrefix.begin(), kHashPrefix.end(), at);
  for (size_t i = 0; i < 32; ++i, at += 2)
    std::memcpy(at, &kHexPairs[2 * size_t{d[i]}], 2);
  return at;
}

}  // namespace

std::string FormatHash(const Digest& d) {
  std::string out(kHashTextSize, '\0');
  WriteDigestText(d.data(), out.data());
  return out;
}

std::string HashView::ToText() const {
  std::string out(TextSize(), '\0');
  WriteText(out.data());
  return out;
}

size_t HashView::TextSize() const {
  return raw ? kHashTextSize : bytes.size();
}

// The caller must provide TextSize() bytes at `at`; a raw view must hold a full 32-byte digest.
char* HashView::WriteText(char* at) const {
  if (!raw) return std::copy(bytes.begin(), bytes.end(), at);
  return WriteDigestText(reinterpret_cast<const uint8_t*>(bytes.data()), at);
}

bool HashView::Is(std::string_view text) const {
  if (!raw) return bytes == text;
  constexpr std::string_view kPrefix = "sha256:";
  if (text.size() != kPrefix.size() + 64 || !text.starts_with(kPrefix))
    return false;
  const char* p = text.data() + kPrefix.size();
  for (size_t i = 0; i < 32; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    // The comparison is with lower-case digits only, so an upper-case text does not match,
    // although ParseHash would read it.
    if (p[2 * i] != kHex[b >> 4] || p[2 * i + 1] != kHex[b & 15]) return false;
  }
  return true;
}

bool HashView::operator==(const HashView& o) const {
  // Two views of the same form compare byte by byte; otherwise the raw one is checked against the
  // other's text.
  if (raw == o.raw) return bytes == o.bytes;
  return raw ? Is(o.bytes) : o.Is(bytes);
}

bool ParseHash(std::string_view hash, Digest* d) {
  if (hash.size() != 71 || !hash.starts_with("sha256:")) return false;
  // The value of each hex digit, 16 for every other byte.
  static constexpr auto kNibble = [] {
    std::array<uint8_t, 256> t{};
    t.fill(16);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
    return t;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(hash.data()) + 7;
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t hi = kNibble[p[2 * i]];
    const uint8_t lo = kNibble[p[2 * i + 1]];
    // Digit values stop at 15, so bit 16 is set only if either character is no hex digit. Bytes
    // before the bad pair have already been written to *d by then.
    if ((hi | lo) & 16) return false;
    (*d)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string RawContentHash(std::string_view content) {
  Sha256 h;
  h.Update(content);
  return FormatHash(h.Peek());
}

std::string BlobID(std::string_view content) {
  Sha256 h;
  h.Update(kBlobDomain);
  h.Update(content);
  return FormatHash(h.Peek());
}

Result<std::string> RawContentHashReader(std::istream& in, int64_t* n) {
  Sha256 h;
  *n = 0;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last block is usually short and makes read set the fail bit, yet its bytes count; they
    // are hashed before the loop tests the stream again.
    std::streamsize got = in.gcount();
    if (got > 0) {
      h.Update(std::string_view(buf, static_cast<size_t>(got)));
      *n += got;
    }
  }
  // Reaching the end also ends the loop, but only a real read error sets the bad bit.
  if (in.bad()) return Fail("read failed");
  return FormatHash(h.Peek());
}

struct BlobHasher::Digests {
  Sha256 raw;
  Sha256 blob;
};

BlobHasher::BlobHasher() : d_(std::make_unique<Digests>()) {
  // The domain must come before any content, so it is fed on construction; size_ does not count
  // it.
  d_->blob.Update(kBlobDomain);
}
BlobHasher::~BlobHasher() = default;
BlobHasher::BlobHasher(BlobHasher&&) noexcept = default;
// Moving transfers the unique_ptr, so a moved-from hasher has no digests and must be assigned to
// before it is used again.
BlobHasher& BlobHasher::operator=(BlobHasher&&) noexcept = default;

size_t BlobHasher::Write(std::string_view data) {
  if (data.empty()) return 0;
  d_->raw.Update(data);
  d_->blob.Update(data);
  size_ += static_cast<int64_t>(data.size());
  return data.size();
}

std::string BlobHasher::RawContentHash() const {
  return FormatHash(d_->raw.Peek());
}
std::string BlobHasher::BlobID() const { return FormatHash(d_->blob.Peek()); }

Result<std::string> RandomID(std::string_view prefix) {
  uint8_t raw[16];
  // RAND_bytes returns 1 only on success; otherwise raw must not be used, and no identifier is
  // made.
  if (RAND_bytes(raw, sizeof raw) != 1)
    return Fail("read random bytes: secure random source failed");
  std::string out(prefix);
  out += '_';
  for (uint8_t b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace vn::objectid
