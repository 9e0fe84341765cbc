/*
 * Turns C++ values into the text forms of gRPC headers and back, and compresses message bodies.
 * The functions are independent of one another and share no changing state; bad text from the peer
 * gives nullopt or is passed through, never an exception of their own. Numeric headers go through
 * one strict digit parser, and status messages are escaped first and cut only when the result is
 * too long. For bodies a caller looks up a codec by its encoding name and then calls it with the
 * data and, when decompressing, a size limit.
 */
#include "rpc/wire.h"

#include <zlib.h>

#include <array>

#include "rpc/zstd.h"

namespace vn::rpc::wire {

namespace {
// Between min_digits and max_digits (at most 9) decimal digits and nothing
// else, so the value always fits.
std::optional<int> ParseDigits(std::string_view v, size_t min_digits,
                               size_t max_digits) {
  if (v.size() < min_digits || v.size() > max_digits) return std::nullopt;
  int n = 0;
  for (char c : v) {
    // Signs and blanks fail here as well: "+5" gives nullopt.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}
}  // namespace

// Tries the units from finest to coarsest and takes the first whose count has at most 8 digits.
// 1.5 s is 1500000000 ns, too long for 'n', and becomes "1500000u".
std::string EncodeTimeout(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  int64_t ns = d.count();
  if (ns <= 0) return "1n";
  constexpr int64_t kMax = 99999999;
  struct Unit {
    int64_t ns;
    char c;
  };
  constexpr std::array<Unit, 6> units = {{{1, 'n'},
                                          {1000, 'u'},
                                          {1000000, 'm'},
                                          {1000000000, 'S'},
                                          {60LL * 1000000000, 'M'},
                                          {3600LL * 1000000000, 'H'}}};
  for (const Unit& u : units) {
    // Rounds up, so the peer is not given less time than asked: 100000001 ns becomes 100001u, not
    // 100000u.
    int64_t v = (ns + u.ns - 1) / u.ns;
    if (v <= kMax) return std::to_string(v) + u.c;
  }
  return std::to_string(kMax) + "H";
}

std::optional<std::chrono::nanoseconds> ParseTimeout(std::string_view v) {
  if (v.empty()) return std::nullopt;
  // The last character is the unit, the rest must be 1 to 8 digits; "5" alone leaves no digits and
  // fails.
  std::optional<int> digits = ParseDigits(v.substr(0, v.size() - 1), 1, 8);
  if (!digits) return std::nullopt;
  const int64_t n = *digits;
  int64_t mul = 0;
  switch (v.back()) {
    case 'n':
      mul = 1;
      break;
    case 'u':
      mul = 1000;
      break;
    case 'm':
      mul = 1000000;
      break;
    case 'S':
      mul = 1000000000;
      break;
    case 'M':
      mul = 60LL * 1000000000;
      break;
    case 'H':
      mul = 3600LL * 1000000000;
      break;
    default:
      return std::nullopt;
  }
  // Hours of 8 digits overflow nanoseconds; cap at about 290 years.
  if (n > INT64_MAX / mul) return std::chrono::nanoseconds(INT64_MAX);
  // The product fits, as the test above compared by division. Of the six units hours alone can
  // reach the cap, from 2562048H on.
  return std::chrono::nanoseconds(n * mul);
}

std::optional<int> ParseStatusCode(std::string_view v) {
  return ParseDigits(v, 1, 5);
}

std::optional<int> ParseHttpStatus(std::string_view v) {
  return ParseDigits(v, 3, 3);
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: a byte from 0x80 up in a signed char would give a negative index
  // into kHex. The two UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : s) {
    if (c >= 0x20 && c <= 0x7e && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string StatusMessageValue(std::string_view msg) {
  std::string out = PercentEncode(msg);
  if (out.size() <= kMaxStatusMessageValue) return out;
  // The longest prefix whose escaped form leaves room for the mark, moved
  // back to the start of a character (at most three continuation bytes).
  const size_t room = kMaxStatusMessageValue - kStatusMessageCut.size();
  size_t n = 0;
  for (size_t width = 0; n < msg.size(); ++n) {
    const auto c = static_cast<unsigned char>(msg[n]);
    // The same test as in PercentEncode; the two must stay in step, or the cut value could pass
    // the limit. room is 16384 - 20 = 16364, enough for 16364 plain characters or 5454 escaped
    // bytes.
    width += c >= 0x20 && c <= 0x7e && c != '%' ? 1 : 3;
    if (width > room) break;
  }
  // msg[n] exists, because a message that gets here did not fit in full. In a text of four-byte
  // characters n is 5454, the third byte of a character, and moves back to 5452.
  for (int i = 0;
       i < 3 && n > 0 && (static_cast<unsigned char>(msg[n]) & 0xC0) == 0x80;
       ++i) {
    --n;
  }
  return PercentEncode(msg.substr(0, n)) + std::string(kStatusMessageCut);
}

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%', and both must be hex digits; "100%" and "%zz" come out
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexVal(s[i + 1]), lo = HexVal(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string Base64Encode(std::string_view s) {
  static constexpr char kTab[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    uint32_t v =
        (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    out += kTab[v >> 18];
    out += kTab[(v >> 12) & 63];
    out += kTab[(v >> 6) & 63];
    out += kTab[v & 63];
  }
  // One byte left over gives two symbols and two '=', two bytes give three and one: "M" becomes
  // "TQ==" and "Ma" becomes "TWE=".
  if (size_t rest = s.size() - i; rest > 0) {
    uint32_t v = uint8_t(s[i]) << 16;
    if (rest == 2) v |= uint8_t(s[i + 1]) << 8;
    out += kTab[v >> 18];
    out += kTab[(v >> 12) & 63];
    out += rest == 2 ? kTab[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Takes the standard alphabet and the URL one ('-' and '_'), even mixed. Old bits shifted out of
// acc do no harm, as they have already been written to out.
std::optional<std::string> Base64Decode(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Two symbols carry 12 bits and leave 4, three leave 2; a single one leaves 6, too few for a
  // byte.
  if (bits >= 6) return std::nullopt;  // a lone trailing symbol
  return out;
}

Code CodeOfHttpStatus(int status) {
  switch (status) {
    case 400:
      return Code::kInternal;
    case 401:
      return Code::kUnauthenticated;
    case 403:
      return Code::kPermissionDenied;
    case 404:
      return Code::kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
      return Code::kUnavailable;
    // Statuses not listed, 500 among them, end up here.
    default:
      return Code::kUnknown;
  }
}

namespace {

class GzipCodec : public Codec {
 public:
  std::string_view name() const override { return "gzip"; }

  Result<std::string> Compress(std::string_view data) const override {
    z_stream z{};
    // Adding 16 to the 15 window bits selects the gzip wrapper instead of zlib's own.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail("gzip: cannot start the compressor");
    }
    std::string out;
    // deflateBound gives the largest size the output can have, so a single deflate call with
    // Z_FINISH can complete.
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&z, Z_FINISH);
    size_t n = z.total_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) return Fail("gzip: compression failed");
    out.resize(n);
    return out;
  }

  Result<std::string> Decompress(std::string_view data,
                                 size_t limit) const override {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
      return Fail("gzip: cannot start the decompressor");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[1 << 15];
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      int r = inflate(&z, Z_NO_FLUSH);
      size_t got = sizeof buf - z.avail_out;
      // Tested before the append, so out never holds more than limit bytes, and an input that
      // expands hugely is stopped within one 32 KiB buffer. A result of exactly limit bytes
      // passes.
      if (out.size() + got > limit) {
        inflateEnd(&z);
        return Fail(kErrTooLarge, "gzip: decompressed message exceeds limit");
      }
      out.append(buf, got);
      if (r == Z_STREAM_END) {
        // Concatenated members are one stream to gzip readers.
        if (z.avail_in == 0) break;
        // inflateReset leaves next_in and avail_in alone, so decoding goes on with the next
        // member; out and the limit run across members.
        inflateReset(&z);
        continue;
      }
      if (r != Z_OK) {
        inflateEnd(&z);
        return Fail(std::string("gzip: ") + (z.msg ? z.msg : "corrupt data"));
      }
      if (z.avail_in == 0 && got == 0) {
        inflateEnd(&z);
        return Fail(Error::New(kErrEOF, "gzip: unexpected EOF"));
      }
    }
    inflateEnd(&z);
    return out;
  }
};

class ZstdCodec : public Codec {
 public:
  std::string_view name() const override { return "zstd"; }
  Result<std::string> Compress(std::string_view data) const override {
    return zstdCompressor::Default().CompressAll(data);
  }
  Result<std::string> Decompress(std::string_view data,
                                 size_t limit) const override {
    auto r = zstdCompressor::Default().DecompressAll(data, limit);
    // The kind is changed so that callers can test for kErrTooLarge with either codec.
    if (!r && r.error().Is(kErrInvalidArgument)) {
      return Fail(kErrTooLarge, "zstd: decompressed message exceeds limit");
    }
    return r;
  }
};

}  // namespace

// Names must match exactly, so "GZIP" gives nullptr. The codecs are static and have no fields of
// their own; callers share them and must not delete them.
const Codec* FindCodec(std::string_view name) {
  static const GzipCodec gzip;
  static const ZstdCodec zstd;
  if (name == "gzip") return &gzip;
  if (name == "zstd") return &zstd;
  return nullptr;
}

}  // namespace vn::rpc::wire
