// The pieces shared by the metadata files written as records of one size
// and read where they lie in the file (the stat cache, the base snapshot):
// little-endian numbers read and written at any place, and the checksum
// that vouches for a file's bytes.
#ifndef VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
#define VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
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

// A file of the records form made in one buffer: its header, room for the
// records, then the text as it is added, so that the file is never copied
// whole to be put together. Offsets into the text are from its start.
class RecordsBuffer {
 public:
  // count: the records that will be added (more or fewer only cost a move
  // of the text); text_guess: the text's size, as far as it is known.
  RecordsBuffer(size_t header, size_t record, size_t count, size_t text_guess);
  // Appends s to the text; where it starts in the text.
  size_t Text(std::string_view s);
  size_t text_size() const { return buf_.size() - text_at_; }
  // The next record's bytes, zeroed; valid until the next call.
  char* Record();
  size_t records() const { return n_; }
  // The file's bytes, the records right after the header (whose bytes are
  // zero: the caller writes them).
  std::string Finish();

 private:
  std::string buf_;
  size_t header_, record_, room_, n_ = 0, text_at_;
};

// A 64-bit checksum of the bytes (not a cryptographic one: it tells a file
// damaged on disk from one as written), in four lanes of eight bytes at a
// time.
uint64_t Checksum64(std::string_view data);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
