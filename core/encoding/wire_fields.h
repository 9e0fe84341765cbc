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

// The bytes of a message given in pieces as they arrive, without the fields
// numbered `inner` of each length-delimited field numbered `outer`: what
// RewriteFields(msg, outer, WithoutFields(record, inner)) answers, made
// without ever holding the whole message, for a reader that would otherwise
// keep every byte of a large answer to drop most of them.
class NestedFieldDropper {
 public:
  NestedFieldDropper(uint32_t outer, uint32_t inner)
      : outer_(outer), inner_(inner) {}
  void Feed(std::string_view piece);
  // The bytes kept, the dropper starting afresh; nothing when what came is
  // no message.
  std::optional<std::string> Finish();

 private:
  // A field's tag with its length, or with its value for a varint.
  struct Head {
    uint32_t number = 0;
    int type = 0;
    size_t size = 0;      // bytes of the head
    size_t tag_size = 0;  // bytes of the tag alone
    uint64_t value = 0;   // bytes of the value after the head
  };
  enum class Parsed { kHead, kMore, kBad };
  static Parsed ParseHead(std::string_view in, Head* h);
  // Reads the next field's head off piece; false while it is cut short.
  bool TakeHead(std::string_view& piece, Head* h);
  void Start(const Head& h, std::string_view bytes);
  // Keeps what it keeps of the rest of a record, all of it given.
  void KeepOfRecord(std::string_view rest);
  void Consumed(size_t n);

  const uint32_t outer_, inner_;
  std::string out_;
  std::string record_;  // the kept bytes of the outer field being read
  std::string record_tag_;
  bool in_record_ = false;
  uint64_t record_left_ = 0;  // its content bytes not yet read
  std::string stash_;         // the start of a head a piece's end cut
  uint64_t run_ = 0;          // bytes of the current value still to pass
  bool keep_ = true;          // whether they are kept
  bool bad_ = false;
};

}  // namespace vn::encoding::wire

#endif  // VN_CORE_ENCODING_WIRE_FIELDS_H_
