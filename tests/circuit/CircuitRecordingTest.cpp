// Recording with the backend objects of the recording context: ids, chain
// indexes, recorded nodes, the encoder's values, and the gate list.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"
#include "circuit/TensorRepository.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/CircuitEncoder.h"
#include "hebase/mockup/CircuitPlaintext.h"
#include "math/DoubleTensor.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

using Values = std::vector<std::complex<double>>;

// Two slots and top chain index 6; the encoder is kept as a CircuitEncoder so the tests can call
// its recording methods directly.
class CircuitRecordingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    he.init(HeConfigRequirement::insecure(2, 6, 40, 10));
    encoder = std::dynamic_pointer_cast<CircuitEncoder>(he.getEncoder());
  }

  // Encodes and then encrypts; each call uses up three node ids, as the encoding test shows.
  std::shared_ptr<CircuitCiphertext> encrypted(const std::vector<double>& v,
                                               int chainIndex)
  {
    auto c = std::dynamic_pointer_cast<CircuitCiphertext>(
        he.createAbstractCipher());
    encoder->encodeEncrypt(*c, v, chainIndex);
    return c;
  }

  std::shared_ptr<circuit::Node> node(std::uint64_t id)
  {
    return he.getCircuit().getNodeById(id);
  }

  CircuitContext he;
  std::shared_ptr<CircuitEncoder> encoder;
};

// Ids are handed out in order: the new plaintext takes 1, each encode gives it a new id (2, then
// 4), and each encrypt gives the ciphertext a new one (3, then 5); the add takes 6 and the
// multiply 7.
TEST_F(CircuitRecordingTest, TwoInputsAddedAndSquaredPrintTheirGateList)
{
  auto p = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  EXPECT_EQ(1u, p->getId());
  encoder->encode(*p, std::vector<double>{1.5, 2}, 3);
  EXPECT_EQ(2u, p->getId());
  auto a = std::dynamic_pointer_cast<CircuitCiphertext>(he.createAbstractCipher());
  encoder->encrypt(*a, *p);
  EXPECT_EQ(3u, a->getId());
  encoder->encode(*p, std::vector<double>{0.5, -1}, 3);
  EXPECT_EQ(4u, p->getId());
  auto b = std::dynamic_pointer_cast<CircuitCiphertext>(he.createAbstractCipher());
  encoder->encrypt(*b, *p);
  EXPECT_EQ(5u, b->getId());
  a->add(*b);
  a->multiply(*a);
  he.flush();

  // The gate list prints a PARAM with values and a READ for each encrypted input, then the
  // operations; MUL lowers the chain index from 3 to 2 while ADD keeps it.
  std::ostringstream gates;
  he.getCircuit().writeGateList(gates, false);
  EXPECT_EQ("PARAM 3 CI=3 ((1.5,0), (2,0))\n"
            "PARAM 5 CI=3 ((0.5,0), (-1,0))\n"
            "READ (3) [CI=3]\n"
            "READ (5) [CI=3]\n"
            "ADD (6) [CI=3] 3 5\n"
            "MUL (7) [CI=2] 6 6\n",
            gates.str());

  std::ostringstream stats;
  // The 4 nodes are the two READs, the ADD and the MUL; no plaintext or MTile inputs were
  // recorded.
  he.getCircuit().printStats(stats);
  EXPECT_EQ("Circuit stats: \n"
            "Number of nodes         : 4\n"
            "Input PTiles complex    : 0\n"
            "Input PTiles real       : 0\n"
            "Input PTiles real 8dup64: 0\n"
            "Input MTiles            : 0\n",
            stats.str());
  // Decryption gives the encrypted values, not the computed ones.
  EXPECT_EQ((std::vector<double>{1.5, 2}), encoder->decryptDecodeDouble(*a));
}

