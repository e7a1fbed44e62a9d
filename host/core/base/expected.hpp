// A value or an error text, for operations whose failure the caller reports.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace folvane {

struct Error {
  std::string text;
};

// Marked so that a failure cannot be dropped unseen: a caller that means to
// ignore one says so with a cast to void.
template <class T> class [[nodiscard]] Expected {
public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_).text; }

private:
  std::variant<T, Error> state_;
};

} // namespace folvane
