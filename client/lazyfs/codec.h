// Byte-level building blocks of the lazy file system's formats: CRC-32C
// (Castagnoli), FNV-1 and FNV-1a 64, base-128 varints with zig-zag signed
// values, and little-endian fixed-width integers.
#ifndef VN_CLIENT_LAZYFS_CODEC_H_
#define VN_CLIENT_LAZYFS_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vn::lazyfs {

// CRC-32C continued from crc (0 to start): the reflected polynomial 0x82F63B78
// with initial value and final exclusive-or all ones. Uses the processor's
// CRC32 instruction where it has one and a slicing table otherwise.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);
inline uint32_t Crc32c(std::string_view s) {
  return Crc32c(0, s.data(), s.size());
}
// The table form alone, so that tests can compare both forms.
uint32_t Crc32cPortable(uint32_t crc, const void* data, size_t n);

inline constexpr uint64_t kFnvOffset64 = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime64 = 0x100000001b3ULL;

// FNV-1a 64: exclusive-or each byte in, then multiply.
inline uint64_t Fnv1a64(std::string_view s, uint64_t h = kFnvOffset64) {
  for (unsigned char c : s) {
    h ^= c;
    h *= kFnvPrime64;
  }
  return h;
}
// FNV-1 64: multiply, then exclusive-or each byte in.
inline uint64_t Fnv1_64(std::string_view s, uint64_t h = kFnvOffset64) {
  for (unsigned char c : s) {
    h *= kFnvPrime64;
    h ^= c;
  }
  return h;
}

inline uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag(uint64_t u) {
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

void AppendUvarint(std::string& out, uint64_t v);
inline void AppendVarint(std::string& out, int64_t v) {
  AppendUvarint(out, ZigZag(v));
}
void AppendU16(std::string& out, uint16_t v);
void AppendU32(std::string& out, uint32_t v);
uint32_t LoadU32(const char* p);
uint16_t LoadU16(const char* p);

// A cursor over bytes with a sticky failure flag: once a read fails every later
// read gives zero or empty and ok() stays false.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - pos_; }
  size_t pos() const { return pos_; }
  uint8_t Byte();
  // At most 10 bytes, and a tenth byte may only be 0 or 1.
  uint64_t Uvarint();
  int64_t Varint() { return UnZigZag(Uvarint()); }
  // n bytes; fails when fewer remain.
  std::string_view Bytes(uint64_t n);
  // A uvarint length followed by that many bytes.
  std::string_view Str() { return Bytes(Uvarint()); }
  void Fail() { ok_ = false; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_CODEC_H_
