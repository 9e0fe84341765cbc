// Points in time with a zone offset, and their RFC 3339 texts as Go writes and
// reads them. The zero Time is Go's zero time, 0001-01-01T00:00:00Z, and stands
// for "unset". Times compare by instant; the offset only changes how they
// print.
#ifndef VN_CORE_ENCODING_TIME_H_
#define VN_CORE_ENCODING_TIME_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/encoding/duration.h"

namespace vn::encoding {

struct CivilTime {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
  int nanosecond;
};

class Time {
 public:
  // The zero time.
  Time() = default;

  // Seconds and nanoseconds since 1970-01-01T00:00:00Z, shown with the offset.
  static Time Unix(int64_t sec, int64_t nsec = 0, int offset_seconds = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp,
                         int offset_seconds = 0);
  // The instant of a civil date and clock reading at the given offset (fields
  // out of range are normalised, as Go's time.Date does).
  static Time FromCivil(const CivilTime& c, int offset_seconds = 0);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int Nanosecond() const { return nsec_; }
  int64_t UnixNanos() const { return sec_ * 1000000000 + nsec_; }
  int Offset() const { return offset_; }
  std::chrono::system_clock::time_point ToSystem() const;

  // The same instant shown in UTC, or at another offset.
  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  // Date and clock reading at this time's offset.
  CivilTime Civil() const;

  Time Add(Duration d) const;
  // this minus other, saturated at the limits of Duration as Go's Sub is.
  Duration Sub(const Time& other) const;

  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_;
  }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// "2006-01-02T15:04:05Z07:00": whole seconds, "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);
// "2006-01-02T15:04:05.999999999Z07:00": the fraction without trailing zeros,
// and no fraction at all when it is zero.
std::string FormatRFC3339Nano(const Time& t);

// time.Parse with RFC3339 (which also accepts a fraction of a second, so it
// reads RFC3339Nano texts too). The offset of the text is kept. Failures have
// Go's texts, such as: parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot
// parse "x" as "2006".
Result<Time> ParseRFC3339(std::string_view s);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_TIME_H_
