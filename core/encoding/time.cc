/*
 * Converts between instants, calendar dates and RFC 3339 texts. An instant is held as seconds
 * since 1970 plus nanoseconds, with an offset for display; Time::Unix brings the two counts into
 * normal form, and FromSystem, FromCivil and Add go through it. FromCivil and Civil rest on
 * day-number helpers that invert each other. Format prints what Civil yields, while ParseRFC3339
 * fills a CivilTime, checks it and hands it to FromCivil.
 */
#include "core/encoding/time.h"

#include <limits>

#include "core/encoding/quote.h"

namespace vn::encoding {
namespace {

// Rounds toward minus infinity where plain division rounds toward zero, so times before 1970 land
// on the right day: -1 / 86400 is 0, but FloorDiv gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year. The divisions in yoe take out the leap
// days before dividing by 365. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence
// 1970-01-01.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, as it indexes the table; ParseRFC3339 checks the month before calling.
int DaysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::string Format(const Time& t, bool nano) {
  CivilTime c = t.Civil();
  std::string out;
  int64_t y = c.year;
  if (y < 0) {
    out.push_back('-');
    y = -y;
  }
  std::string ys = std::to_string(y);
  while (ys.size() < 4) ys.insert(ys.begin(), '0');
  out += ys;
  out.push_back('-');
  Append2(out, c.month);
  out.push_back('-');
  Append2(out, c.day);
  out.push_back('T');
  Append2(out, c.hour);
  out.push_back(':');
  Append2(out, c.minute);
  out.push_back(':');
  Append2(out, c.second);
  if (nano && c.nanosecond != 0) {
    // Leading zeros matter and trailing ones do not: 5000000 ns is padded to 005000000 and cut to
    // .005. The test for nonzero above guarantees a digit at which the cutting stops.
    std::string frac = std::to_string(c.nanosecond);
    while (frac.size() < 9) frac.insert(frac.begin(), '0');
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  int off = t.Offset();
  if (off == 0) {
    out.push_back('Z');
  } else {
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    Append2(out, off / 3600);
    out.push_back(':');
    Append2(out, off / 60 % 60);
  }
  return out;
}

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec, int offset_seconds) {
  Time t;
  // Keeps nsec_ within 0 to 999999999 whatever the sign of nsec, so Unix(0, -1) is second -1 with
  // 999999999. Comparison goes field by field and needs this single form for each instant.
  t.sec_ = sec + FloorDiv(nsec, 1000000000);
  t.nsec_ =
      static_cast<int32_t>(nsec - FloorDiv(nsec, 1000000000) * 1000000000);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp,
                      int offset_seconds) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                tp.time_since_epoch())
                .count();
  return Unix(0, ns, offset_seconds);
}

