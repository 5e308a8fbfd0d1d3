// Inputs and labels of a recorded circuit, values by label, and the raw
// values handed to a ciphertext cache.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/CtxtCache.h"
#include "circuit/NodeClasses.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

/// The smallest concrete cache: it keeps labelled tiles in a map.
class MapCache : public circuit::CtxtCache
{
public:
  using circuit::CtxtCache::CtxtCache;
  // The name reported for this cache class.
  std::string getClassNameImpl() const override { return "MapCache"; }
  // Stores one tile per label and replaces any tile kept earlier under that label; a tile tensor
  // reaches this method once per tile label.
  void setByLabelShare(const std::string& label,
                       std::shared_ptr<CTile> tile) override
  {
    tiles[label] = std::move(tile);
  }
  // Tiles keyed by label, for example "x-tensor-1" for the first tile of tensor x.
  std::map<std::string, std::shared_ptr<CTile>> tiles;
};

class CircuitLabelsTest : public ::testing::Test
{
protected:
  // With 4 slots and top chain index 4, encrypting with the default chain index gives inputs at 4
  // (see the cache test).
  void SetUp() override { he.init(HeConfigRequirement::insecure(4, 4, 40, 10)); }

  CTile encrypted(const std::vector<double>& v)
  {
    CTile c(he);
    Encoder(he).encodeEncrypt(c, v);
    return c;
  }
  static std::uint64_t idOf(const CTile& c)
  {
    return dynamic_cast<const CircuitCiphertext&>(c.getImpl()).getId();
  }
  circuit::Circuit& circuit() { return he.getCircuit(); }

  CircuitContext he;
};

// Tile labels use the flat index plus one: index 0 gives "x-tensor-1" and index 9 gives
// "x-tensor-10".
TEST_F(CircuitLabelsTest, TileLabelsCountFromOne)
{
  EXPECT_EQ("x-tensor-1", circuit::Circuit::getTileTensorTileLabel("x", 0));
  EXPECT_EQ("x-tensor-10", circuit::Circuit::getTileTensorTileLabel("x", 9));
}

// Labelling an input reuses its node, so the node count stays 1 and the node stops being an
// unlabeled parameter.
TEST_F(CircuitLabelsTest, LabellingAnInputDropsItsRawValuesAndAddsNoNode)
{
  CTile x = encrypted({1, 2});
  he.flush();
  std::shared_ptr<circuit::Node> input = circuit().getNodeById(idOf(x));
  EXPECT_TRUE(circuit().isUnlabeledParameters(input));
  he.labelCtxt(x, "x");
  EXPECT_FALSE(circuit().isUnlabeledParameters(input));
  EXPECT_EQ(1, circuit().getNumNodes());
  EXPECT_EQ(idOf(x), circuit().getNodeIdByLabel("x"));
  EXPECT_THROW_MSG(circuit().getNodeIdByLabel("y"), std::invalid_argument,
                   "Unknown label y");
}

// Labelling a computed value appends an OUTPUT node with the next id, whose only input is the
// labelled value.
TEST_F(CircuitLabelsTest, LabellingAComputedValueAddsAnOutputNode)
{
  CTile x = encrypted({1, 2});
  x.negate();
  const int next = circuit().getNextNodeId();
  he.labelCtxt(x, "out");
  he.flush();
  const std::uint64_t outId = circuit().getNodeIdByLabel("out");
  EXPECT_EQ(static_cast<std::uint64_t>(next), outId);
  std::shared_ptr<circuit::Node> out = circuit().getNodeById(outId);
  EXPECT_EQ("OUTPUT", std::string(out->getGateListName()));
  EXPECT_EQ(std::vector<std::uint64_t>{idOf(x)}, out->getInputIds());
  // Before a run the output holds no tile.
  EXPECT_THROW(circuit().getCTileByLabel("out"), std::runtime_error);
}

// With "taken" already on a, both a second input and a computed value are refused; the label still
// points to a and no id is used up.
TEST_F(CircuitLabelsTest, ALabelOfAnotherValueIsRefusedBeforeAnythingChanges)
{
  CTile a = encrypted({1, 2});
  CTile b = encrypted({3, 4});
  CTile computed = encrypted({5, 6});
  computed.square();
  he.labelCtxt(a, "taken");
  const int nodesBefore = he.getCircuit().getNextNodeId();

  struct Case
  {
    std::string name;
    const CTile* tile;
  };
  for (const Case& k : {Case{"an input", &b}, Case{"a computed value", &computed}}) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW_HAS(he.labelCtxt(*k.tile, "taken"), std::runtime_error,
                     "Label taken is already set to node with id " +
                         std::to_string(idOf(a)));
    EXPECT_EQ(idOf(a), circuit().getNodeIdByLabel("taken"));
  }
  EXPECT_EQ(nodesBefore, he.getCircuit().getNextNodeId());
  he.flush();
  // The refused input still carries its values as a parameter.
  EXPECT_TRUE(circuit().isUnlabeledParameters(circuit().getNodeById(idOf(b))));
}

