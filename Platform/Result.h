#pragma once
// The one shape of a fallible function's result, in the platform layer and
// the companion alike: a value, or a Failure whose message a user can act
// on (the companion's responses carry it as it is).
//
//   platform::Result<Frame> grab();
//   TRY(connection.flush(deadline));            // passes a failure on
//   TRY_ASSIGN(auto frame, grab());             // takes the value
//
// The tool itself ends the process through fail/usageError instead.

#include <tl/expected.hpp>

#include <string>
#include <utility>

namespace platform {

struct Failure {
  std::string message;

  bool operator==(const Failure&) const = default;
};

template <class T = void>
using Result = tl::expected<T, Failure>;

inline tl::unexpected<Failure> failure(std::string message) { return tl::unexpected(Failure{std::move(message)}); }

}  // namespace platform

#define SHOTLUX_TRY_CONCAT_(a, b) a##b
#define SHOTLUX_TRY_NAME_(line) SHOTLUX_TRY_CONCAT_(tryResult_, line)

// Returns the failure of `expression` (a Result) from the enclosing function.
#define TRY(expression)                                                 \
  do {                                                                  \
    auto&& tryResult_ = (expression);                                   \
    if (!tryResult_) return tl::unexpected(std::move(tryResult_).error()); \
  } while (false)

// `target` = the value of `expression`, or returns its failure.
#define TRY_ASSIGN(target, expression)                                                          \
  auto&& SHOTLUX_TRY_NAME_(__LINE__) = (expression);                                            \
  if (!SHOTLUX_TRY_NAME_(__LINE__)) return tl::unexpected(std::move(SHOTLUX_TRY_NAME_(__LINE__)).error()); \
  target = std::move(*SHOTLUX_TRY_NAME_(__LINE__))
