// Unary round trips and streaming throughput on loopback (plaintext): our
// client and server against grpc++'s, with the same messages. Prints
// ours/grpc++ ratios at the end (latency: below 1 is better; throughput: above
// 1 is better).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <map>

#include "rpc/channel.h"
#include "rpc/protoc_gen/testdata/echo.grpc.pb.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"
#include "rpc/server.h"

namespace {

using rpctest::EchoRequest;
using rpctest::EchoResponse;
namespace rpc = vn::rpc;

constexpr int kStreamMessages = 64;
// 64 << 10 is 65,536 bytes, so one stream of 64 messages carries 4 MiB of payload on either side.
constexpr size_t kStreamPayload = 64 << 10;

class OurEcho : public rpctest::EchoServer {
 public:
  vn::Result<EchoResponse> Unary(rpc::ServerContext&,
                                 const EchoRequest& req) override {
    EchoResponse r;
    r.set_text(req.text());
    return r;
  }
  vn::Status ServerStream(rpc::ServerContext&, const EchoRequest& req,
                          rpctest::Echo_ServerStreamServer& w) override {
    EchoResponse r;
    r.set_payload(std::string(kStreamPayload, 'p'));
    // The message is filled once and sent again and again, so a stream pays for building its
    // payload a single time. A count of zero or below sends nothing.
    for (int i = 0; i < req.count(); ++i) VN_CHECK_OK(w.Send(r));
    return vn::Ok();
  }
};

class GrpcEcho final : public rpctest::Echo::Service {
 public:
  grpc::Status Unary(grpc::ServerContext*, const EchoRequest* req,
                     EchoResponse* resp) override {
    resp->set_text(req->text());
    return grpc::Status::OK;
  }
  grpc::Status ServerStream(grpc::ServerContext*, const EchoRequest* req,
                            grpc::ServerWriter<EchoResponse>* w) override {
    EchoResponse r;
    r.set_payload(std::string(kStreamPayload, 'p'));
    for (int i = 0; i < req->count(); ++i) w->Write(r);
    return grpc::Status::OK;
  }
};

struct Ours {
  // Declared ahead of server, which is given its address: members are destroyed in reverse order,
  // so impl outlives the server.
  OurEcho impl;
  rpc::Server server{rpc::ServerOptions{}};
  std::shared_ptr<rpc::Channel> ch;
  std::unique_ptr<rpctest::EchoClient> client;
  Ours() {
    (void)server.RegisterService(rpctest::Echo_ServiceDesc(&impl));
    // Port 0 lets the kernel pick a free port. The dial target below needs the number, so
    // listening has to come first.
    int port = *server.Listen("127.0.0.1:0");
    (void)server.Start();
    rpc::DialOptions d;
    d.target = "127.0.0.1:" + std::to_string(port);
    ch = *rpc::Dial(vn::Context(), d);
    client = rpctest::NewEchoClient(ch);
  }
};

struct Theirs {
  GrpcEcho impl;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<rpctest::Echo::Stub> stub;
  Theirs() {
    grpc::ServerBuilder b;
    int port = 0;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&impl);
    // BuildAndStart is what fills in port; until then it is 0, so the channel's address can only
    // be put together afterwards.
    server = b.BuildAndStart();
    stub = rpctest::Echo::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                            grpc::InsecureChannelCredentials()));
  }
};

// Built on the first call and never deleted, so repeated calls of a benchmark reuse one server and
// connection, and no teardown runs at exit. The benchmarks call this ahead of their timing loop,
// which keeps the set-up out of the figures.
Ours& OursInstance() {
  static Ours* o = new Ours();
  return *o;
}
Theirs& TheirsInstance() {
  static Theirs* t = new Theirs();
  return *t;
}

void BM_Unary_Ours(benchmark::State& state) {
  auto& o = OursInstance();
  EchoRequest req;
  req.set_text("ping");
  for (auto _ : state) {
    auto r = o.client->Unary(vn::Context(), req);
    if (!r) state.SkipWithError(r.error().Text().c_str());
  }
}
// UseRealTime measures by wall clock, which includes time spent waiting for the server's threads.
// It also appends "/real_time" to the run name, and main looks the results up under that longer
// name.
BENCHMARK(BM_Unary_Ours)->UseRealTime();

void BM_Unary_Grpc(benchmark::State& state) {
  auto& t = TheirsInstance();
  EchoRequest req;
  req.set_text("ping");
  for (auto _ : state) {
    grpc::ClientContext c;
    EchoResponse resp;
    auto st = t.stub->Unary(&c, req, &resp);
    if (!st.ok()) state.SkipWithError(st.error_message().c_str());
  }
}
BENCHMARK(BM_Unary_Grpc)->UseRealTime();

void BM_Stream_Ours(benchmark::State& state) {
  auto& o = OursInstance();
  EchoRequest req;
  req.set_count(kStreamMessages);
  for (auto _ : state) {
    auto s = o.client->ServerStream(vn::Context(), req);
    for (;;) {
      auto m = (*s)->Recv();
      if (!m || !*m) break;
    }
  }
  // Counted from the requested sizes: 10 iterations give 10 * 64 * 65,536 = 41,943,040 bytes.
  state.SetBytesProcessed(state.iterations() * kStreamMessages *
                          kStreamPayload);
}
BENCHMARK(BM_Stream_Ours)->UseRealTime();

void BM_Stream_Grpc(benchmark::State& state) {
  auto& t = TheirsInstance();
  EchoRequest req;
  req.set_count(kStreamMessages);
  for (auto _ : state) {
    grpc::ClientContext c;
    auto r = t.stub->ServerStream(&c, req);
    EchoResponse m;
    // Read returns false once no more messages will come; only then does Finish collect the call's
    // final status.
    while (r->Read(&m)) {
    }
    r->Finish();
  }
  state.SetBytesProcessed(state.iterations() * kStreamMessages *
                          kStreamPayload);
}
BENCHMARK(BM_Stream_Grpc)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios: the median when
// runs are repeated, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median")
          medians_[name] = r.GetAdjustedRealTime();
      } else {
        ns[name] = r.GetAdjustedRealTime();
      }
    }
    // Repeated runs share one name and overwrite each other in ns, so the medians go in last.
    // Repeats of 10, 12 and 50 leave 50 there until the median, 12, replaces it. medians_ persists
    // between calls, so this holds even when the aggregates arrive in a later call.
    for (auto& [name, t] : medians_) ns[name] = t;
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // Gives 0.0 when either name has no result, as when a filter left that benchmark out, or when
  // the divisor is zero.
  auto ratio = [&](const char* a, const char* b) {
    auto x = rep.ns.find(a), y = rep.ns.find(b);
    return (x == rep.ns.end() || y == rep.ns.end() || y->second == 0)
               ? 0.0
               : x->second / y->second;
  };
  double lat = ratio("BM_Unary_Ours/real_time", "BM_Unary_Grpc/real_time");
  // Both sides move the same bytes, so throughput is the inverse of time and the operands swap: 2
  // ms for grpc++ against 1 ms for ours gives 2.00.
  double thr = ratio("BM_Stream_Grpc/real_time", "BM_Stream_Ours/real_time");
  std::printf("unary latency ours/grpc++: %.2f (below 1 is better)\n", lat);
  std::printf("stream throughput ours/grpc++: %.2f (above 1 is better)\n", thr);
  benchmark::Shutdown();
  return 0;
}
