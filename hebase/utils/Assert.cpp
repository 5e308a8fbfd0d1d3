#include "hebase/utils/Assert.h"

#include "hebase/utils/DecimalText.h"

#include <sstream>

namespace vantelis {

assert_error::~assert_error() = default;

namespace {

// Messages name the unit from the project root without its extension
// ("math/TTShape"), whatever form of the path the build handed the compiler
// ("../math/TTShape.cpp" from a build folder inside the checkout).
std::string unitPath(const char* file)
{
  for (;;) {
    if (file[0] == '.' && file[1] == '/')
      file += 2;
    else if (file[0] == '.' && file[1] == '.' && file[2] == '/')
      file += 3;
    else
      break;
  }
  std::string path(file);
  std::string::size_type dot = path.rfind('.');
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
    path.erase(dot);
  return path;
}

std::string assertionText(const char* expression,
                          const char* file,
                          unsigned line,
                          const char* function)
{
  TextStream out;
  out << unitPath(file) << ":" << line << ": " << function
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
