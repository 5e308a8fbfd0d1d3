#ifndef VANTELIS_HEBASE_MOCKUP_SECTIONSCOPE_H
#define VANTELIS_HEBASE_MOCKUP_SECTIONSCOPE_H

#include <string>

#include "hebase/VantelisTimer.h"

namespace vantelis {

/// Opens a timing section for the lifetime of the object, so that the
/// section is closed on every exit of the simulated operation, exceptions
/// included.
class SectionScope
{
public:
  explicit SectionScope(const std::string& name) { VantelisTimer::push(name); }
  ~SectionScope() { VantelisTimer::pop(); }
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;
};

} // namespace vantelis

#endif