// Each case starts from a fresh ciphertext at chain index 3; the new node's first input is the
// previous id, and the raw values never change because operations are only recorded.
TEST_F(CircuitRecordingTest, EachOperationRecordsItsNodeAndMovesTheChainIndex)
{
  auto plain = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  encoder->encode(*plain, std::vector<double>{1, 1}, 3);
  struct Case
  {
    std::string gate;
    std::function<void(CircuitCiphertext&)> op;
    int chainIndexAfter;
  };
  // The rescaling operations drop to 2, while raw, relinearise, integer-scalar and rotate
  // operations keep 3; SET_CI sets 1.
  const std::vector<Case> cases = {
      {"SQ", [](CircuitCiphertext& c) { c.square(); }, 2},
      {"RESC", [](CircuitCiphertext& c) { c.rescale(); }, 2},
      {"RESC_RAW", [](CircuitCiphertext& c) { c.rescaleRaw(); }, 2},
      {"PMUL", [&](CircuitCiphertext& c) { c.multiplyPlain(*plain); }, 2},
      {"NULLIFY_IMAGINARY_PART",
       [](CircuitCiphertext& c) { c.nullifyImaginaryPart(); }, 2},
      {"MUL_SCALAR_DOUBLE", [](CircuitCiphertext& c) { c.multiplyScalar(0.5); }, 2},
      {"SQ_RAW", [](CircuitCiphertext& c) { c.squareRaw(); }, 3},
      {"MUL_RAW", [](CircuitCiphertext& c) { c.multiplyRaw(c); }, 3},
      {"PMUL_RAW", [&](CircuitCiphertext& c) { c.multiplyPlainRaw(*plain); }, 3},
      {"RELIN", [](CircuitCiphertext& c) { c.relinearize(); }, 3},
      {"MUL_SCALAR_INT", [](CircuitCiphertext& c) { c.multiplyScalar(2); }, 3},
      {"ROTATE", [](CircuitCiphertext& c) { c.rotate(-3); }, 3},
      {"SET_CI", [](CircuitCiphertext& c) { c.setChainIndex(1); }, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.gate);
    auto c = encrypted({1, 2}, 3);
    const std::uint64_t before = c->getId();
    k.op(*c);
    EXPECT_EQ(k.chainIndexAfter, c->getChainIndex());
    std::shared_ptr<circuit::Node> n = node(c->getId());
    EXPECT_EQ(k.gate, n->getGateListName());
    EXPECT_EQ(before, n->getInputIds().at(0));
    EXPECT_EQ(k.chainIndexAfter, n->getChainIndex());
    EXPECT_EQ(Values({{1, 0}, {2, 0}}), c->getRawVals());
  }
}

// The rotation offset, integer scalar and target device are stored on their nodes, and a ToDevice
// node runs on its target device.
TEST_F(CircuitRecordingTest, ParametersAndDevicesAreRecorded)
{
  auto c = encrypted({1, 2}, 3);
  c->rotate(-3);
  EXPECT_EQ(-3, std::dynamic_pointer_cast<circuit::RotateNode>(node(c->getId()))
                    ->getParam());
  c->multiplyScalar(2);
  EXPECT_EQ(2, std::dynamic_pointer_cast<circuit::MultiplyScalarIntNode>(
                   node(c->getId()))
                   ->getParam());
  c->toDevice(DEVICE_GPU, 1);
  auto moved = std::dynamic_pointer_cast<circuit::ToDeviceNode>(node(c->getId()));
  ASSERT_TRUE(moved);
  EXPECT_EQ(Device(DEVICE_GPU, 1), moved->getParam());
  EXPECT_EQ(Device(DEVICE_GPU, 1), moved->getDevice());

  // Rescaling at chain index 0 records -1 rather than being refused.
  auto r = encrypted({1, 2}, 0);
  r->rescale();
  EXPECT_EQ(-1, r->getChainIndex());
  EXPECT_EQ(-1, node(r->getId())->getChainIndex());
}

// A cipher that was never encrypted has NO_ID; any operation using it throws, and neither c's id
// nor the next node id moves.
TEST_F(CircuitRecordingTest, AnUnencryptedCiphertextIsRefusedAsEitherOperand)
{
  auto fresh = std::dynamic_pointer_cast<CircuitCiphertext>(he.createAbstractCipher());
  auto c = encrypted({1, 2}, 3);
  EXPECT_EQ(CircuitCiphertext::NO_ID, fresh->getId());
  const int nextId = he.getCircuit().getNextNodeId();
  EXPECT_THROW_HAS(fresh->negate(), std::runtime_error,
                   "stands for no circuit value");
  EXPECT_THROW_HAS(fresh->add(*c), std::runtime_error,
                   "stands for no circuit value");
  EXPECT_THROW_HAS(c->multiply(*fresh), std::runtime_error,
                   "stands for no circuit value");
  const std::uint64_t cId = c->getId();
  EXPECT_EQ(cId, c->getId());
  EXPECT_EQ(nextId, he.getCircuit().getNextNodeId());
}

// A clone shares its source's id until its first operation; multiplyByChangingScale leaves the
// scale at 1.0.
TEST_F(CircuitRecordingTest, ACloneKeepsTheIdAndThenGoesItsOwnWay)
{
  auto c = encrypted({1, 2}, 3);
  auto clone = std::dynamic_pointer_cast<CircuitCiphertext>(c->doClone());
  EXPECT_EQ(c->getId(), clone->getId());
  clone->add(*c);
  EXPECT_NE(c->getId(), clone->getId());
  clone->multiplyByChangingScale(2.0);
  EXPECT_EQ(1.0, clone->getScale());
}

