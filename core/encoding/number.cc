/*
 * Prints doubles as text in exponent, plain or mixed form. A finite magnitude goes through
 * std::to_chars and FromScientific into a Decimal, a digit string with a point position, from
 * which FormatE and FormatF lay out the text. Plain form with a given precision skips the Decimal
 * and uses the to_chars text directly. The one-argument functions choose a format and leave the
 * work to FormatFloat.
 */
#include "core/encoding/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vn::encoding {
namespace {

// A decimal form of |v|: digits d1 d2 ... dn with value 0.d1d2...dn * 10^point.
struct Decimal {
  std::string digits;  // no leading zeros; "0" style zero is an empty text
  int point = 0;
};

// Reads the digits and exponent of a scientific text like "1.2345e+06".
Decimal FromScientific(std::string_view s) {
  Decimal d;
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars takes a minus but not a plus, so a plus is stepped over first; otherwise exp would
  // stay 0.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0),
                  s.data() + s.size(), exp);
  for (char c : mant) {
    if (c != '.') d.digits.push_back(c);
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // The mantissa has its point after the first digit, a Decimal before it, hence the one added:
  // 1.2345e+06 becomes digits 12345 with point 7.
  d.point = exp + 1;
  if (d.digits.empty()) d.point = 0;
  return d;
}

// Shortest digits that round-trip, or digits rounded to `sig` significant
// places.
Decimal Digits(double a, int sig) {
  std::string buf(static_cast<size_t>(std::max(sig, 0)) + 64, '\0');
  char* first = buf.data();
  char* last = first + buf.size();
  std::to_chars_result r =
      sig < 0 ? std::to_chars(first, last, a, std::chars_format::scientific)
              : std::to_chars(first, last, a, std::chars_format::scientific,
                              sig > 0 ? sig - 1 : 0);
  return FromScientific(std::string_view(first, r.ptr - first));
}

std::string FormatE(bool neg, const Decimal& d, int prec, char e) {
  // prec: digits after the point; negative means as many as the digits need.
  std::string out;
  if (neg) out.push_back('-');
  const std::string& ds = d.digits;
  out.push_back(ds.empty() ? '0' : ds[0]);
  int frac = prec < 0 ? static_cast<int>(ds.size()) - 1 : prec;
  if (frac < 0) frac = 0;
  if (frac > 0) {
    out.push_back('.');
    for (int i = 1; i <= frac; ++i) {
      // FromScientific cut the trailing zeros, so they are put back here: 1500 with prec 3 has
      // digits 15 and prints 1.500e+03.
      out.push_back(i < static_cast<int>(ds.size()) ? ds[i] : '0');
    }
  }
  int exp = ds.empty() ? 0 : d.point - 1;
  out.push_back(e);
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

std::string FormatF(bool neg, const Decimal& d, int prec) {
  std::string out;
  if (neg) out.push_back('-');
  const std::string& ds = d.digits;
  int n = static_cast<int>(ds.size());
  if (d.point > 0) {
    for (int i = 0; i < d.point; ++i) out.push_back(i < n ? ds[i] : '0');
  } else {
    out.push_back('0');
  }
  int frac = prec < 0 ? std::max(n - d.point, 0) : prec;
  if (frac > 0) {
    out.push_back('.');
    for (int i = 0; i < frac; ++i) {
      // j is below 0 for the zeros between the point and the first digit and reaches n once the
      // digits run out; both print 0. Digits 123 with point -3 and frac 6 give 0.000123.
      int j = d.point + i;
      out.push_back(j >= 0 && j < n ? ds[j] : '0');
    }
  }
  return out;
}

std::string NonFinite(double v) {
  // NaN has to be tested first, because v > 0 is false for it and would give -Inf.
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (!std::isfinite(v)) return NonFinite(v);
  // signbit also sees the sign of negative zero, which v < 0 would miss, so -0.0 prints as -0.
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  switch (fmt) {
    case 'e':
    case 'E': {
      Decimal d = Digits(a, prec < 0 ? -1 : prec + 1);
      return FormatE(neg, d, prec, fmt);
    }
    case 'f': {
      if (prec < 0) return FormatF(neg, Digits(a, -1), -1);
      // The largest double has 309 digits before the point, so 400 bytes beyond prec are enough.
      std::string buf(static_cast<size_t>(prec) + 400, '\0');
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a,
                             std::chars_format::fixed, prec);
      buf.resize(r.ptr - buf.data());
      return neg ? "-" + buf : buf;
    }
    case 'g':
    case 'G': {
      bool shortest = prec < 0;
      int p = prec == 0 ? 1 : prec;
      Decimal d = Digits(a, shortest ? -1 : p);
      int nd = static_cast<int>(d.digits.size());
      int dp = nd == 0 ? 1 : d.point;
      int eprec = shortest ? 6 : p;
      if (!shortest && eprec > nd && nd >= dp) eprec = nd;
      int exp = dp - 1;
      if (exp < -4 || exp >= eprec) {
        int digits = shortest ? nd : std::min(p, std::max(nd, 1));
        return FormatE(neg, d, std::max(digits - 1, 0), fmt == 'g' ? 'e' : 'E');
      }
      int frac = shortest ? std::max(nd - d.point, 0)
                          : std::max(std::min(p, std::max(nd, 1)) - dp, 0);
      return FormatF(neg, d, frac);
    }
    default:
      return std::string("%") + fmt;
  }
}

std::string FormatFloatV(double v) { return FormatFloat(v, 'g', -1); }

std::string FormatJSONFloat(double v) {
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = FormatFloat(v, 'e', -1);
    size_t n = s.size();
    // FormatE writes at least two exponent digits; for a negative one-digit exponent the padding
    // zero goes, so 1e-07 becomes 1e-7.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
    return s;
  }
  return FormatFloat(v, 'f', -1);
}

}  // namespace vn::encoding
