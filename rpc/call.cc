/*
 * Turns protobuf messages into length-prefixed gRPC frames and back, and converts headers to and
 * from metadata and status. On the way in, MessageReader assembles one message at a time, either
 * pulled from a stream's queue by Take or pushed to it by Feed, and DecodeMessage then
 * decompresses and parses the body. StreamReader sits on top, attaches the reader to a stream
 * whose queue has run dry, and tells the connection how many bytes were used. Its Next is entered
 * with the lock held and may return with it released.
 */
#include "rpc/call.h"

#include <cstring>
#include <utility>

namespace vn::rpc::internal {

Result<std::string> EncodeMessage(const google::protobuf::Message& msg,
                                  const wire::Codec* codec, size_t max_size,
                                  size_t compress_from) {
  // ByteSizeLong also stores the size inside the message, which is why GetCachedSize can be used
  // below when small is true. A compress_from of 0 compresses whatever the size.
  const bool small = codec != nullptr && compress_from > 0 &&
                     msg.ByteSizeLong() < compress_from;
  if (codec == nullptr || small) {
    // Serialized straight behind the frame header.
    size_t size =
        small ? static_cast<size_t>(msg.GetCachedSize()) : msg.ByteSizeLong();
    if (size > max_size) {
      return Fail(StatusError(Code::kResourceExhausted,
                              "grpc: trying to send message larger than max (" +
                                  std::to_string(size) + " vs. " +
                                  std::to_string(max_size) + ")"));
    }
    if (size > 0xffffffffu) {
      return Fail(StatusError(Code::kResourceExhausted,
                              "grpc: message too large to frame"));
    }
    // Written over, not cleared first: a large answer was otherwise
    // written twice. The length is given back as asked for, not as the
    // operation is told it: GCC 12's library may tell it the larger
    // capacity it made room for.
    std::string out;
    out.resize_and_overwrite(5 + size, [&](char* p, size_t) {
      const uint32_t len = static_cast<uint32_t>(size);
      // Flag 0 for uncompressed, then the length in big-endian order: 300 bytes give 0, 0, 0, 1,
      // 44.
      p[0] = 0;
      p[1] = static_cast<char>(len >> 24);
      p[2] = static_cast<char>(len >> 16);
      p[3] = static_cast<char>(len >> 8);
      p[4] = static_cast<char>(len);
      // Relies on the sizes cached by ByteSizeLong, so msg must not change between that call and
      // this one.
      msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(p) + 5);
      return 5 + size;
    });
    return out;
  }
  std::string payload;
  if (!msg.SerializeToString(&payload)) {
    return Fail(StatusError(
        Code::kInternal, "grpc: error while marshaling: failed to serialize " +
                             msg.GetTypeName()));
  }
  VN_TRY(framed, FrameEncoded(std::move(payload), codec, max_size));
  return framed.prefix + framed.payload;
}

