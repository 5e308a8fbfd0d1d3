// A tile-tensor computation recorded on a context imitating a bootstrappable
// mockup, saved, loaded and run by the tests' runner, gives the values of the
// same computation run directly on the mockup.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/Node.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/InternalFlags.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/MockupContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"
#include "tests/circuit/CircuitTestRunner.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

constexpr int SLOTS = 8;
constexpr int DEPTH = 8;
constexpr int TARGET = 6;

/// Sets an internal flag for the life of this object.
class FlagScope
{
public:
  FlagScope(const std::string& name, bool value)
      : name(name), previous(vantelisInternalFlags().getBool(name))
  {
    vantelisInternalFlags().setBool(name, value);
  }
  ~FlagScope() { vantelisInternalFlags().setBool(name, previous); }

private:
  std::string name;
  bool previous;
};

/// A 4 x 12 tensor: a 2 x 3 grid of 2 x 4 tiles.
DoubleTensor values(double shift)
{
  DoubleTensor t(std::vector<int>{4, 12});
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 0.3 + 0.01 * ((i * 7) % 13) + shift;
  return t;
}

const TTShape& shape()
{
  static const TTShape s({2, 4});
  return s;
}

CTileTensor encrypted(const HeContext& he, const DoubleTensor& v, int chainIndex)
{
  CTileTensor res(he);
  TTEncoder(he).encodeEncrypt(res, shape(), v, chainIndex);
  return res;
}

/// The computation under test, run on whatever context the inputs have.
CTileTensor compute(const CTileTensor& x, const CTileTensor& y,
                    const CTileTensor& z, const DoubleTensor& plainValues)
{
  const HeContext& he = x.getHeContext();
  // Lazily encoded: each tile is encoded when it is used, which on a
  // recording context may record it as a message tile.
  PTileTensor p(he);
  TTEncoder(he, LAZY_ENCODING).encode(p, shape(), plainValues, DEPTH - 1);
  CTileTensor r = x.getMultiply(y);
  r.multiplyPlain(p);
  r.rotateTilesAlongDim(1, 1);
  r.bootstrap();
  r.add(z);
  return r;
}

class CircuitTileTensorRecordingTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    HeConfigRequirement req = HeConfigRequirement::insecure(SLOTS, DEPTH, 40, 10);
    req.bootstrappable = true;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->target_chain_index = TARGET;
    req.bootstrapConfig->min_chain_index_for_bootstrapping = 0;
    mockup.init(req);
  }

  MockupContext mockup;
};

TEST_P(CircuitTileTensorRecordingTest, ARecordedRunGivesTheDirectValues)
{
  FlagScope flag("useCircuitMTileNodes", GetParam());
  const DoubleTensor xs = values(0), ys = values(0.1), zs = values(-0.2),
                     ps = values(0.2);

  // Recording: the input values do not matter, only their shapes and
  // chain indexes.
  CircuitContext rec;
  rec.imitate(mockup);
  const DoubleTensor ones = values(0.5);
  CTileTensor rx = encrypted(rec, ones, DEPTH);
  CTileTensor ry = encrypted(rec, ones, DEPTH);
  CTileTensor rz = encrypted(rec, ones, TARGET);
  CTileTensor rw = compute(rx, ry, rz, ps);
  rec.labelCtxt(rx, "x");
  rec.labelCtxt(ry, "y");
  rec.labelCtxt(rz, "z");
  rec.labelCtxt(rw, "w");
  rec.flush();
  EXPECT_NO_THROW(rec.getCircuit().getNodeIdByLabel("w-tensor-6"));

  std::stringstream bytes;
  rec.getCircuit().save(bytes);
  auto loaded = std::dynamic_pointer_cast<circuit::Circuit>(
      Saveable::loadWithoutContext(bytes));
  ASSERT_TRUE(loaded);
  bool hasMTiles = false;
  bool hasBootstraps = false;
  for (const auto& node : loaded->getNodes()) {
    const std::string gate = node->getGateListName();
    hasMTiles |= gate == "EXTRACT_MTILE";
    hasBootstraps |= gate.rfind("BOOTSTRAP", 0) == 0;
  }
  EXPECT_EQ(GetParam(), hasMTiles);
  EXPECT_TRUE(hasBootstraps);

  // Direct run.
  const CTileTensor mx = encrypted(mockup, xs, DEPTH);
  const CTileTensor my = encrypted(mockup, ys, DEPTH);
  const CTileTensor mz = encrypted(mockup, zs, TARGET);
  const CTileTensor expected = compute(mx, my, mz, ps);

  // Circuit run, twice, with the inputs given by label.
  circuit::testing_circuit::TestRunner runner(mockup,
                                              loaded->getTensorRepository());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    runner.prepare(*loaded);
    loaded->setByLabelCopy("x", mx);
    loaded->setByLabelCopy("y", my);
    loaded->setByLabelCopy("z", mz);
    runner.run(*loaded, 2);
    CTileTensor actual(mockup);
    loaded->getCTileTensorByLabel("w", actual);
    ASSERT_TRUE(actual.getShape() == expected.getShape());
    for (int t = 0; t < 6; ++t) {
      const std::vector<double> e =
          Encoder(mockup).decryptDecodeDouble(expected.getTileByFlatIndex(t));
      const std::vector<double> a =
          Encoder(mockup).decryptDecodeDouble(actual.getTileByFlatIndex(t));
      ASSERT_EQ(e.size(), a.size());
      for (size_t s = 0; s < e.size(); ++s)
        EXPECT_NEAR(e[s], a[s], 1e-12) << "tile " << t << " slot " << s;
      EXPECT_EQ(expected.getTileByFlatIndex(t).getChainIndex(),
                actual.getTileByFlatIndex(t).getChainIndex());
    }
    runner.clear(*loaded);
  }
}

INSTANTIATE_TEST_SUITE_P(MTileNodes, CircuitTileTensorRecordingTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("On")
                                             : std::string("Off");
                         });

} // namespace
} // namespace vantelis