// Labelling the same tile with the same label again adds nothing, for either an input or a
// computed value.
TEST_F(CircuitLabelsTest, LabellingTheSameValueTwiceIsANoOp)
{
  CTile input = encrypted({1, 2});
  CTile computed = encrypted({5, 6});
  computed.square();
  he.labelCtxt(input, "in");
  he.labelCtxt(computed, "out");
  const int next = circuit().getNextNodeId();
  he.labelCtxt(input, "in");
  he.labelCtxt(computed, "out");
  EXPECT_EQ(next, circuit().getNextNodeId());
  he.flush();
  EXPECT_EQ(4, circuit().getNumNodes()); // two inputs, the square, one output
}

// setByLabelCopy needs an execution device: without one it throws bad_optional_access.
TEST_F(CircuitLabelsTest, InputsAreGivenOnlyToNodesOfTheGivenDevice)
{
  CTile x = encrypted({1, 2});
  CTile y = encrypted({3, 4});
  y.negate();
  he.labelCtxt(x, "x");
  he.labelCtxt(y, "y");
  he.flush();
  std::shared_ptr<circuit::Node> input = circuit().getNodeById(idOf(x));
  EXPECT_THROW(circuit().setByLabelCopy("x", x), std::bad_optional_access);
  input->setExecutionDevice(Device(DEVICE_CPU, 0));
  // The node runs on the CPU, so a value given for the GPU is skipped and a value given for the
  // CPU is stored as a copy of x.
  circuit().setByLabelCopy("x", x, Device(DEVICE_GPU, 0));
  EXPECT_EQ(0u, input->getOutputCount());
  circuit().setByLabelCopy("x", x, Device(DEVICE_CPU, 0));
  ASSERT_EQ(1u, input->getOutputCount());
  EXPECT_NE(&x, input->getOutput().get());
  // getCTileByLabel reads only OUTPUT nodes, and "x" labels an input.
  EXPECT_THROW_MSG(circuit().getCTileByLabel("x"), std::runtime_error,
                   "Can get OUTPUT node only");
  // "y" labels an output node, which cannot take an input tile, so sharing into it fails with
  // bad_cast.
  EXPECT_THROW(circuit().setByLabelShare("y", std::make_shared<CTile>(x)),
               std::bad_cast);
}

// reuseParams marks input nodes reusable; addPlain records the plaintext as the PADD node's second
// input, with chain index 4.
TEST_F(CircuitLabelsTest, ParametersCanBeReusedAndPlainOperandsRead)
{
  CTile x = encrypted({1, 2});
  const std::uint64_t inputId = idOf(x);
  auto p = he.createAbstractPlain();
  he.getEncoder()->encode(*p, std::vector<double>{0.5, 0.25}, 4);
  x.getImpl().addPlain(*p);
  he.flush();
  circuit().reuseParams(true);
  EXPECT_TRUE(circuit().getNodeById(inputId)->getReuse());
  const std::uint64_t plainId =
      circuit().getNodeById(idOf(x))->getInputIds().at(1);
  EXPECT_EQ(4, circuit().getRawValues(plainId).getChainIndex());
  // Raw values are kept only for plaintext ids, so a ciphertext id is refused.
  EXPECT_THROW_MSG(circuit().getRawValues(idOf(x)), std::runtime_error,
                   "Cannot find plaintext with id " + std::to_string(idOf(x)));

  // With no era set, the stats use the era "prehistoric" with an empty type and count nodes per
  // gate name.
  std::ostringstream eras;
  circuit().outputTimeStatsPerEra(eras);
  EXPECT_EQ(0u, eras.str().find("Era \"prehistoric\" of type: , "));
  EXPECT_NE(std::string::npos, eras.str().find("\t1 \"PADD\" nodes,"));
}