Result<FramedMessage> FrameEncoded(std::string payload,
                                   const wire::Codec* codec, size_t max_size) {
  // The limit is held against the size before compression, so a message over it is refused even if
  // it would shrink below it.
  if (payload.size() > max_size) {
    return Fail(StatusError(Code::kResourceExhausted,
                            "grpc: trying to send message larger than max (" +
                                std::to_string(payload.size()) + " vs. " +
                                std::to_string(max_size) + ")"));
  }
  uint8_t flag = 0;
  if (codec != nullptr) {
    auto c = codec->Compress(payload);
    if (!c) {
      return Fail(
          StatusError(Code::kInternal,
                      "grpc: error while compressing: " + c.error().Text()));
    }
    payload = std::move(*c);
    flag = 1;
  }
  if (payload.size() > 0xffffffffu) {
    return Fail(StatusError(Code::kResourceExhausted,
                            "grpc: message too large to frame"));
  }
  const uint32_t n = static_cast<uint32_t>(payload.size());
  FramedMessage out;
  out.prefix = {static_cast<char>(flag), static_cast<char>(n >> 24),
                static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
  out.payload = std::move(payload);
  return out;
}

bool MessageReader::Prefix(size_t max_size) {
  const auto* h = reinterpret_cast<const uint8_t*>(head_);
  head_len_ = 0;
  flag_ = h[0];
  len_ = (size_t(h[1]) << 24) | (size_t(h[2]) << 16) | (size_t(h[3]) << 8) |
         size_t(h[4]);
  if (flag_ > 1) {
    error_ = StatusError(
        Code::kInternal,
        "grpc: received unexpected payload format " + std::to_string(flag_));
    failed_ = true;
    return false;
  }
  // Comes before the reserve below, so an announced length above max_size allocates nothing.
  if (len_ > max_size) {
    error_ = StatusError(Code::kResourceExhausted,
                         "grpc: received message larger than max (" +
                             std::to_string(len_) + " vs. " +
                             std::to_string(max_size) + ")");
    failed_ = true;
    return false;
  }
  have_header_ = true;
  // Compressed bytes mean nothing to the filter, so a message with flag 1 is gathered as it is and
  // left for DecodeMessage to filter once decompressed.
  filtering_ = filter_ != nullptr && flag_ == 0;
  refused_ = false;
  got_ = 0;
  body_.clear();
  if (!filtering_) body_.reserve(len_);
  Append(nullptr, 0);  // an empty message is whole at once
  return true;
}

void MessageReader::Append(const char* p, size_t n) {
  if (n > 0 && filtering_) {
    filter_->Feed(std::string_view(p, n));
  } else if (n > 0) {
    body_.append(p, n);
  }
  got_ += n;
  // have_header_ going false is how callers learn that the body is complete. Only then is the
  // filter finished; if it gives nothing, refused_ is set and body_ stays empty.
  if (got_ < len_) return;
  have_header_ = false;
  if (filtering_) {
    std::optional<std::string> kept = filter_->Finish();
    refused_ = !kept;
    if (kept) body_ = std::move(*kept);
  }
}

MessageReader::Step MessageReader::Take(ByteQueue& in, size_t max_size,
                                        size_t* taken) {
  if (failed_) return Step::kFailed;
  // Feed completed this message earlier; the flag is cleared here so that it is reported once.
  if (std::exchange(ready_, false)) return Step::kMessage;
  if (!have_header_) {
    // A prefix stays queued until it is whole.
    const size_t need = kPrefix - head_len_;
    if (in.size() < need) return Step::kNeedMore;
    in.Read(head_ + head_len_, need);
    *taken += need;
    if (!Prefix(max_size)) return Step::kFailed;
    if (!have_header_) return Step::kMessage;
  }
  size_t want = len_ - got_;
  if (want > 0 && !in.empty()) {
    size_t n = std::min(want, in.size());
    *taken += n;
    if (filtering_) {
      // Through the filter a piece at a time, never held whole.
      char piece[1 << 14];
      while (n > 0) {
        const size_t k = in.Read(piece, std::min(n, sizeof piece));
        n -= k;
        Append(piece, k);
      }
    } else {
      // Read over the new end, which is not zeroed first.
      const size_t old = body_.size();
      body_.resize_and_overwrite(old + n, [&](char* p, size_t size) {
        in.Read(p + old, n);
        return size;
      });
      got_ += n;
      if (got_ == len_) have_header_ = false;
    }
  }
  return have_header_ ? Step::kNeedMore : Step::kMessage;
}

// Accepts bytes up to the end of the current message and returns how many it used; the rest stay
// with the caller. Given 12 bytes that start with a prefix announcing a length of 4, it uses 5 + 4
// = 9 and leaves 3. A bad prefix still counts as used, and the failure shows up at the next Take.
size_t MessageReader::Feed(const char* p, size_t n, size_t max_size) {
  if (fed_up()) return 0;
  size_t used = 0;
  if (!have_header_) {
    used = std::min(n, kPrefix - head_len_);
    std::memcpy(head_ + head_len_, p, used);
    head_len_ += used;
    if (head_len_ < kPrefix || !Prefix(max_size)) return used;
  }
  if (have_header_) {
    const size_t take = std::min(n - used, len_ - got_);
    Append(p + used, take);
    used += take;
  }
  ready_ = !have_header_;
  return used;
}

StreamReader::Step StreamReader::Next(Connection& conn,
                                      const std::shared_ptr<Stream>& s,
                                      std::unique_lock<std::mutex>& lock,
                                      size_t max_size) {
  // Bytes that went straight into the reader count as taken.
  size_t taken = std::exchange(s->in_body_taken, 0);
  auto step = reader_.Take(s->in, max_size, &taken);
  pending_ += taken;
  if (step == MessageReader::Step::kFailed) return Step::kFailed;
  if (step == MessageReader::Step::kNeedMore) Route(s, max_size);
  if (step == MessageReader::Step::kMessage) {
    size_t give = std::exchange(pending_, 0);
    // Consume is called without the lock, and on this path the lock is not taken again: the caller
    // gets kMessage with it released.
    lock.unlock();
    conn.Consume(s, give);
    return Step::kMessage;
  }
  // A long message reports its bytes in batches rather than only at its end. The lock is dropped
  // meanwhile, so the stream may have changed, and kGaveBack tells this case apart from kNeedMore.
  if (pending_ >= kConsumeBatch) {
    size_t give = std::exchange(pending_, 0);
    lock.unlock();
    conn.Consume(s, give);
    lock.lock();
    return Step::kGaveBack;
  }
  return Step::kNeedMore;
}

void StreamReader::Route(const std::shared_ptr<Stream>& s, size_t max_size) {
  // Bytes already queued are read first, so that none passes another.
  if (!s->in.empty() || s->in_reader != nullptr || reader_.fed_up()) return;
  // From here the stream holds a raw pointer to reader_, which Abandon or the destructor must
  // clear before this object goes.
  s->in_reader = &reader_;
  s->in_max = max_size;
  routed_ = s;
}

size_t StreamReader::Abandon(Stream& s) {
  s.abandoned = true;
  s.in_reader = nullptr;
  routed_.reset();
  // Counts bytes still queued as well as those read but not yet reported: 100 queued, 40 pending
  // and 10 taken directly give 150. Zeroing the counters keeps them from being reported twice.
  size_t n = s.in.size() + std::exchange(pending_, 0) +
             std::exchange(s.in_body_taken, 0);
  s.in.Clear();
  return n;
}

StreamReader::~StreamReader() {
  if (auto s = routed_.lock()) {
    // Takes the stream's mutex, so the thread destroying this object must not hold it already. The
    // comparison below leaves alone a different reader attached since.
    std::lock_guard lock(s->mu);
    if (s->in_reader == &reader_) s->in_reader = nullptr;
  }
}

Error UnparsedMessage(const google::protobuf::Message* msg) {
  return StatusError(
      Code::kInternal,
      "grpc: failed to unmarshal the received message: cannot parse " +
          (msg != nullptr ? msg->GetTypeName() : std::string("message")));
}

Status DecodeMessage(std::string body, bool compressed,
                     const std::string& encoding, size_t max_size,
                     google::protobuf::Message* msg, bool server,
                     std::string* kept, ResponseFilter* filter) {
  if (compressed) {
    if (encoding.empty() || encoding == "identity") {
      return Fail(StatusError(
          Code::kInternal,
          "grpc: compressed flag set with identity or empty encoding"));
    }
    const wire::Codec* codec = wire::FindCodec(encoding);
    if (codec == nullptr) {
      return Fail(StatusError(
          server ? Code::kUnimplemented : Code::kInternal,
          "grpc: Decompressor is not installed for grpc-encoding \"" +
              encoding + "\""));
    }
    // max_size bounds the decompressed size here; the reader checked only the size on the wire.
    auto d = codec->Decompress(body, max_size);
    if (!d) {
      if (d.error().Is(wire::kErrTooLarge)) {
        return Fail(StatusError(
            Code::kResourceExhausted,
            "grpc: received message after decompression larger than max (" +
                std::to_string(max_size) + ")"));
      }
      return Fail(StatusError(
          Code::kInternal, "grpc: failed to decompress the received message: " +
                               d.error().Text()));
    }
    body = std::move(*d);
    if (filter != nullptr) {
      filter->Feed(body);
      std::optional<std::string> filtered = filter->Finish();
      if (!filtered) return Fail(UnparsedMessage(msg));
      body = std::move(*filtered);
    }
  }
  // Without a msg the caller wants the raw bytes, so kept must not be null here.
  if (msg == nullptr) {
    *kept = std::move(body);
    return Ok();
  }
  msg->Clear();
  if (!msg->ParseFromString(body)) return Fail(UnparsedMessage(msg));
  // Moved only after parsing has read body, so a failed parse leaves kept untouched.
  if (kept != nullptr) *kept = std::move(body);
  return Ok();
}

namespace {
bool Reserved(std::string_view k) {
  return k.empty() || k[0] == ':' || k == "grpc-status" ||
         k == "grpc-message" || k == "content-type" || k == "te" ||
         k == "grpc-encoding" || k == "grpc-accept-encoding" ||
         k == "grpc-timeout" || k == "connection" || k == "host" ||
         k == "transfer-encoding";
}
bool ValidKey(std::string_view k) {
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return !k.empty();
}
}  // namespace

Metadata ToMetadata(const std::vector<Header>& headers) {
  Metadata md;
  for (const Header& h : headers) {
    if (h.name.empty() || h.name[0] == ':' || h.name == "grpc-status" ||
        h.name == "grpc-message") {
      continue;
    }
    if (h.name.ends_with("-bin")) {
      auto d = wire::Base64Decode(h.value);
      // A value that fails to decode is passed on as received rather than dropped.
      md.Add(h.name, d ? *d : h.value);
    } else {
      md.Add(h.name, h.value);
    }
  }
  return md;
}

void AppendMetadata(const Metadata& md, std::vector<Header>* out) {
  for (const auto& [k, v] : md) {
    if (Reserved(k) || !ValidKey(k)) continue;
    if (k.ends_with("-bin")) {
      out->push_back({k, wire::Base64Encode(v)});
    } else {
      std::string clean;
      clean.reserve(v.size());
      for (char c : v) {
        // Header values carry printable ASCII only; anything else would be
        // refused.
        clean.push_back((c >= 0x20 && c <= 0x7e) ? c : '?');
      }
      out->push_back({k, std::move(clean)});
    }
  }
}

// Gives the first match, by exact case. The pointer leads into headers and is good only while that
// vector is left unchanged.
const std::string* FindHeader(const std::vector<Header>& headers,
                              std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

bool IsGrpcContentType(std::string_view v) {
  constexpr std::string_view kBase = "application/grpc";
  if (!v.starts_with(kBase)) return false;
  if (v.size() == kBase.size()) return true;
  // The character after the base decides: application/grpc+proto passes, application/grpc-web
  // doesn't. The size test above keeps the index in range.
  return v[kBase.size()] == '+' || v[kBase.size()] == ';';
}

// nullopt means that no status was sent, as opposed to one that can't be read, which becomes an
// internal error.
std::optional<Status> StatusFromTrailers(const std::vector<Header>& trailers) {
  const std::string* st = FindHeader(trailers, "grpc-status");
  if (st == nullptr) return std::nullopt;
  std::optional<int> n = wire::ParseStatusCode(*st);
  if (!n) {
    return Status(Fail(StatusError(
        Code::kInternal, "transport: malformed grpc-status: \"" + *st + "\"")));
  }
  if (*n == 0) return Status(Ok());
  std::string msg;
  if (const std::string* m = FindHeader(trailers, "grpc-message"))
    msg = wire::PercentDecode(*m);
  std::string details;
  if (const std::string* d = FindHeader(trailers, "grpc-status-details-bin")) {
    // Details that fail to decode are left empty, and the status still carries its code and
    // message.
    if (auto dec = wire::Base64Decode(*d)) details = std::move(*dec);
  }
  return Status(Fail(
      StatusError(CodeFromNumber(*n), std::move(msg), std::move(details))));
}

}  // namespace vn::rpc::internal
