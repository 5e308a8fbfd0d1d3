#ifndef VANTELIS_TESTS_FOUNDATION_WORKINGANDHOMESCOPE_H
#define VANTELIS_TESTS_FOUNDATION_WORKINGANDHOMESCOPE_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantelis {
namespace foundationtest {

/// Works in another folder with another home folder until the end of its
/// scope, however the scope ends: a test that cleans folders points the
/// folders it must never touch into its own temporary folder.
class WorkingAndHomeScope
{
public:
  WorkingAndHomeScope(const std::string& working, const std::string& home)
      : previous(std::filesystem::current_path())
  {
    const char* old = std::getenv("HOME");
    hadHome = old != nullptr;
    if (hadHome)
      savedHome = old;
    std::filesystem::current_path(working);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~WorkingAndHomeScope()
  {
    std::filesystem::current_path(previous);
    if (hadHome)
      ::setenv("HOME", savedHome.c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  WorkingAndHomeScope(const WorkingAndHomeScope&) = delete;
  WorkingAndHomeScope& operator=(const WorkingAndHomeScope&) = delete;

private:
  std::filesystem::path previous;
  std::string savedHome;
  bool hadHome = false;
};

} // namespace foundationtest
} // namespace vantelis

#endif
