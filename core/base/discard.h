// Handing a large value that is no longer needed to a thread of its own to
// be destroyed. A scan of a big checkout leaves maps of a hundred thousand
// entries, several strings each, and freeing them one by one costs a command
// tens of milliseconds at its end; the command goes on (writes its state,
// prints, exits) while they are freed, and a process that ends first simply
// takes them with it.
#ifndef VN_CORE_BASE_DISCARD_H_
#define VN_CORE_BASE_DISCARD_H_

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace vn {

template <class T>
void DiscardInBackground(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>,
                "DiscardInBackground takes the value over: pass it moved");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitized build frees in place, so that its leak and race checks
  // see every object die before the process ends.
  { [[maybe_unused]] std::decay_t<T> dead = std::move(value); }
#else
  try {
    std::thread([dead = std::decay_t<T>(std::move(value))]() mutable {
      [[maybe_unused]] std::decay_t<T> gone = std::move(dead);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the value was moved into the lambda that failed
    // to start, and dies with it here.
  }
#endif
}

}  // namespace vn

#endif  // VN_CORE_BASE_DISCARD_H_
