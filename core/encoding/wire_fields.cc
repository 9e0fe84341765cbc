/*
 * Walks Protocol Buffers bytes by their tags and lengths, copying or dropping whole fields without
 * interpreting their values. For a message held whole, the functions loop over NextField, whose
 * Field views point into the caller's bytes and last only as long as those. NestedFieldDropper
 * works on pieces: Feed alternates between reading a head and passing the bytes of its value,
 * while Consumed counts a record down and writes it out at its end. Finish must come last, as only
 * it tells whether the input ended between fields.
 */
#include "core/encoding/wire_fields.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vn::encoding::wire {

namespace {

// Seven bits a byte, lowest group first: 96 01 is 0x16 + (1 << 7) = 150. The answer is false when
// the bytes run out or ten of them pass without a last one; in has then been moved, which
// NextField undoes.
bool ReadVarint(std::string_view& in, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

bool ReadField(std::string_view& in, Field* f) {
  if (in.empty()) return false;
  const std::string_view start = in;
  uint64_t tag = 0;
  if (!ReadVarint(in, &tag) || tag >> 3 == 0 || tag >> 3 > 0x1fffffff)
    return false;
  f->number = static_cast<uint32_t>(tag >> 3);
  f->type = static_cast<int>(tag & 7);
  f->tag = start.substr(0, start.size() - in.size());
  f->body = {};
  uint64_t n = 0;
  switch (f->type) {
    case kVarint:
      if (!ReadVarint(in, &n)) return false;
      break;
    case kFixed64:
    case kFixed32: {
      const size_t width = f->type == kFixed64 ? 8 : 4;
      if (in.size() < width) return false;
      in.remove_prefix(width);
      break;
    }
    case kBytes:
      if (!ReadVarint(in, &n) || n > in.size()) return false;
      f->body = in.substr(0, n);
      in.remove_prefix(n);
      break;
    default:
      return false;
  }
  f->whole = start.substr(0, start.size() - in.size());
  return true;
}

void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

}  // namespace

bool NextField(std::string_view& in, Field* f) {
  const std::string_view start = in;
  if (ReadField(in, f)) return true;
  in = start;
  return false;
}

bool StringField(std::string_view msg, uint32_t number, bool first_only,
                 std::string* out) {
  out->clear();
  bool seen = false;
  Field f;
  while (NextField(msg, &f)) {
    if (f.number == number && f.type == kBytes) {
      out->assign(f.body);
      seen = true;
    } else if (seen && first_only) {
      // Repeats that follow one another directly still overwrite out. The first other field ends
      // the walk, and the bytes after it are not looked at.
      return true;
    }
  }
  return msg.empty();
}

void AppendBytesField(std::string* out, const Field& f, std::string_view body) {
  out->append(f.tag);
  AppendVarint(out, body.size());
  out->append(body);
}

void AppendBytesField(std::string* out, uint32_t number,
                      std::string_view body) {
  AppendVarint(out, (uint64_t{number} << 3) | kBytes);
  AppendVarint(out, body.size());
  out->append(body);
}

std::optional<std::string> WithoutFields(std::string_view msg,
                                         uint32_t number) {
  std::string out;
  const bool ok = EachField(msg, [&](const Field& f) {
    if (f.number != number) out.append(f.whole);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

namespace {
// A tag and a length (or a varint value) take at most ten bytes each.
constexpr size_t kMaxHead = 20;
}  // namespace

NestedFieldDropper::Parsed NestedFieldDropper::ParseHead(std::string_view in,
                                                         Head* h) {
  // Most heads are a one-byte tag of a string or a number below 16 and a
  // one-byte length or value.
  if (in.size() >= 2 && static_cast<unsigned char>(in[0]) < 0x80 &&
      static_cast<unsigned char>(in[1]) < 0x80 && in[0] >> 3 != 0 &&
      ((in[0] & 7) == kBytes || (in[0] & 7) == kVarint)) {
    h->number = static_cast<uint32_t>(in[0] >> 3);
    h->type = in[0] & 7;
    h->size = 2;
    h->tag_size = 1;
    // The value counts only bytes that come after the head, so a varint, already read as part of
    // the head, has 0. The bytes 1a 05 give number 3, size 2 and value 5.
    h->value = h->type == kBytes ? static_cast<uint64_t>(in[1]) : 0;
    return Parsed::kHead;
  }
  const size_t total = in.size();
  auto varint = [&](uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      // Running out is kMore, as further bytes may complete the head; a tenth byte that still
      // announces another is kBad.
      if (in.empty()) return Parsed::kMore;
      const auto b = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      *v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return Parsed::kHead;
    }
    return Parsed::kBad;
  };
  uint64_t tag = 0;
  if (Parsed p = varint(&tag); p != Parsed::kHead) return p;
  if (tag >> 3 == 0 || tag >> 3 > 0x1fffffff) return Parsed::kBad;
  h->number = static_cast<uint32_t>(tag >> 3);
  h->type = static_cast<int>(tag & 7);
  h->tag_size = total - in.size();
  h->value = 0;
  uint64_t v = 0;
  switch (h->type) {
    case kVarint:
      if (Parsed p = varint(&v); p != Parsed::kHead) return p;
      break;
    case kFixed64:
      h->value = 8;
      break;
    case kFixed32:
      h->value = 4;
      break;
    case kBytes:
      if (Parsed p = varint(&h->value); p != Parsed::kHead) return p;
      break;
    default:
      return Parsed::kBad;
  }
  h->size = total - in.size();
  return Parsed::kHead;
}

bool NestedFieldDropper::TakeHead(std::string_view& piece, Head* h) {
  // Within a record, a head may not run past the record's end.
  const uint64_t limit = in_record_ ? record_left_ : UINT64_MAX;
  if (stash_.empty()) {
    const std::string_view here = piece.substr(
        0, static_cast<size_t>(std::min<uint64_t>(piece.size(), limit)));
    // All of the head's bytes can be here: read it in place.
    if (here.size() >= kMaxHead || here.size() == limit) {
      // With twenty bytes or all that remains of the record in view, later input cannot complete
      // the head, so kMore is as bad as kBad here.
      Parsed p = ParseHead(here, h);
      if (p != Parsed::kHead) {
        bad_ = true;
        return false;
      }
      Start(*h, here.substr(0, h->size));
      piece.remove_prefix(h->size);
      return true;
    }
  }
  // A head cut by the piece's end: gathered a byte at a time.
  stash_.push_back(piece.front());
  piece.remove_prefix(1);
  Parsed p = ParseHead(stash_, h);
  if (p == Parsed::kBad || (p == Parsed::kMore && stash_.size() == limit)) {
    bad_ = true;
    return false;
  }
  if (p == Parsed::kMore) return false;
  // stash_ is emptied before the next head is read, as Feed and TakeHead take a non-empty one for
  // an unfinished head; the local string keeps the bytes alive during Start.
  const std::string bytes = std::exchange(stash_, {});
  Start(*h, bytes);
  return true;
}

void NestedFieldDropper::Start(const Head& h, std::string_view bytes) {
  // The record's head is held back, because its new length is known only after the drop. Just the
  // tag is kept as written, and Consumed(0) closes a record of length 0 at once.
  if (!in_record_ && h.number == outer_ && h.type == kBytes) {
    record_tag_.assign(bytes.substr(0, h.tag_size));
    record_.clear();
    in_record_ = true;
    record_left_ = h.value;
    run_ = 0;
    Consumed(0);
    return;
  }
  // The subtraction cannot wrap, since TakeHead keeps a head within record_left_.
  if (in_record_ && h.value > record_left_ - bytes.size()) {
    bad_ = true;
    return;
  }
  keep_ = !(in_record_ && h.number == inner_);
  if (keep_) (in_record_ ? record_ : out_).append(bytes);
  run_ = h.value;
  Consumed(bytes.size());
}

// Counts n bytes of a record's content as read, and closes the record at
// its end.
void NestedFieldDropper::Consumed(size_t n) {
  if (!in_record_) return;
  record_left_ -= n;
  if (record_left_ > 0 || run_ > 0) return;
  // With outer 3 and inner 7, the bytes 1a 07 0a 01 61 3a 02 2f 78 leave 0a 01 61 in record_ and
  // come out as 1a 03 0a 01 61.
  out_.append(record_tag_);
  AppendVarint(&out_, record_.size());
  out_.append(record_);
  in_record_ = false;
}

void NestedFieldDropper::KeepOfRecord(std::string_view rest) {
  while (!rest.empty()) {
    Head h;
    // The view ends where the record ends, so a head cut short is an error here too.
    if (ParseHead(rest, &h) != Parsed::kHead ||
        h.value > rest.size() - h.size) {
      bad_ = true;
      return;
    }
    const size_t n = h.size + static_cast<size_t>(h.value);
    if (h.number != inner_) record_.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
}

void NestedFieldDropper::Feed(std::string_view piece) {
  while (!piece.empty() && !bad_) {
    // This shortcut has to wait while stash_ holds bytes: record_left_ still counts them, as they
    // are deducted only when Start runs.
    if (in_record_ && run_ == 0 && stash_.empty() &&
        record_left_ <= piece.size()) {
      // The rest of the record is here: read in place, field after field.
      const size_t n = static_cast<size_t>(record_left_);
      KeepOfRecord(piece.substr(0, n));
      piece.remove_prefix(n);
      if (!bad_) Consumed(n);
      continue;
    }
    if (run_ > 0) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(run_, piece.size()));
      if (keep_) (in_record_ ? record_ : out_).append(piece.substr(0, n));
      piece.remove_prefix(n);
      run_ -= n;
      Consumed(n);
      continue;
    }
    Head h;
    // The result is not needed: false means either that bad_ is set, which ends the loop, or that
    // a byte went to stash_ and the next turn carries on from there.
    TakeHead(piece, &h);
  }
}

std::optional<std::string> NestedFieldDropper::Finish() {
  // Has to be worked out before the resets below. Input that stops inside a head, a value or a
  // record is no message. record_left_ and keep_ are not reset, as Start sets them before they are
  // next read.
  const bool whole = !bad_ && !in_record_ && run_ == 0 && stash_.empty();
  std::string out = std::exchange(out_, {});
  record_.clear();
  stash_.clear();
  in_record_ = false;
  run_ = 0;
  bad_ = false;
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace vn::encoding::wire