// A 4 x 6 tensor in 2 x 2 tiles gives 6 tiles, labelled w-tensor-1 to w-tensor-6 by flat index;
// each output reads the matching negated tile.
TEST_F(CircuitLabelsTest, ATileTensorIsLabelledTileByTileWithItsShape)
{
  TTShape shape({2, 2});
  DoubleTensor values(std::vector<int>{4, 6}); // a 2 x 3 grid of 2 x 2 tiles
  CTileTensor w(he);
  TTEncoder(he).encodeEncrypt(w, shape, values);
  w.negate();
  he.labelCtxt(w, "w");
  he.flush();
  EXPECT_TRUE(w.getShape() == circuit().getTensorMetadataShape("w"));
  for (int i = 0; i < 6; ++i) {
    const std::string label = "w-tensor-" + std::to_string(i + 1);
    const std::uint64_t outId = circuit().getNodeIdByLabel(label);
    EXPECT_EQ(idOf(w.getTileByFlatIndex(i)),
              circuit().getNodeById(outId)->getInputIds().at(0))
        << label;
  }
  // Before a run the outputs hold no tiles, and an unregistered tensor label is refused.
  CTileTensor result(he);
  EXPECT_THROW_HAS(circuit().getCTileTensorByLabel("w", result),
                   std::runtime_error, "holds no tile");
  EXPECT_THROW_MSG(circuit().getCTileTensorByLabel("v", result),
                   std::runtime_error, "No tensor-shape registered wit label v");
}

// The cache already holds b at chain index 1; saving with false adds a at 4 but keeps b's first
// values, and both inputs stay unlabeled parameters.
TEST_F(CircuitLabelsTest, UnlabeledInputsGoToACacheWhichKeepsTheFirstValues)
{
  CTile a = encrypted({1, 2});
  CTile b = encrypted({3, 4});
  he.flush();
  MapCache cache(he);
  cache.setById(idOf(b), {{9, 9}}, 1);
  circuit().saveUnlabeledInputs(&cache, false);
  EXPECT_TRUE(circuit().isUnlabeledParameters(circuit().getNodeById(idOf(a))));
  ASSERT_EQ(2u, cache.getRawValuesById().size());
  EXPECT_EQ(1, cache.getRawValuesById().at(idOf(b)).getChainIndex());
  EXPECT_EQ(4, cache.getRawValuesById().at(idOf(a)).getChainIndex());
  // Saving with true also drops the parameters' values from the circuit.
  circuit().saveUnlabeledInputs(&cache, true);
  EXPECT_FALSE(circuit().isUnlabeledParameters(circuit().getNodeById(idOf(a))));
  EXPECT_THROW_MSG(circuit().saveUnlabeledInputs(nullptr, true),
                   std::invalid_argument,
                   "Circuit::saveUnlabeledInputs - given cache is nullptr.");
}

TEST_F(CircuitLabelsTest, ACacheSavesItsRawValuesAndLabelsTensorTiles)
{
  // An empty cache saves its header followed by 8 zero bytes.
  MapCache empty(he);
  std::ostringstream header;
  empty.saveHeader(header);
  std::ostringstream saved;
  empty.save(saved);
  EXPECT_EQ(header.str() + std::string(8, '\0'), saved.str());

  MapCache cache(he);
  cache.setById(7, {{1, 0}, {2, 0}}, 3);
  std::stringstream bytes;
  cache.save(bytes);
  // A save and load round trip keeps the raw values under their id.
  MapCache loaded(he);
  loaded.load(bytes);
  EXPECT_TRUE(loaded.getRawValuesById().at(7).equals(cache.getRawValuesById().at(7)));

  CTileTensor t(he);
  TTEncoder(he).encodeEncrypt(t, TTShape({2, 2}), DoubleTensor(std::vector<int>{2, 2}));
  // A one-tile tensor is stored through setByLabelShare under "x-tensor-1".
  cache.setByLabelCopy("x", t);
  ASSERT_EQ(1u, cache.tiles.count("x-tensor-1"));
  std::shared_ptr<Tile> none;
  EXPECT_THROW_MSG(cache.getById(none, 1),
                   std::runtime_error, "getById not implemented");

  struct Info
  {
    int type;
    int device;
    std::string text;
  };
  // Type 0 is RAM, 1 is Disk and 2 is GPU memory with its device number; type 3 is refused.
  for (const Info& i : {Info{0, 5, "RAM"}, Info{1, 0, "Disk"},
                        Info{2, 3, "GPU3-Memory"}})
    EXPECT_EQ(i.text, (circuit::CtxtCache::CacheInfo{i.type, i.device}.toString()));
  EXPECT_THROW_MSG((circuit::CtxtCache::CacheInfo{3, 0}.toString()),
                   std::runtime_error, "CacheInfo::toString - invalid cache type.");
}

} // namespace
} // namespace vantelis
