// Error values and results.
//
// `Error` is a shared, immutable error value; a default-constructed Error
// means "no error". Errors wrap their causes, and callers test them by
// identity (`Is`) or by kind (`As`) anywhere up the wrap chain, joins
// included.
//
//   const base::Error kErrClosed = base::NewError("signaling connection closed");
//
//   base::Error send() {
//     if (closed) return kErrClosed;
//     if (auto err = write(); err) return base::Wrap("write", err);  // "write: <cause>"
//     return {};
//   }
//   if (base::Is(send(), kErrClosed)) { ... }
//
// Kinds carry data: derive from `ErrorBase`, make it with `MakeError<Kind>`,
// and find it with `As<Kind>(err)`.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace voxharbor::base {

class Error;

// ErrorBase is the interface of every error kind. Message is the full text;
// Causes lists the wrapped errors, searched by Is and As.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  virtual std::vector<Error> Causes() const;
  // IsTarget lets a kind declare itself equal to another error value
  // (like a Go Is method). The default matches nothing beyond identity.
  virtual bool IsTarget(const Error& target) const;
};

// Error: a nullable handle to an immutable error. Copies share the value,
// so identity survives copying: a fixed error constant compared with Is
// matches every copy of itself.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // Message is the error's text; empty for no error.
  std::string Message() const { return impl_ ? impl_->Message() : std::string(); }
  const ErrorBase* get() const { return impl_.get(); }

  // Identity, not text: two errors with the same text are different values.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// IgnoreError documents that an error is dropped on purpose.
inline void IgnoreError(const Error&) {}

// NewError makes a plain error with a fixed text.
Error NewError(std::string text);

// Wrap returns an error with the text "outer: <cause text>" that wraps cause.
// A null cause gives a null error, so `return Wrap("x", f());` passes success on.
Error Wrap(std::string_view outer, Error cause);

// WrapText returns an error whose whole text is `text` and that wraps cause;
// for formats where the cause's text stands elsewhere than at the end, or
// not at all. REQUIRES: cause is not null.
Error WrapText(std::string text, Error cause);

// Join combines errors: null ones are skipped, none left gives a null error.
// The text is the texts one per line; every cause stays reachable.
Error Join(std::vector<Error> errs);

// Is reports whether err or anything it wraps is target (by identity, or
// by a kind's IsTarget). Is(null, null) is true; Is(err, null) is false.
bool Is(const Error& err, const Error& target);

// As returns the first error of kind T in err's chain (depth first, in
// order), or nullptr. The pointer lives as long as err.
template <class T>
const T* As(const Error& err);

// MakeError makes an error of kind T from its constructor arguments.
template <class T, class... Args>
Error MakeError(Args&&... args) {
  static_assert(std::is_base_of_v<ErrorBase, T>);
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

namespace internal {
// ResultWithoutValue is the error of a Result made from a null error:
// "internal error: result without value".
const Error& ResultWithoutValue();
}  // namespace internal

// Result holds a value or a (non-null) error, never both and never an OK
// error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // REQUIRES: err is not null. A null err (a bug of the caller) still
  // gives a failed result, with internal::ResultWithoutValue(), so that
  // `if (!r.ok()) return r.error();` never turns it into a success.
  Result(Error err)  // NOLINT: implicit by design
      : v_(std::in_place_index<1>, err ? std::move(err) : internal::ResultWithoutValue()) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // error returns the error, or a null Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

namespace internal {
// Walks err's chain depth first and returns the first node for which visit
// returns true.
const ErrorBase* FindInChain(const Error& err, bool (*visit)(const ErrorBase*));
}  // namespace internal

template <class T>
const T* As(const Error& err) {
  const ErrorBase* hit = internal::FindInChain(
      err, [](const ErrorBase* e) { return dynamic_cast<const T*>(e) != nullptr; });
  return dynamic_cast<const T*>(hit);
}

}  // namespace voxharbor::base