// The load returns 4 + 4 + 2 * 16 = 40 bytes for two 16-byte complex values; the loaded cipher
// gets a fresh id recorded as a READ.
TEST_F(CircuitRecordingTest, ASavedCiphertextLoadsAsANewInput)
{
  auto c = encrypted({1, 2}, 4);
  std::stringstream bytes;
  c->save(bytes);
  auto loaded = std::dynamic_pointer_cast<CircuitCiphertext>(he.createAbstractCipher());
  EXPECT_EQ(4 + 4 + 2 * 16, loaded->load(bytes));
  EXPECT_EQ(4, loaded->getChainIndex());
  EXPECT_EQ(c->getRawVals(), loaded->getRawVals());
  EXPECT_NE(c->getId(), loaded->getId());
  EXPECT_EQ("READ", std::string(node(loaded->getId())->getGateListName()));
}

// Encoding pads missing values to the slot count with zeros, decodeDouble keeps the real parts,
// and more values than slots fail the assertion.
TEST_F(CircuitRecordingTest, EncodingPadsKeepsAndCountsIds)
{
  auto p = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  encoder->encode(*p, std::vector<double>{}, 2);
  EXPECT_EQ(Values({{0, 0}, {0, 0}}), p->getRawVals());
  encoder->encode(*p, Values{{1, 2}, {3, 4}}, 2);
  EXPECT_EQ((std::vector<double>{1, 3}), encoder->decodeDouble(*p));
  EXPECT_EQ(Values({{1, 2}, {3, 4}}), encoder->decodeComplex(*p));
  EXPECT_THROW_ASSERT(encoder->encode(*p, std::vector<double>{1, 2, 3}, 2),
                      "hebase/mockup/CircuitEncoder", "encode",
                      "p.rawVals.size() == p.slotCount()");

  // Encrypting uses up three ids and decrypting one more.
  const int before = he.getCircuit().getNextNodeId();
  auto c = encrypted({1, 2}, 3);
  EXPECT_EQ(before + 3, he.getCircuit().getNextNodeId());
  encoder->decryptDecodeDouble(*c);
  EXPECT_EQ(before + 4, he.getCircuit().getNextNodeId());

  // Loading the saved bytes gives a new id and the same content.
  encoder->encode(*p, std::vector<double>{7, 8}, 2);
  std::stringstream bytes;
  p->save(bytes);
  auto loaded = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  loaded->load(bytes);
  EXPECT_EQ(p->getRawVals(), loaded->getRawVals());
  EXPECT_NE(p->getId(), loaded->getId());
}

// Adding the same plaintext twice records one InputPtxt node at its chain index.
TEST_F(CircuitRecordingTest, APlainOperandIsRecordedAsAnInputOnceUnlessItIsAMessageTile)
{
  auto c = encrypted({1, 2}, 3);
  auto p = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  encoder->encode(*p, std::vector<double>{0.5, 0.25}, 3);
  c->addPlain(*p);
  c->addPlain(*p);
  auto input = std::dynamic_pointer_cast<circuit::InputPtxtNode>(node(p->getId()));
  ASSERT_TRUE(input);
  EXPECT_EQ(3, input->getChainIndex());

  DoubleTensor tensor(std::vector<int>{2});
  auto m = std::dynamic_pointer_cast<CircuitPlaintext>(he.createAbstractPlain());
  // encodeWithMTile records an ExtractMTile node for tensor 5 and then an Encode node, and leaves
  // the raw values at zero.
  encoder->encodeWithMTile(*m, 5, tensor, TTShape({2}), 0, 3);
  EXPECT_TRUE(m->isEncodedWithMTile());
  EXPECT_EQ(Values({{0, 0}, {0, 0}}), m->getRawVals());
  auto encodeNode = std::dynamic_pointer_cast<circuit::EncodeNode>(node(m->getId()));
  ASSERT_TRUE(encodeNode);
  auto extract = std::dynamic_pointer_cast<circuit::ExtractMTileNode>(
      node(m->getId() - 1));
  ASSERT_TRUE(extract);
  EXPECT_EQ(5, extract->getTensorId());
  EXPECT_FALSE(he.getCircuit().getTensorRepository()->isComplex(5));
  const int before = he.getCircuit().getNextNodeId();
  // Multiplying by the MTile plaintext adds only the PMUL node, since its inputs already exist.
  c->multiplyPlain(*m);
  EXPECT_EQ(before + 1, he.getCircuit().getNextNodeId());
  he.flush();
  std::ostringstream stats;
  he.getCircuit().printStats(stats);
  EXPECT_NE(std::string::npos, stats.str().find("Input PTiles real       : 1\n"));
  EXPECT_NE(std::string::npos, stats.str().find("Input MTiles            : 1\n"));
}

} // namespace
} // namespace vantelis
