#ifndef VANTELIS_HEBASE_IMPL_SCOPEDTIMERSECTION_H
#define VANTELIS_HEBASE_IMPL_SCOPEDTIMERSECTION_H

#include <string>

#include "hebase/VantelisTimer.h"

namespace vantelis {

/// Pushes a timing section for the lifetime of the object, so the section is
/// closed on every exit, an exception included.
class ScopedTimerSection
{
public:
  explicit ScopedTimerSection(const std::string& name)
  {
    VantelisTimer::push(name);
  }

  ~ScopedTimerSection()
  {
    // pop only fails at the root, which a matched push never leaves us at;
    // a destructor must not throw in any case.
    try {
      VantelisTimer::pop();
    } catch (...) {
    }
  }

  ScopedTimerSection(const ScopedTimerSection&) = delete;
  ScopedTimerSection& operator=(const ScopedTimerSection&) = delete;
};

} // namespace vantelis

#endif
