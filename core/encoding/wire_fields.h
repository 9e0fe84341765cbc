// Walking the bytes of a Protocol Buffers message field by field, without
// parsing it: for a reader that keeps only part of a large answer and would
// otherwise decode (and UTF-8 check) records it never reads.
#ifndef VN_CORE_ENCODING_WIRE_FIELDS_H_
#define VN_CORE_ENCODING_WIRE_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn::encoding::wire {

inline constexpr int kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5;

// One field of a message's bytes: its number and wire type, its tag as
// written, the content of a length-delimited field, and its whole bytes.
struct Field {
  uint32_t number = 0;
  int type = 0;
  std::string_view tag;
  std::string_view body;
  std::string_view whole;
};

// The next field of in, taken off it; false, in left as it was, at the end or
// on bytes that are no message (groups included, which the messages of this
// system never hold).
bool NextField(std::string_view& in, Field* f);

// Calls fn(field) for every field of msg while it answers true; false when fn
// said so or the bytes are no message.
template <typename Fn>
bool EachField(std::string_view msg, Fn&& fn) {
  Field f;
  while (NextField(msg, &f)) {
    if (!fn(f)) return false;
  }
  return msg.empty();
}

// The last value of a string field (the one a parser keeps); with first_only
// the walk stops at the first field after it, as encoders write a message's
// fields in the order of their numbers. False on bytes that are no message.
bool StringField(std::string_view msg, uint32_t number, bool first_only,
                 std::string* out);

// Appends the length-delimited field f with body as its content.
void AppendBytesField(std::string* out, const Field& f, std::string_view body);
// Appends a length-delimited field of that number with body as its content.
void AppendBytesField(std::string* out, uint32_t number, std::string_view body);

// The bytes of msg with the content of each length-delimited field of that
// number rewritten by nested(content), every other field as it stands.
// Nothing when the bytes are no message or nested gave nothing.
template <typename Fn>
std::optional<std::string> RewriteFields(std::string_view msg, uint32_t number,
                                         Fn&& nested) {
  std::string out;
  const bool ok = EachField(msg, [&](const Field& f) {
    if (f.number != number || f.type != kBytes) {
      out.append(f.whole);
      return true;
    }
    std::optional<std::string> body = nested(f.body);
    if (!body) return false;
    AppendBytesField(&out, f, *body);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

// The bytes of msg without its fields of that number; nothing when the bytes
// are no message.
std::optional<std::string> WithoutFields(std::string_view msg, uint32_t number);

}  // namespace vn::encoding::wire

#endif  // VN_CORE_ENCODING_WIRE_FIELDS_H_
