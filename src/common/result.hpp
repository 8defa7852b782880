// Errors are values: every fallible function returns qbk::result<T>.
//
// An error keeps its category, the foreign code and message, and where it
// arose; the user-facing sentence is chosen at the command edge.
#pragma once

#include <string>
#include <utility>

#if __has_include(<expected>) && defined(__cpp_concepts) && __cpp_concepts >= 202002L
#include <expected>
#define QBK_HAVE_STD_EXPECTED 1
#else
#include <new>
#include <type_traits>
#define QBK_HAVE_STD_EXPECTED 0
#endif

namespace qbk {

struct error {
  std::string category;  // "os", "json", "config", "http", "pulse", "x11", "args", ...
  long code = 0;         // the foreign code (errno, CURLcode, pa errno, ...) or 0
  std::string message;   // the foreign description, or an exact text of ours
  std::string where;     // what was being done: a path, a URL, an operation

  // "message" alone, or "where: message" when a place is known. For logs.
  std::string describe() const { return where.empty() ? message : where + ": " + message; }
};

#if QBK_HAVE_STD_EXPECTED
template <class T = void>
using result = std::expected<T, error>;
using unexpected_error = std::unexpected<error>;
#else
// clang 14 with libstdc++ 12 hides <expected> (it checks __cpp_concepts); the
// fuzz build uses clang, so it gets this minimal stand-in with the same API
// subset we use: has_value, operator bool, *, ->, value, error.
struct unexpected_error {
  qbk::error e;
  explicit unexpected_error(qbk::error err) : e(std::move(err)) {}
  // As std::unexpected::error(): a failure taken from fail() and handed on.
  const qbk::error& error() const& { return e; }
};

template <class T = void>
class result {
 public:
  result() requires std::is_default_constructible_v<T> : ok_(true) { new (&v_) T(); }
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, unexpected_error>)
  result(U&& v) : ok_(true) { new (&v_) T(std::forward<U>(v)); }
  result(unexpected_error u) : ok_(false) { new (&e_) qbk::error(std::move(u.e)); }
  result(const result& o) : ok_(o.ok_) {
    if (ok_) new (&v_) T(o.v_); else new (&e_) qbk::error(o.e_);
  }
  result(result&& o) noexcept : ok_(o.ok_) {
    if (ok_) new (&v_) T(std::move(o.v_)); else new (&e_) qbk::error(std::move(o.e_));
  }
  result& operator=(result o) {
    this->~result();
    new (this) result(std::move(o));
    return *this;
  }
  ~result() {
    if (ok_) v_.~T(); else e_.qbk::error::~error();
  }
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  T& operator*() & { return v_; }
  const T& operator*() const& { return v_; }
  T&& operator*() && { return std::move(v_); }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  T& value() & { return v_; }
  const T& value() const& { return v_; }
  T&& value() && { return std::move(v_); }
  const qbk::error& error() const { return e_; }
  template <class U>
  T value_or(U&& d) const& { return ok_ ? v_ : static_cast<T>(std::forward<U>(d)); }

 private:
  bool ok_;
  union {
    T v_;
    qbk::error e_;
  };
};

template <>
class result<void> {
 public:
  result() = default;
  result(unexpected_error u) : ok_(false), e_(std::move(u.e)) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  const qbk::error& error() const { return e_; }

 private:
  bool ok_ = true;
  qbk::error e_;
};
#endif

// fail("config", "Failed to write config: disk full", path) -> unexpected error
inline unexpected_error fail(std::string category, std::string message, std::string where = {}, long code = 0) {
  return unexpected_error(error{std::move(category), code, std::move(message), std::move(where)});
}
inline unexpected_error fail(error e) { return unexpected_error(std::move(e)); }

}  // namespace qbk
