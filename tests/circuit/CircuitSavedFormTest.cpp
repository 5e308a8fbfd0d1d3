// The saved form of a circuit: its exact bytes, a round trip through it, and
// the files it refuses.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/CircuitContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

using testutil::le32;

// Little-endian 64-bit field: byte i holds bits 8i to 8i+7, so le64u(1) is a 1 byte followed by
// seven zero bytes.
std::string le64u(std::uint64_t v)
{
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A saved string is a 32-bit length that counts the trailing NUL, then the characters and the NUL;
// "prehistoric" becomes le32(12) and 12 bytes.
std::string savedString(const std::string& s)
{
  return le32(static_cast<std::int32_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// The full save, header included; headerOf below gives just the header's bytes.
std::string bytesOf(const circuit::Circuit& c)
{
  std::ostringstream out;
  c.save(out);
  return out.str();
}

std::string headerOf(const circuit::Circuit& c)
{
  std::ostringstream out;
  c.saveHeader(out);
  return out.str();
}

// Loads whatever object the stream names and casts it; the pointer is null when that object is not
// a Circuit.
std::shared_ptr<circuit::Circuit> loaded(const std::string& bytes)
{
  std::istringstream in(bytes);
  return std::dynamic_pointer_cast<circuit::Circuit>(
      Saveable::loadWithoutContext(in));
}

std::string gateList(const circuit::Circuit& c)
{
  std::ostringstream out;
  // false leaves out the short parameter listing, which the last test turns on.
  c.writeGateList(out, false);
  return out.str();
}

/// A recorded circuit with parameters, labels, a tensor shape, a group and
/// a plaintext operand.
class RecordedCircuit
{
public:
  // Records x*y+0.5 inside group "g", a negated 2x2 tensor and three labels, then flushes, since a
  // circuit can only be saved after the flush.
  RecordedCircuit()
  {
    he.init(HeConfigRequirement::insecure(4, 4, 40, 10));
    CTile x(he);
    Encoder(he).encodeEncrypt(x, std::vector<double>{1, 2});
    CTile y(he);
    Encoder(he).encodeEncrypt(y, std::vector<double>{3, 4});
    he.getCircuit().startGroup("g");
    x.multiply(y);
    x.addScalar(0.5);
    he.getCircuit().endGroup("g");
    CTileTensor t(he);
    TTEncoder(he).encodeEncrypt(t, TTShape({2, 2}),
                                DoubleTensor(std::vector<int>{2, 4}));
    t.negate();
    he.labelCtxt(y, "y");
    he.labelCtxt(x, "x");
    he.labelCtxt(t, "t");
    he.flush();
  }
  CircuitContext he;
};

// An empty circuit saved without a flush: header, four zero counts, the HE requirement, le32(1),
// two zeros, le64u(1), then the default era's name and empty type as in CircuitTest.
TEST(CircuitSavedFormTest, ANeverFlushedEmptyCircuitSavesItsDefaults)
{
  circuit::Circuit c;
  std::ostringstream requirement;
  c.getHeConfigRequirement().save(requirement);
  const std::string zero = le64u(0);
  const std::string expected = headerOf(c) + zero + zero + zero + zero +
                               requirement.str() + le32(1) + zero + zero +
                               le64u(1) + savedString("prehistoric") +
                               savedString("");
  EXPECT_EQ(expected, bytesOf(c));

  std::shared_ptr<circuit::Circuit> back = loaded(expected);
  ASSERT_TRUE(back);
  // The loaded circuit hands out ids from 1 and, unlike a freshly constructed one, is ready.
  EXPECT_EQ(1, back->getNextNodeId());
  EXPECT_TRUE(back->isCircuitReady());
}

TEST(CircuitSavedFormTest, SavingBeforeTheFlushLeavesOnlyTheHeader)
{
  circuit::Circuit c;
  c.addNode(std::make_shared<circuit::InputCtxtNode>(1));
  std::ostringstream out;
  // save writes the header before it checks for the flush, so the stream keeps exactly the header
  // bytes after the throw.
  EXPECT_THROW_MSG(c.save(out), std::runtime_error,
                   "Circuit::saveImpl - can't save a circuit before calling "
                   "CircuitContext::flush().");
  EXPECT_EQ(headerOf(c), out.str());
}

TEST(CircuitSavedFormTest, ARoundTripKeepsTheGateListAndContinuesTheIds)
{
  RecordedCircuit rec;
  const circuit::Circuit& original = rec.he.getCircuit();
  const std::string bytes = bytesOf(original);
  std::shared_ptr<circuit::Circuit> back = loaded(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isCircuitReady());
  EXPECT_EQ(gateList(original), gateList(*back));
  EXPECT_NE(std::string::npos, gateList(*back).find("GROUP \"g\""));
  // The next id continues right after the last saved node, so ids taken after loading do not
  // repeat a saved one.
  EXPECT_EQ(original.getNodes().back()->getId() + 1,
            static_cast<std::uint64_t>(back->getNextNodeId()));
  // Member nodes know their groups again, and the loaded circuit saves
  // the same bytes.
  const std::uint64_t member = *back->getGroupToNodeIds().at("g").begin();
  EXPECT_EQ(std::vector<std::string>{"g"}, back->getNodeById(member)->getGroups());
  EXPECT_EQ(bytes, bytesOf(*back));
}

TEST(CircuitSavedFormTest, EveryTruncationIsRefused)
{
  RecordedCircuit rec;
  const std::string bytes = bytesOf(rec.he.getCircuit());
  // Steps of 1+size/97 try about 97 cuts, from the empty stream up; a 970-byte save gives step 11
  // and cuts 0, 11, ..., 968.
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 97) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(loaded(bytes.substr(0, cut)), std::exception);
  }
}

TEST(CircuitSavedFormTest, InflatedCountsAreRefusedBeforeAllocating)
{
  circuit::Circuit c;
  const std::string header = headerOf(c);
  const std::string body = bytesOf(c).substr(header.size());
  struct Case
  {
    std::string name;
    size_t offset; // of the count within the body
    std::string text;
  };
  // Offsets 0 and 8 are the first two 8-byte counts after the header, zeros in the empty-circuit
  // layout above; the messages give their limits, 2147483646 nodes and no unlabeled inputs.
  const std::vector<Case> cases = {
      {"nodes", 0, "is larger than the specified maximum (2147483646)"},
      {"unlabeled inputs", 8, "is larger than the specified maximum (0)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string bad = header + body;
    // 2^60 is far above both limits, so loading must throw on the count itself rather than
    // allocate for it.
    bad.replace(header.size() + k.offset, 8, le64u(std::uint64_t(1) << 60));
    EXPECT_THROW_HAS(loaded(bad), std::runtime_error, k.text);
  }
}

TEST(CircuitSavedFormTest, NodeIdsBeyondTheIdCounterAreRefused)
{
  // 2147483646 is the largest id accepted and leaves a next id of 2147483647; that id itself and
  // 2^40 are refused with the node id in the message.
  for (std::uint64_t id : {std::uint64_t(2147483646), std::uint64_t(2147483647),
                           std::uint64_t(1) << 40}) {
    SCOPED_TRACE(id);
    circuit::Circuit c;
    c.addNode(std::make_shared<circuit::InputCtxtNode>(id));
    c.uniteNodeMaps();
    c.buildEdges();
    const std::string bytes = bytesOf(c);
    if (id == 2147483646) {
      EXPECT_EQ(2147483647, loaded(bytes)->getNextNodeId());
    } else {
      EXPECT_THROW_HAS(loaded(bytes), std::runtime_error,
                       "Circuit::loadImpl - node id " + std::to_string(id));
    }
  }
}

TEST(CircuitSavedFormTest, CircuitsNestedInPlaceOfNodesAreRefusedBeforeTheStackRunsOut)
{
  // A node slot is loaded by the class name it holds, so a stream can put a
  // circuit there, and another inside it, each level one recursion deeper.
  circuit::Circuit c;
  // One level is a header followed by a node count of 1, so the first node slot again starts with
  // a header.
  const std::string level = headerOf(c) + le64u(1);
  const std::string message =
      "The stream nests saved objects more than 32 levels deep; at most 32 "
      "levels are allowed";
  // 33 is the first depth over the limit; 200000 levels check that the refusal comes long before
  // the stack would run out.
  for (int levels : {33, 200000}) {
    SCOPED_TRACE(levels);
    std::string nested;
    nested.reserve(level.size() * levels);
    for (int i = 0; i < levels; ++i)
      nested += level;
    EXPECT_EQ(message, testutil::messageOf([&] { loaded(nested); }));
  }
  // Loading is unaffected afterwards: the nesting count came back to zero.
  RecordedCircuit rec;
  const std::string bytes = bytesOf(rec.he.getCircuit());
  EXPECT_EQ(gateList(rec.he.getCircuit()), gateList(*loaded(bytes)));
}

// Each encrypted tile records one PARAM line; the short listing shows at most three, and "..." is
// expected once there are three or more.
TEST(CircuitSavedFormTest, ShortParamsListThreeParametersThenDots)
{
  for (int params : {2, 3, 4}) {
    SCOPED_TRACE(params);
    CircuitContext he;
    he.init(HeConfigRequirement::insecure(2, 2, 40, 10));
    for (int i = 0; i < params; ++i) {
      CTile c(he);
      Encoder(he).encodeEncrypt(c, std::vector<double>{1.0 * i});
    }
    he.flush();
    std::ostringstream out;
    he.getCircuit().writeGateList(out, true);
    const std::string text = out.str();
    EXPECT_EQ(params >= 3, text.find("...\n") != std::string::npos);
    size_t lines = 0;
    for (size_t p = text.find("PARAM"); p != std::string::npos;
         p = text.find("PARAM", p + 1))
      ++lines;
    EXPECT_EQ(static_cast<size_t>(std::min(params, 3)), lines);
  }
}

} // namespace
} // namespace vantelis
