#include "hebase/utils/Assert.h"

#include <sstream>

namespace vantelis {

assert_error::~assert_error() = default;

namespace {

// The build may name a unit relative to its build folder ("../math/X.cpp");
// messages name it from the project root.
const char* projectPath(const char* file)
{
  for (;;) {
    if (file[0] == '.' && file[1] == '/')
      file += 2;
    else if (file[0] == '.' && file[1] == '.' && file[2] == '/')
      file += 3;
    else
      return file;
  }
}

std::string assertionText(const char* expression,
                          const char* file,
                          unsigned line,
                          const char* function)
{
  std::ostringstream out;
  out << projectPath(file) << ":" << line << ": " << function
      << ": Assertion failed: " << expression;
  return out.str();
}

} // namespace

void always_assert_fail(const char* expression,
                        const char* file,
                        unsigned line,
                        const char* function)
{
  throw assert_error(assertionText(expression, file, line, function));
}

void always_assert_fail(const char* expression,
                        const char* file,
                        unsigned line,
                        const char* function,
                        const std::string& message)
{
  throw assert_error(assertionText(expression, file, line, function) + " " +
                     message);
}

} // namespace vantelis
