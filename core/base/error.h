// vn::Error: failures as values. An error has a kind that callers test with Is, a
// message, an optional cause (so its text reads "outer: cause") and optional typed
// details that callers find with As<T> anywhere along the chain.
#ifndef VN_CORE_BASE_ERROR_H_
#define VN_CORE_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vn {

// A sentinel kind. Kinds are compared by address, so each is defined once:
//   inline constexpr vn::ErrorKind kNotFound{"not found"};
struct ErrorKind {
  std::string_view name;
};

// The kinds shared by every package.
inline constexpr ErrorKind kErrGeneric{"error"};
inline constexpr ErrorKind kErrCanceled{"context canceled"};
inline constexpr ErrorKind kErrDeadlineExceeded{"context deadline exceeded"};
inline constexpr ErrorKind kErrNotFound{"not found"};
inline constexpr ErrorKind kErrEOF{"EOF"};
inline constexpr ErrorKind kErrInvalidArgument{"invalid argument"};

// A typed detail attached to an error (a user error with code and hint, a gRPC
// status, ...). Subclasses are found with Error::As<T>.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() : Error(&kErrGeneric, std::string(kErrGeneric.name)) {}
  explicit Error(std::string message) : Error(&kErrGeneric, std::move(message)) {}
  Error(const ErrorKind* kind, std::string message);

  // An error of the kind whose message is the kind's own name.
  static Error Of(const ErrorKind& kind) { return Error(&kind, std::string(kind.name)); }
  static Error New(const ErrorKind& kind, std::string message) {
    return Error(&kind, std::move(message));
  }

  // Wraps this error as the cause of a new one: the new text is "context: cause".
  // The kind of the outer error is generic; Is and As look through the chain.
  Error Wrap(std::string context) const;
  // Like Wrap, with a kind of its own for the outer error.
  Error Wrap(const ErrorKind& kind, std::string context) const;

  // Attaches a detail to this error (kept shared across copies).
  Error& With(std::shared_ptr<const ErrorDetail> detail) {
    detail_ = std::move(detail);
    return *this;
  }

  const ErrorKind& kind() const { return *kind_; }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const ErrorDetail* detail() const { return detail_.get(); }

  // The whole chain: "outer: middle: inner".
  std::string Text() const;
  std::string what() const { return Text(); }

  // True when this error or any of its causes has the kind.
  bool Is(const ErrorKind& kind) const;

  // The first detail of type T along the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* d = dynamic_cast<const T*>(e->detail())) return d;
    }
    return nullptr;
  }

 private:
  const ErrorKind* kind_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(const ErrorKind& kind, std::string message) {
  return std::unexpected<Error>(Error::New(kind, std::move(message)));
}
inline Status Ok() { return {}; }

// Convenience for "return the error of r, wrapped" in functions returning Result.
#define VN_TRY(var, expr)                                        \
  auto var##_result__ = (expr);                                  \
  if (!var##_result__) return std::unexpected(var##_result__.error()); \
  auto var = std::move(*var##_result__)

#define VN_CHECK_OK(expr)                                  \
  do {                                                     \
    auto vn_status__ = (expr);                             \
    if (!vn_status__) return std::unexpected(vn_status__.error()); \
  } while (0)

// Errors from errno, with the operation and path in the text:
// "open /x/y: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view path, int err);

// The kind of errors made by ErrnoError for ENOENT.
inline constexpr ErrorKind kErrFileNotExist{"file does not exist"};

}  // namespace vn

#endif  // VN_CORE_BASE_ERROR_H_
