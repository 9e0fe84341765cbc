// Mutual exclusion by name: one holder per key at a time, waiters give up when
// their context ends, and a key's entry lives only while someone holds or waits
// for it.
#ifndef VN_CONTRACTS_KEYLOCK_KEYLOCK_H_
#define VN_CONTRACTS_KEYLOCK_KEYLOCK_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::keylock {

// Releases a key. Only the first call acts; later or concurrent calls wait for
// it and then do nothing.
using UnlockFunc = std::function<void()>;

class Locker {
 public:
  Locker() = default;
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // Waits until the caller holds key, or fails with the context's error.
  vn::Result<UnlockFunc> LockContext(const vn::Context& ctx,
                                     std::string_view key);

  // Number of keys held or waited for (entries are dropped when unused).
  size_t Size() const;

 private:
  struct Entry;
  void Release(const std::string& key, const std::shared_ptr<Entry>& entry);

  mutable std::mutex mu_;  // guards locks_ and every entry's refs
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> locks_;
};

}  // namespace vn::keylock

#endif  // VN_CONTRACTS_KEYLOCK_KEYLOCK_H_
