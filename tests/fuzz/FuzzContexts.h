#ifndef VANTELIS_TESTS_FUZZ_FUZZCONTEXTS_H
#define VANTELIS_TESTS_FUZZ_FUZZCONTEXTS_H

#include <cstdint>
#include <memory>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/mockup/MockupContext.h"

namespace vantelis {
namespace fuzz {

/// The id every context made for fuzzing carries. A context-bound object
/// records its context's id and loads only into a context of that id: with
/// the random id of a fresh context, every input a corpus stored in an
/// earlier run would be refused at its header, and the corpus would stop
/// growing past the header.
constexpr std::int32_t FUZZ_CONTEXT_ID = 0x46555a5a;

/// The small mockup context the fuzz targets load into.
inline std::shared_ptr<MockupContext> fuzzMockupContext()
{
  auto he = std::make_shared<MockupContext>();
  he->init(HeConfigRequirement::insecure(16, 4, 40, 10));
  he->setContextId(FUZZ_CONTEXT_ID);
  return he;
}

/// The small SEAL context the fuzz targets load into; its keys differ from
/// run to run, which loading does not look at.
inline std::shared_ptr<HeContext> fuzzSealContext()
{
  std::shared_ptr<HeContext> he = HeContext::create(
      "SEAL_CKKS", HeConfigRequirement::insecure(512, 1, 40, 10));
  he->setContextId(FUZZ_CONTEXT_ID);
  return he;
}

} // namespace fuzz
} // namespace vantelis

#endif