Time Time::FromCivil(const CivilTime& c, int offset_seconds) {
  // Normalise the month into 1..12 first; days, hours and so on carry through
  // the second count.
  int64_t y = c.year;
  // Counting months from 0 lets FloorDiv carry into the year: month 14 of 2023 is February 2024,
  // month 0 is December of the year before. y must take its share before m is reduced.
  int64_t m = c.month - 1;
  y += FloorDiv(m, 12);
  m -= FloorDiv(m, 12) * 12;
  int64_t days = DaysFromCivil(y, static_cast<int>(m + 1), 1) + (c.day - 1);
  // The clock reading is local, so the offset is subtracted: noon at +02:00 is 10:00 UTC.
  int64_t sec = days * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 +
                c.second - offset_seconds;
  return Unix(sec, c.nanosecond, offset_seconds);
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

CivilTime Time::Civil() const {
  // Adding the offset gives local seconds; floor division then leaves rem in 0 to 86399 even
  // before 1970.
  int64_t local = sec_ + offset_;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  CivilTime c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  return c;
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  // A negative d can leave a negative remainder; Unix borrows a second to bring the nanoseconds
  // back into range.
  return Unix(sec_ + n / 1000000000, nsec_ + n % 1000000000, offset_);
}

Duration Time::Sub(const Time& other) const {
  using L = std::numeric_limits<int64_t>;
  // 64 bits hold only about 292 years of nanoseconds, less than the span from the zero time to
  // 1970, so the difference is formed in 128.
  __int128 diff = (static_cast<__int128>(sec_) - other.sec_) * 1000000000 +
                  (nsec_ - other.nsec_);
  if (diff > L::max()) return Duration(L::max());
  if (diff < L::min()) return Duration(L::min());
  return Duration(static_cast<int64_t>(diff));
}

std::string FormatRFC3339(const Time& t) { return Format(t, false); }
std::string FormatRFC3339Nano(const Time& t) { return Format(t, true); }

Result<Time> ParseRFC3339(std::string_view value) {
  static constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  std::string_view s = value;
  auto cannot = [&](std::string_view rest, std::string_view elem) {
    return Fail(kErrInvalidArgument, "parsing time " + Quote(value) + " as " +
                                         Quote(kLayout) + ": cannot parse " +
                                         Quote(rest) + " as " + Quote(elem));
  };
  auto out_of_range = [&](std::string_view what) {
    return Fail(kErrInvalidArgument, "parsing time " + Quote(value) + ": " +
                                         std::string(what) + " out of range");
  };
  auto digit = [](std::string_view t, size_t i) {
    return i < t.size() && t[i] >= '0' && t[i] <= '9';
  };
  // A number of exactly n digits, or 1-2 digits when loose.
  auto number = [&](int n, bool loose, int* v) -> bool {
    if (!digit(s, 0)) return false;
    int len = 0;
    int x = 0;
    int max = loose ? 2 : n;
    while (len < max && digit(s, len)) x = x * 10 + (s[len++] - '0');
    if (!loose && len != n) return false;
    *v = x;
    s.remove_prefix(len);
    return true;
  };
  auto literal = [&](std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  };
  CivilTime c{};
  int year = 0;
  if (s.size() < 4 || !number(4, false, &year)) return cannot(s, "2006");
  c.year = year;
  if (!literal("-")) return cannot(s, "-");
  if (!number(2, false, &c.month)) return cannot(s, "01");
  if (c.month < 1 || c.month > 12) return out_of_range("month");
  if (!literal("-")) return cannot(s, "-");
  if (!number(2, false, &c.day)) return cannot(s, "02");
  if (!literal("T")) return cannot(s, "T");
  if (!number(2, true, &c.hour)) return cannot(s, "15");
  if (c.hour > 23) return out_of_range("hour");
  if (!literal(":")) return cannot(s, ":");
  if (!number(2, false, &c.minute)) return cannot(s, "04");
  if (c.minute > 59) return out_of_range("minute");
  if (!literal(":")) return cannot(s, ":");
  if (!number(2, false, &c.second)) return cannot(s, "05");
  if (c.second > 59) return out_of_range("second");
  // A fraction of a second is accepted although the layout has none.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && digit(s, 1)) {
    size_t i = 1;
    int ns = 0;
    int scale = 0;
    while (digit(s, i)) {
      // Digits past the ninth are read but dropped. Fewer are scaled up: .5 has scale 1 and is
      // multiplied by ten eight times, giving 500000000.
      if (scale < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++scale;
      }
      ++i;
    }
    while (scale++ < 9) ns *= 10;
    c.nanosecond = ns;
    s.remove_prefix(i);
  }
  int offset = 0;
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
  } else {
    std::string_view zone = s;
    if (s.size() < 6 || s[3] != ':' || (s[0] != '+' && s[0] != '-') ||
        !digit(s, 1) || !digit(s, 2) || !digit(s, 4) || !digit(s, 5)) {
      return cannot(zone, "Z07:00");
    }
    int hh = (s[1] - '0') * 10 + (s[2] - '0');
    int mm = (s[4] - '0') * 10 + (s[5] - '0');
    if (hh > 24) return out_of_range("time zone offset hour");
    if (mm > 60) return out_of_range("time zone offset minute");
    offset = (hh * 3600 + mm * 60) * (s[0] == '-' ? -1 : 1);
    s.remove_prefix(6);
  }
  if (!s.empty()) {
    return Fail(kErrInvalidArgument,
                "parsing time " + Quote(value) + ": extra text: " + Quote(s));
  }
  // Checked only after the whole text is read, so a bad zone or extra text is reported before a
  // bad day. Without this test FromCivil would carry February 30 into March.
  if (c.day < 1 || c.day > DaysIn(c.month, c.year)) return out_of_range("day");
  return Time::FromCivil(c, offset);
}

}  // namespace vn::encoding
