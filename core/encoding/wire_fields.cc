#include "core/encoding/wire_fields.h"

namespace vn::encoding::wire {

namespace {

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

}  // namespace vn::encoding::wire
