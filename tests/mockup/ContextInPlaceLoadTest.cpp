// A context or secret key loaded in place takes a stream all or nothing: a
// refused one (cut anywhere, or followed by bytes in a file or buffer that
// holds one object) leaves the context as it was, and the good stream loads
// afterwards.
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Loaders.h"
#include "tests/TestUtils.h"
#include "tests/mockup/MockupTestUtils.h"

#include <fstream>
#include <sstream>

namespace vantelis {
namespace {

using testutil::messageOf;
using testing_mockup::insecureRequirement;

std::string savedContext(const HeContext& he)
{
  std::ostringstream out;
  he.save(out);
  return out.str();
}

std::string savedKey(HeContext& he)
{
  std::ostringstream out;
  he.saveSecretKey(out, false);
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

/// What a refused load must leave as it was in an uninitialised context.
struct Before
{
  explicit Before(const HeContext& he)
      : initialised(he.isInitialized()), id(he.getContextId()),
        scale(he.getDefaultScale()), key(he.isInitialized() && he.hasSecretKey())
  {
  }
  bool operator==(const Before& o) const
  {
    return initialised == o.initialised && id == o.id && scale == o.scale &&
           key == o.key;
  }
  bool initialised;
  int id;
  double scale;
  bool key;
};

TEST(ContextInPlaceLoad, ACutOrFollowedContextStreamChangesNothing)
{
  MockupContext saved;
  saved.init(insecureRequirement(16, 3));
  saved.setDefaultScale(1024);
  const std::string bytes = savedContext(saved);

  MockupContext he;
  he.setDefaultScale(8);
  const Before before(he);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream in(bytes.substr(0, cut));
    EXPECT_NE(messageOf([&] { he.load(in); }), "<no exception>") << cut;
    ASSERT_TRUE(Before(he) == before) << cut;
  }
  writeFile("followed.context", bytes + std::string(16, '\0'));
  EXPECT_EQ(messageOf([&] { he.loadFromFile("followed.context"); }),
            "The file followed.context: 16 bytes are left over after the saved "
            "object; a buffer or file holds exactly one saved object");
  EXPECT_TRUE(Before(he) == before);
  EXPECT_EQ(messageOf([&] { loadHeContextFromFile("followed.context"); }),
            "The file followed.context: 16 bytes are left over after the saved "
            "object; a buffer or file holds exactly one saved object");

  writeFile("good.context", bytes);
  EXPECT_EQ(he.loadFromFile("good.context"),
            static_cast<std::streamoff>(bytes.size()));
  EXPECT_TRUE(he.isInitialized());
  EXPECT_EQ(he.getContextId(), saved.getContextId());
  EXPECT_EQ(he.getDefaultScale(), 1024);
}

TEST(ContextInPlaceLoad, ADebugContextTakesBothContextsOrNeither)
{
  MockupContext first, second;
  DebugContext saved(first, second, 1e-5, false);
  saved.init(insecureRequirement(8, 2));
  const std::string bytes = savedContext(saved);

  MockupContext loadedFirst, loadedSecond;
  DebugContext he(loadedFirst, loadedSecond, 1e-5, false);
  {
    // A context initialised on its own since refuses the load, unchanged.
    MockupContext initialised, other;
    DebugContext over(initialised, other, 1e-5, false);
    initialised.init(insecureRequirement(8, 2));
    const int id = initialised.getContextId();
    std::istringstream in(bytes);
    EXPECT_EQ(messageOf([&] { over.load(in); }),
              "HE context has already been initialized");
    EXPECT_EQ(initialised.getContextId(), id);
    EXPECT_FALSE(other.isInitialized());
  }
  // A cut inside the second context comes after the first one loaded.
  const std::string cut = bytes.substr(0, bytes.size() - 3);
  std::istringstream in(cut);
  EXPECT_NE(messageOf([&] { he.load(in); }), "<no exception>");
  EXPECT_FALSE(he.isInitialized());
  EXPECT_FALSE(loadedFirst.isInitialized());
  EXPECT_FALSE(loadedSecond.isInitialized());
  std::istringstream good(bytes);
  he.load(good);
  EXPECT_TRUE(loadedFirst.isInitialized() && loadedSecond.isInitialized());
  EXPECT_EQ(loadedSecond.getContextId(), second.getContextId());

  // Keys alike: the second key cut off, the first is not taken either.
  const std::string keys = savedKey(saved);
  std::istringstream cutKeys(keys.substr(0, keys.size() - 1));
  EXPECT_NE(messageOf([&] { he.loadSecretKey(cutKeys, false); }), "<no exception>");
  EXPECT_FALSE(loadedFirst.hasSecretKey());
  EXPECT_FALSE(loadedSecond.hasSecretKey());
  std::istringstream goodKeys(keys);
  he.loadSecretKey(goodKeys, false);
  EXPECT_TRUE(loadedFirst.hasSecretKey() && loadedSecond.hasSecretKey());
}

TEST(ContextInPlaceLoad, AFollowedKeyFileLeavesTheContextWithoutAKey)
{
  MockupContext saved;
  saved.init(insecureRequirement(16, 3));
  MockupContext he;
  std::istringstream in(savedContext(saved));
  he.load(in);
  ASSERT_FALSE(he.hasSecretKey());
  const std::string key = savedKey(saved);
  writeFile("followed.key", key + "extra");
  EXPECT_EQ(messageOf([&] { he.loadSecretKeyFromFile("followed.key"); }),
            "The file followed.key: 5 bytes are left over after the saved "
            "object; a buffer or file holds exactly one saved object");
  EXPECT_FALSE(he.hasSecretKey());
  writeFile("good.key", key);
  he.loadSecretKeyFromFile("good.key");
  EXPECT_TRUE(he.hasSecretKey());
}

} // namespace
} // namespace vantelis
