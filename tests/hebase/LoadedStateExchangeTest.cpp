// A context loaded in place first hands everything a load sets to a new
// context of its backend, and takes it back when the load is refused. Each
// backend lists its part of that state by hand (swapLoadedState): a field
// left off a list would stay behind, so that a refused load left it changed
// and a context kept a part of another. Here two contexts of each backend,
// different in all that a load sets, are exchanged: each must have become
// the other, in its saved bytes, its secret key, its settings and what it
// computes, and an exchange back must restore both.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"
#include "tests/hebase/HeTestBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace {

using testing::TestContext;

/// Reaches the exchange an in-place load makes.
class LoadedStateExchange : public HeContext
{
public:
  using HeContext::swapLoadedStateOf;
};

/// What a context shows of the state a load sets, aspect by aspect.
using ShownState = std::map<std::string, std::string>;

/// What f returns, or the reason it was refused.
std::string shownOutcome(const std::function<std::string()>& f)
{
  try {
    return f();
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
}

std::string exactText(double value)
{
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

/// Encrypts slot values i / 4, applies op and decrypts: the slot count and
/// whether every slot holds what op should give.
std::string computed(HeContext& he, const std::function<void(CTile&)>& op,
                     const std::function<double(int)>& expected)
{
  return shownOutcome([&] {
    const int slots = he.slotCount();
    std::vector<double> values(slots);
    for (int i = 0; i < slots; ++i)
      values[i] = i % 8 / 4.0;
    Encoder encoder(he);
    CTile tile(he);
    encoder.encodeEncrypt(tile, values);
    op(tile);
    const std::vector<double> result = encoder.decryptDecodeDouble(tile);
    int wrong = 0;
    for (int i = 0; i < slots; ++i)
      if (std::abs(result.at(i) - expected(i)) > 1e-3)
        ++wrong;
    return std::to_string(slots) + " slots, " + std::to_string(wrong) + " wrong";
  });
}

ShownState shownState(HeContext& he)
{
  ShownState s;
  s["saved form"] = shownOutcome([&] { return testutil::savedForm(he); });
  for (bool seedOnly : {false, true})
    s[seedOnly ? "secret key by its seed" : "secret key"] = shownOutcome([&] {
      std::ostringstream out;
      he.saveSecretKey(out, seedOnly);
      return out.str();
    });
  s["id"] = std::to_string(he.getContextId());
  s["default scale"] = exactText(he.getDefaultScale());
  s["device"] = std::to_string(he.getDefaultDevice().first) + "/" +
                std::to_string(he.getDefaultDevice().second) +
                (he.getHybridDeviceUtilization() ? " hybrid" : "");
  s["slots"] = shownOutcome([&] { return std::to_string(he.slotCount()); });
  s["top chain index"] = shownOutcome([&] { return std::to_string(he.getTopChainIndex()); });
  s["security level"] = shownOutcome([&] { return std::to_string(he.getSecurityLevel()); });
  s["signature"] = shownOutcome([&] { return he.getSignature(); });
  s["accurate scales"] = shownOutcome([&] {
    std::string res;
    for (int c = 0; c <= he.getTopChainIndex(); ++c)
      res += exactText(he.getAccurateScale(c)) + " ";
    return res;
  });
  s["estimated measures"] = shownOutcome([&] {
    std::string res;
    for (const auto& m : he.getEstimatedMeasures())
      res += m.first + "=" + std::to_string(m.second) + " ";
    return res;
  });
  s["composed rotations"] = shownOutcome([&] {
    std::string res;
    for (int k = 1; k < std::min(he.slotCount(), 40); ++k) {
      std::vector<int> steps;
      if (he.composeRotate(k, steps)) {
        res += std::to_string(k) + ":";
        for (int step : steps)
          res += std::to_string(step) + ",";
        res += " ";
      }
    }
    return res;
  });
  s["encrypted"] = computed(he, [](CTile&) {}, [](int i) { return i % 8 / 4.0; });
  s["squared"] = computed(he, [](CTile& c) { c.square(); },
                          [](int i) { return std::pow(i % 8 / 4.0, 2); });
  s["rotated by one"] = computed(he, [](CTile& c) { c.rotate(1); }, [&he](int i) {
    return (i + 1) % he.slotCount() % 8 / 4.0;
  });
  return s;
}

/// Expects every aspect of expected in actual, naming those that differ.
void expectShows(const ShownState& actual, const ShownState& expected, const std::string& what)
{
  for (const auto& aspect : expected) {
    const auto found = actual.find(aspect.first);
    EXPECT_TRUE(found != actual.end() && found->second == aspect.second)
        << what << ": the " << aspect.first << " differs"
        << (aspect.second.size() < 200 && found != actual.end()
                ? ": " + found->second + " instead of " + aspect.second
                : "");
  }
}

/// The exchange an in-place load makes, between a and b, which differ in
/// what a load sets (backendState shows what the backend adds); then an
/// in-place load over a context whose last load was refused after it had
/// read everything.
void expectLoadedStatesExchangeWhole(
    HeContext& a, HeContext& b, const std::function<std::shared_ptr<HeContext>()>& fresh,
    const std::function<void(HeContext&, ShownState&)>& backendState = {})
{
  const auto stateOf = [&](HeContext& he) {
    ShownState s = shownState(he);
    if (backendState)
      backendState(he, s);
    return s;
  };
  const ShownState first = stateOf(a), second = stateOf(b);
  ASSERT_NE(first.at("saved form"), second.at("saved form"));

  LoadedStateExchange::swapLoadedStateOf(a, b);
  expectShows(stateOf(a), second, "the first context after the exchange");
  expectShows(stateOf(b), first, "the second context after the exchange");
  LoadedStateExchange::swapLoadedStateOf(a, b);
  expectShows(stateOf(a), first, "the first context after the exchange back");
  expectShows(stateOf(b), second, "the second context after the exchange back");

  // Everything was read when the bytes after the context were refused; the
  // next load must still give a's saved form back whole.
  std::shared_ptr<HeContext> over = fresh();
  std::istringstream followed(second.at("saved form") + "!");
  EXPECT_NE(testutil::messageOf([&] { over->loadWhole(followed, "the buffer"); }),
            "<no exception>");
  EXPECT_FALSE(over->isInitialized());
  std::istringstream whole(first.at("saved form"));
  over->loadWhole(whole, "the buffer");
  EXPECT_EQ(shownState(*over).at("saved form"), first.at("saved form"));
}

HeConfigRequirement encryptOnly(HeConfigRequirement req)
{
  req.publicFunctions.clear();
  req.publicFunctions.setEncrypt(true);
  return req;
}

TEST(LoadedStateExchange, SealCkksContextsExchangeEverythingALoadSets)
{
  // Secure, with a seed, relinearisation and three rotation keys, and
  // accurate scales ...
  HeConfigRequirement rich(4096, 2, 30, 10);
  rich.publicFunctions.setRotate(RotationSetType::CUSTOM_ROTATIONS);
  rich.publicFunctions.setRotationSteps({1, -1, 3});
  std::shared_ptr<HeContext> a = HeContext::create("SEAL_CKKS", rich);
  a->setDefaultDevice(DEVICE_CPU, 0, true);

  // ... against insecure, an encryption key alone, a key loaded in full,
  // no accurate scales, and another default scale.
  auto source = std::make_shared<SealCkksContext>();
  source->setUseAccurateScaling(false);
  source->init(encryptOnly(HeConfigRequirement::insecure(512, 1, 40, 10)));
  source->setDefaultScale(std::pow(2.0, 36));
  std::ostringstream key;
  source->saveSecretKey(key, false);
  auto b = std::make_shared<SealCkksContext>();
  std::istringstream context(testutil::savedForm(*source)), keyStream(key.str());
  b->load(context);
  b->loadSecretKey(keyStream, false);

  expectLoadedStatesExchangeWhole(*a, *b, [] { return std::make_shared<SealCkksContext>(); });
}

/// Whether tracking is on, and which run statistics the context holds.
void trackingState(HeContext& he, ShownState& s)
{
  auto& tracking = dynamic_cast<TrackingContext&>(he);
  std::ostringstream stats;
  stats << tracking.isTrackingOn() << " " << tracking.getRunStats().get();
  s["tracking"] = stats.str();
}

TEST(LoadedStateExchange, MockupContextsExchangeEverythingALoadSets)
{
  // A secret key, tracking on with its statistics, estimated measures ...
  auto a = std::make_shared<MockupContext>();
  a->init(HeConfigRequirement::insecure(16, 3, 40, 10));
  a->startOperationCountTrack();
  a->setEstimatedMeasures({{"latency", 12}});
  a->setDefaultScale(1024);
  // ... against a loaded one: no secret key, tracking off, other measures,
  // sizes, rotations, scale and device.
  MockupContext source;
  HeConfigRequirement other = HeConfigRequirement::insecure(32, 2, 40, 10);
  other.publicFunctions.setRotate(RotationSetType::CUSTOM_ROTATIONS);
  other.publicFunctions.setRotationSteps({2, 5});
  source.init(other);
  source.setEstimatedMeasures({{"memory", 7}});
  source.setDefaultDevice(DEVICE_CPU, 0, true);
  auto b = std::make_shared<MockupContext>();
  std::istringstream context(testutil::savedForm(source));
  b->load(context);
  b->startOperationCountTrack();
  b->stopOperationCountTrack();

  expectLoadedStatesExchangeWhole(*a, *b, [] { return std::make_shared<MockupContext>(); },
                                  trackingState);
}

TEST(LoadedStateExchange, DebugContextsExchangeBothOfTheirContexts)
{
  MockupContext a1, a2, b1, b2;
  DebugContext a(a1, a2, 1e-5, false), b(b1, b2, 1e-5, false);
  a.init(HeConfigRequirement::insecure(16, 3, 40, 10));
  b.init(encryptOnly(HeConfigRequirement::insecure(32, 2, 40, 10)));
  b.setDefaultDevice(DEVICE_CPU, 0, true);
  b2.setDefaultScale(4);
  std::vector<std::shared_ptr<MockupContext>> parts;
  expectLoadedStatesExchangeWhole(a, b, [&parts] {
    parts.push_back(std::make_shared<MockupContext>());
    parts.push_back(std::make_shared<MockupContext>());
    return std::make_shared<DebugContext>(*parts[parts.size() - 2], *parts.back(), 1e-5,
                                          false);
  });
}

TEST(LoadedStateExchange, TestBackendContextsExchangeTheirOwnPart)
{
  auto a = std::make_shared<TestContext>();
  a->init(HeConfigRequirement::insecure(16, 3, 40, 10));
  a->backendMarker = 7;
  auto b = std::make_shared<TestContext>();
  b->init(encryptOnly(HeConfigRequirement::insecure(32, 2, 40, 10)));
  b->backendMarker = 9;
  b->setDefaultScale(64);
  expectLoadedStatesExchangeWhole(*a, *b, [] { return std::make_shared<TestContext>(); });
}

} // namespace
} // namespace vantelis
