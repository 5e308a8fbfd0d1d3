#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "tests/fuzz/FuzzContexts.h"

using namespace vantelis;

TEST(FuzzContexts, InputsStoredByOneRunLoadInTheNext)
{
  // Each pair stands for the context of the run that stored a corpus input
  // and the context of a later run that replays it.
  struct Case
  {
    const char* name;
    std::shared_ptr<HeContext> (*make)();
  };
  const Case cases[] = {
      {"mockup", [] { return std::shared_ptr<HeContext>(fuzz::fuzzMockupContext()); }},
      {"seal", [] { return fuzz::fuzzSealContext(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<HeContext> earlier = c.make();
    std::shared_ptr<HeContext> later = c.make();
    EXPECT_EQ(earlier->getContextId(), later->getContextId());
    CTile stored(*earlier);
    Encoder(*earlier).encodeEncrypt(stored, std::vector<double>{1, 2, 3});
    std::stringstream corpusInput;
    stored.save(corpusInput);
    CTile replayed(*later);
    EXPECT_NO_THROW(replayed.load(corpusInput));
    EXPECT_EQ(stored.getChainIndex(), replayed.getChainIndex());
  }
}
