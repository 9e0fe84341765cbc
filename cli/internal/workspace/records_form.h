// The pieces shared by the metadata files written as records of one size
// and read where they lie in the file (the stat cache, the base snapshot):
// little-endian numbers read and written at any place, and the checksum
// that vouches for a file's bytes.
#ifndef VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
#define VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vn::workspace::internal {

static_assert(std::endian::native == std::endian::little,
              "the records are read and written as they lie in memory");

template <class T>
T LoadLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void StoreLE(char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A 64-bit checksum of the bytes (not a cryptographic one: it tells a file
// damaged on disk from one as written), in four lanes of eight bytes at a
// time.
uint64_t Checksum64(std::string_view data);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
