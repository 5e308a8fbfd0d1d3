#ifndef VANTELIS_HEBASE_UTILS_ASSERT_H
#define VANTELIS_HEBASE_UTILS_ASSERT_H

#include <stdexcept>
#include <string>

namespace vantelis {

/// Thrown when an internal invariant of the library does not hold.
class assert_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
  ~assert_error() override;
};

/// Builds "<file>:<line>: <function>: Assertion failed: <expression>" and
/// throws it as an assert_error.
[[noreturn]] void always_assert_fail(const char* expression,
                                     const char* file,
                                     unsigned line,
                                     const char* function);

/// As above, with one blank and the explanation appended.
[[noreturn]] void always_assert_fail(const char* expression,
                                     const char* file,
                                     unsigned line,
                                     const char* function,
                                     const std::string& message);

} // namespace vantelis

/// Checks an internal invariant; always active, whatever the build type.
#define always_assert(expr)                                                    \
  ((expr) ? static_cast<void>(0)                                               \
          : ::vantelis::always_assert_fail(#expr, __FILE__, __LINE__,          \
                                           __func__))

/// As always_assert, with an explanation added to the message.
#define always_assert_msg(expr, msg)                                           \
  ((expr) ? static_cast<void>(0)                                               \
          : ::vantelis::always_assert_fail(#expr, __FILE__, __LINE__,          \
                                           __func__, (msg)))

#endif
