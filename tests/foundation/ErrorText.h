#ifndef VANTELIS_TESTS_FOUNDATION_ERRORTEXT_H
#define VANTELIS_TESTS_FOUNDATION_ERRORTEXT_H

#include <exception>
#include <string>

namespace vantelis {
namespace foundationtest {

/// The message of the exception the call throws, or "<no exception>", so a
/// test can compare texts and name the case that threw nothing.
template <typename Call>
std::string errorText(Call call)
{
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

} // namespace foundationtest
} // namespace vantelis

#endif
