/*
 * Builds and checks a binary form of three parts: a fixed-size header, an array of equal-size
 * records and a run of text. RecordsBuffer takes Text and Record calls in any order; Finish then
 * closes the unused gap, fills in the header and moves the buffer out, so it comes last and once.
 * ReadRecordsLayout accepts only data whose magic, version, sizes and checksum agree.
 */
#include "cli/internal/workspace/records_form.h"

namespace vn::workspace::internal {

RecordsBuffer::RecordsBuffer(size_t header, size_t record, size_t count,
                             size_t text_guess)
    : header_(header),
      record_(record),
      room_(count),
      text_at_(header + record * count) {
  // Room reserved and not written costs no memory.
  buf_.reserve(text_at_ + text_guess);
  buf_.resize(text_at_, '\0');
}

size_t RecordsBuffer::Text(std::string_view s) {
  // The offset counts from the start of the text, so it stays right when Record or Finish shifts
  // the text.
  const size_t at = text_size();
  buf_.append(s);
  return at;
}

// The pointer holds only until the next Text or Record call, as either may reallocate the buffer.
char* RecordsBuffer::Record() {
  if (n_ == room_) {
    // Room for 0 grows to 16, then 32, then 64. Each growth shifts the whole text, so doubling
    // keeps that rare.
    const size_t more = room_ < 16 ? 16 : room_;
    buf_.insert(text_at_, more * record_, '\0');
    room_ += more;
    text_at_ += more * record_;
  }
  return buf_.data() + header_ + record_ * n_++;
}

std::string RecordsBuffer::Finish(std::string_view magic, uint8_t version,
                                  std::initializer_list<uint64_t> fields) {
  const size_t end = header_ + record_ * n_;
  const size_t text = text_size();
  if (end < text_at_) buf_.erase(end, text_at_ - end);
  text_at_ = end;
  // The header must hold 32 bytes plus 8 for each extra field. Bytes 5 to 7 stay zero from the
  // constructor, and the reader insists on that.
  std::memcpy(buf_.data(), magic.data(), 4);
  buf_[4] = static_cast<char>(version);
  StoreLE(buf_.data() + 16, static_cast<uint64_t>(n_));
  StoreLE(buf_.data() + 24, static_cast<uint64_t>(text));
  char* at = buf_.data() + 32;
  for (uint64_t f : fields) {
    StoreLE(at, f);
    at += 8;
  }
  // Comes last, since it covers everything from byte 16 on, the counts and fields included.
  StoreLE(buf_.data() + 8, Checksum64(std::string_view(buf_).substr(16)));
  return std::move(buf_);
}

std::optional<RecordsLayout> ReadRecordsLayout(std::string_view data,
                                               std::string_view magic,
                                               uint8_t version, size_t header,
                                               size_t record) {
  if (data.size() < header || data.substr(0, 4) != magic ||
      static_cast<uint8_t>(data[4]) != version ||
      data.substr(5, 3) != std::string_view("\0\0\0", 3)) {
    return std::nullopt;
  }
  const auto count = LoadLE<uint64_t>(data.data() + 16);
  const auto text = LoadLE<uint64_t>(data.data() + 24);
  // Dividing avoids overflow: with room 40 and 8-byte records, a count of 6 is refused, and a
  // count of 3 requires exactly 16 bytes of text.
  const uint64_t room = data.size() - header;
  // The sizes must add up to the file's exactly, without overflowing.
  if (count > room / record || text != room - count * record)
    return std::nullopt;
  if (LoadLE<uint64_t>(data.data() + 8) != Checksum64(data.substr(16)))
    return std::nullopt;
  // The parts are views into data, which must outlive them.
  RecordsLayout out;
  out.count = static_cast<size_t>(count);
  out.header = data.substr(0, header);
  out.records = data.substr(header, out.count * record);
  out.text = data.substr(header + out.count * record);
  return out;
}

}  // namespace vn::workspace::internal

namespace vn::workspace {

using internal::LoadLE;

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;

uint64_t Round(uint64_t acc, uint64_t in) {
  return std::rotl(acc + in * kP2, 31) * kP1;
}

uint64_t Fold(uint64_t acc, uint64_t lane) {
  return (acc ^ Round(0, lane)) * kP1 + kP4;
}

}  // namespace

// Takes 32-byte blocks, then 8-byte words, then single bytes: 45 bytes are one block, one word and
// five bytes. Stored files carry the result, so changing any constant or rotation makes them
// unreadable.
uint64_t Checksum64(std::string_view data) {
  const char* p = data.data();
  const size_t n = data.size();
  uint64_t a = kP1 + kP2, b = kP2, c = 0, d = 0 - kP1;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = Round(a, LoadLE<uint64_t>(p + i));
    b = Round(b, LoadLE<uint64_t>(p + i + 8));
    c = Round(c, LoadLE<uint64_t>(p + i + 16));
    d = Round(d, LoadLE<uint64_t>(p + i + 24));
  }
  uint64_t h =
      std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
  h = Fold(Fold(Fold(Fold(h, a), b), c), d) + n;
  for (; i + 8 <= n; i += 8)
    h = std::rotl(h ^ Round(0, LoadLE<uint64_t>(p + i)), 27) * kP1 + kP4;
  for (; i < n; ++i)
    h = std::rotl(h ^ (static_cast<uint8_t>(p[i]) * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  return h ^ (h >> 32);
}

}  // namespace vn::workspace
