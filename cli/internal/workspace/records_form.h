// The pieces shared by the metadata files written as records of one size
// and read where they lie in the file (the stat cache, the base snapshot):
// little-endian numbers read and written at any place, and the checksum
// that vouches for a file's bytes.
#ifndef VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
#define VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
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
  // The file's bytes: the header (magic, version, the checksum, the record
  // count, the text's size, then fields, eight bytes each; see
  // ReadRecordsLayout), the records right after it, then the text.
  std::string Finish(std::string_view magic, uint8_t version,
                     std::initializer_list<uint64_t> fields = {});

 private:
  std::string buf_;
  size_t header_, record_, room_, n_ = 0, text_at_;
};

// A file of the records form as it lies in memory: "magic" (four bytes),
// the version byte and three zero bytes, at 8 the checksum (Checksum64) of
// every byte from 16 on, at 16 the record count and at 24 the text's size
// (u64 each), the caller's own fields up to header bytes, the records of
// record bytes each, then the text. Nothing when the header is not the
// magic and version's, the sizes do not add up to the file's exactly, or
// the checksum fails.
struct RecordsLayout {
  std::string_view header, records, text;
  size_t count = 0;
};
std::optional<RecordsLayout> ReadRecordsLayout(std::string_view data,
                                               std::string_view magic,
                                               uint8_t version, size_t header,
                                               size_t record);

}  // namespace vn::workspace::internal

namespace vn::workspace {

// A 64-bit checksum of the bytes (not a cryptographic one: it tells a file
// damaged on disk, or changed by hand, from one as written), in four lanes of
// eight bytes at a time.
uint64_t Checksum64(std::string_view data);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_RECORDS_FORM_H_
