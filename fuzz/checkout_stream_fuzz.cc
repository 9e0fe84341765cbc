// A checkout stream as the server sends it, received into a fresh object
// cache and listing cache: the first byte picks whether contents come inline
// and whether the stream is received a second time as the changes since the
// listing the first run cached; then messages follow, each as a two-byte
// little-endian length and a CheckoutResponse in the wire encoding (a message
// that does not decode ends the stream with a transport failure).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/internal/worktree/checkout.h"
#include "fuzz/fuzz.h"
#include "rpc/conn.h"
#include "rpc/status.h"

namespace {

namespace v1 = ::vornwell::core::v1;

class Stream : public vn::rpc::ClientStream {
 public:
  Stream(std::vector<std::string> messages, vn::Context ctx)
      : messages_(std::move(messages)), ctx_(std::move(ctx)) {}
  vn::Status SendMsg(const google::protobuf::Message&) override {
    return vn::Ok();
  }
  vn::Result<bool> RecvMsg(google::protobuf::Message* msg) override {
    msg->Clear();
    if (next_ >= messages_.size()) return false;
    if (!msg->ParseFromString(messages_[next_++])) {
      return std::unexpected(
          vn::rpc::StatusError(vn::rpc::Code::kInternal, "grpc: bad message"));
    }
    return true;
  }
  vn::Status CloseSend() override { return vn::Ok(); }
  vn::Result<vn::rpc::Metadata> Header() override {
    return vn::rpc::Metadata{};
  }
  vn::rpc::Metadata Trailer() override { return {}; }
  const vn::Context& context() const override { return ctx_; }

 private:
  std::vector<std::string> messages_;
  size_t next_ = 0;
  vn::Context ctx_;
};

class Conn : public vn::rpc::Conn {
 public:
  explicit Conn(std::vector<std::string> messages)
      : messages_(std::move(messages)) {}
  vn::Status Invoke(const vn::Context&, std::string_view,
                    const google::protobuf::Message&,
                    google::protobuf::Message*,
                    const vn::rpc::CallOptions&) override {
    return std::unexpected(
        vn::rpc::StatusError(vn::rpc::Code::kUnimplemented, "no unary calls"));
  }
  vn::Result<std::unique_ptr<vn::rpc::ClientStream>> NewStream(
      const vn::Context& ctx, const vn::rpc::StreamDesc&, std::string_view,
      const vn::rpc::CallOptions&) override {
    return std::make_unique<Stream>(messages_, ctx);
  }

 private:
  std::vector<std::string> messages_;
};

// One folder for every run of the target (runs are one at a time); each run
// starts from an empty cache in it.
const std::string& Root() {
  static const std::string root = [] {
    auto dir = std::filesystem::temp_directory_path() / "vn-fuzz-checkout";
    std::filesystem::create_directories(dir);
    return dir.string();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (in.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(in[0]);
  in.remove_prefix(1);
  std::vector<std::string> messages;
  while (in.size() >= 2) {
    const size_t n = static_cast<uint8_t>(in[0]) |
                     (static_cast<size_t>(static_cast<uint8_t>(in[1])) << 8);
    in.remove_prefix(2);
    const size_t take = std::min(n, in.size());
    messages.emplace_back(in.substr(0, take));
    in.remove_prefix(take);
  }

  const std::string cache_root = Root() + "/cache";
  std::error_code ec;
  std::filesystem::remove_all(cache_root, ec);
  auto cache = vn::cache::ObjectCache::New(cache_root);
  if (!cache) return 0;
  auto conn = std::make_shared<Conn>(std::move(messages));
  const v1::RepositoryServiceClient repo(conn);
  v1::SliceRef ref;
  ref.set_account("acme");
  ref.set_slice("web");
  const bool contents = (flags & 1) != 0;
  const vn::Context ctx = vn::Context::Background();
  (void)vn::worktree::ReceiveCheckoutStreamWithOptions(
      ctx, repo, ref, "sha256:c0ffee", cache->get(), contents, false);
  if ((flags & 2) != 0) {
    // The listing cached by the first run is the base of the second.
    (void)vn::worktree::ReceiveCheckoutStreamWithOptions(
        ctx, repo, ref, "sha256:c0ffee", cache->get(), false, true);
  }
  return 0;
}
