/*
 * Lets a test steer the fake server and look at what it received. Faults, unimplemented methods
 * and answer edits are looked up by a normalized method name, and calls are kept in a log. One
 * mutex guards all of it, and results are handed out as copies, so callers use them without the
 * lock.
 */
#include "testing/fakeserver/controls.h"

namespace vn::fakeserver {

// Brings the spellings of a method to one form: "/vornwell.core.v1.Svc/Get" and "Svc/Get" both
// give "Svc/Get". Other names pass unchanged.
std::string MethodKey(std::string_view method) {
  if (!method.empty() && method.front() == '/') method.remove_prefix(1);
  constexpr std::string_view kPackage = "vornwell.core.v1.";
  if (method.starts_with(kPackage)) method.remove_prefix(kPackage.size());
  return std::string(method);
}

void Controls::AddFault(std::string_view method, Fault f) {
  std::lock_guard lock(mu_);
  faults_[MethodKey(method)].push_back(std::move(f));
}

void Controls::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  unimplemented_.clear();
}

// Only the part after the last slash is kept, so the switch covers a method of that name in every
// service.
void Controls::SetUnimplemented(std::string_view method, bool on) {
  std::string key = MethodKey(method);
  std::string bare = key.substr(key.rfind('/') + 1);
  std::lock_guard lock(mu_);
  if (on) {
    unimplemented_.insert(bare);
  } else {
    unimplemented_.erase(bare);
  }
}

std::optional<Fault> Controls::TakeFault(std::string_view full_method) {
  std::string key = MethodKey(full_method);
  std::string bare = key.substr(key.rfind('/') + 1);
  std::lock_guard lock(mu_);
  // Comes before the queued faults and uses none of them up.
  if (unimplemented_.contains(bare)) {
    return Fault{.code = rpc::Code::kUnimplemented,
                 .message = "unknown method " + bare,
                 .times = 0};
  }
  // The most specific key wins: service and method, then the bare method, then "*".
  for (const std::string& k : {key, bare, std::string("*")}) {
    auto it = faults_.find(k);
    if (it == faults_.end() || it->second.empty()) continue;
    Fault& f = it->second.front();
    // A skipped call uses up one skip and still tries the broader keys. With skip 1 and times 2,
    // the first call passes this fault and the next two receive it.
    if (f.skip > 0) {
      f.skip--;
      continue;
    }
    Fault out = f;
    // A times of 0 never reaches the removal, so that fault stays until ClearFaults. The copy is
    // made first because pop_front destroys f.
    if (f.times > 0 && --f.times == 0) it->second.pop_front();
    return out;
  }
  return std::nullopt;
}

void Controls::SetAnswerEdit(std::string_view method, AnswerEdit edit) {
  std::lock_guard lock(mu_);
  if (edit) {
    answer_edits_[MethodKey(method)] = std::move(edit);
  } else {
    answer_edits_.erase(MethodKey(method));
  }
}

Controls::AnswerEdit Controls::AnswerEditFor(
    std::string_view full_method) const {
  std::lock_guard lock(mu_);
  auto it = answer_edits_.find(MethodKey(full_method));
  return it == answer_edits_.end() ? AnswerEdit() : it->second;
}

// The returned index is the handle for AddRequest and Finish.
size_t Controls::Record(RecordedCall c) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(c));
  return calls_.size() - 1;
}

void Controls::AddRequest(size_t index,
                          std::shared_ptr<const google::protobuf::Message> m) {
  std::lock_guard lock(mu_);
  calls_[index].requests.push_back(std::move(m));
}

void Controls::Finish(size_t index, rpc::Code code, std::string message) {
  std::lock_guard lock(mu_);
  calls_[index].finished = true;
  calls_[index].code = code;
  calls_[index].message = std::move(message);
}

std::vector<RecordedCall> Controls::Calls(std::string_view method) const {
  std::string key = method.empty() ? "" : MethodKey(method);
  std::lock_guard lock(mu_);
  std::vector<RecordedCall> out;
  for (size_t i = cleared_; i < calls_.size(); i++) {
    const RecordedCall& c = calls_[i];
    std::string k = MethodKey(c.method);
    // A name without a service matches that method in every service.
    if (key.empty() || k == key || k.substr(k.rfind('/') + 1) == key)
      out.push_back(c);
  }
  return out;
}

void Controls::ClearCalls() {
  std::lock_guard lock(mu_);
  // Only moves the start of what Calls returns. Erasing entries would break the indexes held by
  // calls still in progress.
  cleared_ = calls_.size();
}

}  // namespace vn::fakeserver
