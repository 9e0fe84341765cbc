// Test controls of the server: a per-method fault plan and the log of the calls
// received, with their metadata and request messages.
#ifndef VN_TESTING_FAKESERVER_CONTROLS_H_
#define VN_TESTING_FAKESERVER_CONTROLS_H_

#include <google/protobuf/message.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/metadata.h"
#include "rpc/status.h"

namespace vn::fakeserver {

// What the server does to the next calls of a method. A fault without a code
// still applies its delay, headers and compression and then answers normally.
struct Fault {
  std::optional<rpc::Code>
      code;  // answer with this status instead of calling the method
  std::string message;
  int times = 1;  // the number of calls it applies to; 0 or less: every call
  // Calls of the method let through before the fault applies: 2 fails the
  // third call.
  int skip = 0;
  std::chrono::milliseconds delay{0};
  // Accept the call and never answer it: wait until the caller gives up or
  // goes away (its deadline, a cancel, a dropped connection).
  bool stall = false;
  // With stall, a stream first runs and sends this many messages, then
  // stalls before its next one.
  int stall_after = 0;
  rpc::Metadata headers;  // added to the response headers
  std::string compress;   // "gzip" or "zstd": compress the reply
  // A unary method runs and its reply is lost on the way: the caller gets
  // code (UNAVAILABLE when none is set) although the server did the work,
  // as when a connection drops after the request was taken. With stall, the
  // method runs and its reply waits until the caller gives up.
  bool lose_reply = false;
};

struct RecordedCall {
  std::string method;  // "/vornwell.core.v1.AuthService/GetAuthStatus"
  rpc::Metadata metadata;
  std::string peer;
  std::string user_agent;
  // The request messages in arrival order (one for unary and server-streaming
  // calls).
  std::vector<std::shared_ptr<const google::protobuf::Message>> requests;
  bool finished = false;
  rpc::Code code = rpc::Code::kOk;
  std::string message;
};

// "AuthService/GetAuthStatus" for any of
// "/vornwell.core.v1.AuthService/GetAuthStatus",
// "vornwell.core.v1.AuthService/GetAuthStatus" and "AuthService/GetAuthStatus";
// a bare method name ("GetAuthStatus") and "*" stay as they are.
std::string MethodKey(std::string_view method);

class Controls {
 public:
  // Queues a fault for a method (any form MethodKey takes, or "*" for every
  // method). Faults of one method apply in the order added.
  void AddFault(std::string_view method, Fault f);
  void ClearFaults();
  // Answers every call of the method with Unimplemented while on, as a server
  // without the method would; faults do not apply to it meanwhile. Methods
  // are told apart by their bare names.
  void SetUnimplemented(std::string_view method, bool on);
  // The fault for this call, consuming one of its uses.
  std::optional<Fault> TakeFault(std::string_view full_method);

  // A hook beyond the fault plan: rewrites every successful answer of a unary
  // method before it is sent (to reorder, drop or alter its entries). An empty
  // edit removes the method's hook.
  using AnswerEdit = std::function<void(google::protobuf::Message&)>;
  void SetAnswerEdit(std::string_view method, AnswerEdit edit);
  AnswerEdit AnswerEditFor(std::string_view full_method) const;

  size_t Record(RecordedCall c);
  void AddRequest(size_t index,
                  std::shared_ptr<const google::protobuf::Message> m);
  void Finish(size_t index, rpc::Code code, std::string message);
  // The calls received, oldest first; with a method, only that method's.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  void ClearCalls();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Fault>, std::less<>> faults_;
  std::map<std::string, AnswerEdit, std::less<>> answer_edits_;
  std::set<std::string, std::less<>> unimplemented_;
  std::vector<RecordedCall> calls_;
  size_t cleared_ = 0;  // calls before this index were cleared
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CONTROLS_H_
