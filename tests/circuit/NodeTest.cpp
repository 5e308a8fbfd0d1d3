/*
 * Tests circuit nodes through their binary records, their gate-list and profiling text, and their
 * edges. saveImpl writes the node's own record (id, ordering key, reuse flag, chain index, device,
 * input ids, an optional execution device, and the era in the last 8 bytes), and parameter classes
 * append their parameter. loadImpl reads the same record and rejects bad counts, bad presence
 * words and nodes that already hold run state. save adds what Saveable::loadWithoutContext needs
 * to rebuild the right class. The edge tests link nodes by hand and must call clearEdges at the
 * end to break the shared_ptr cycles.
 */
#include "circuit/Node.h"

#include <sstream>

#include "circuit/NodeClasses.h"
#include "hebase/utils/Saveable.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

// Returns only the bytes saveImpl writes, which is the form loadImpl reads, so tests can patch
// fields by offset without a class header.
std::string recordOf(const Node& node)
{
  std::ostringstream out;
  node.saveImpl(out);
  return out.str();
}

// Sets input ids only and adds no input or consumer edges, so nodes from here can still take more
// ids and need no clearEdges.
std::shared_ptr<Node> addNode(std::uint64_t id,
                              std::vector<std::uint64_t> inputs)
{
  auto node = std::make_shared<AddNode>(id);
  for (std::uint64_t in : inputs)
    node->addInputId(in);
  return node;
}

/// Offset of the input-id count in a record: id, ordering key, reuse,
/// chain index, device type and id.
constexpr size_t INPUT_COUNT_OFFSET = 8 + 8 + 1 + 4 + 4 + 4;

// Worked sizes: 61 bytes for no inputs, plus 16 for two input ids (77), plus 8 for an execution
// device (69), and 61 + 24 + 8 = 93 for both.
TEST(NodeRecordTest, RecordIs61BytesPlus8PerInputAnd8ForAnExecutionDevice)
{
  struct Case
  {
    const char* name;
    int inputs;
    bool executionDevice;
    size_t size;
  };
  const Case cases[] = {{"no inputs", 0, false, 61},
                        {"two inputs", 2, false, 77},
                        {"no inputs, execution device", 0, true, 69},
                        {"three inputs, execution device", 3, true, 93}};
  for (const Case& c : cases) {
    auto node = addNode(5, {});
    for (int i = 0; i < c.inputs; ++i)
      node->addInputId(10 + i);
    if (c.executionDevice)
      node->setExecutionDevice(Device(DEVICE_GPU, 2));
    EXPECT_EQ(recordOf(*node).size(), c.size) << c.name;
  }
}

TEST(NodeRecordTest, NegativeEraAndOrderingKeyAreSavedSignExtended)
{
  auto node = addNode(5, {3});
  node->setOrderingKey(-1);
  const std::string record = recordOf(*node);
  // Bytes 8 to 15 are the ordering key, and -1 is written as eight 0xff bytes. The last 8 bytes
  // are the era, which is never set here, so the load below shows that its default is also -1.
  EXPECT_EQ(record.substr(8, 8), std::string(8, '\xff'));
  EXPECT_EQ(record.substr(record.size() - 8), std::string(8, '\xff'));

  AddNode loaded;
  std::istringstream in(record);
  loaded.loadImpl(in);
  EXPECT_EQ(loaded.getEra(), -1);
  EXPECT_EQ(loaded.getOrderingKey(), -1);
  // Saving the loaded node again must give the same bytes, so no field is lost or normalised on
  // the way through.
  EXPECT_EQ(recordOf(loaded), record);
}

TEST(NodeRecordTest, LoadKeepsEveryRecordedField)
{
  // The id needs more than 32 bits, so the whole 8-byte id is checked. The repeated input 7 checks
  // that duplicate ids are kept in order.
  auto node = addNode(1234567890123ULL, {7, 7, 9});
  node->setReuse(true);
  node->setChainIndex(4);
  node->setDevice(Device(DEVICE_GPU, 3));
  node->setExecutionDevice(Device(DEVICE_CPU, 0));
  node->setExpectedWindow(10, 20);
  node->setEra(2);
  AddNode loaded;
  std::istringstream in(recordOf(*node));
  loaded.loadImpl(in);
  EXPECT_EQ(loaded.getId(), 1234567890123ULL);
  EXPECT_EQ(loaded.getOrderingKey(), node->getOrderingKey());
  EXPECT_TRUE(loaded.getReuse());
  EXPECT_EQ(loaded.getChainIndex(), 4);
  EXPECT_EQ(loaded.getDevice(), Device(DEVICE_GPU, 3));
  EXPECT_EQ(loaded.getInputIds(), (std::vector<std::uint64_t>{7, 7, 9}));
  EXPECT_EQ(loaded.getExecutionDevice(), Device(DEVICE_CPU, 0));
  EXPECT_EQ(loaded.getExpectedWindowStart(), 10);
  EXPECT_EQ(loaded.getExpectedWindowEnd(), 20);
  EXPECT_EQ(loaded.getEra(), 2);
}

TEST(NodeRecordTest, APresenceWordOtherThanZeroOrOneIsRefusedAsCorrupt)
{
  // The word is written 0 or 1: any other value is a damaged record, which
  // once read as present and took the next words for a device.
  auto node = addNode(5, {});
  node->setExecutionDevice(Device(DEVICE_GPU, 1));
  std::string record = recordOf(*node);
  // The presence word comes straight after the count only because this node has no input ids (29 +
  // 4 = 33). With inputs it would sit 8 bytes later for each id.
  const size_t presence = INPUT_COUNT_OFFSET + 4;
  for (std::int32_t word : {7, -1, 2}) {
    // Each pass overwrites the same 4 bytes, so the record is otherwise intact and the error can
    // only come from this word.
    record.replace(presence, 4, testutil::le32(word));
    AddNode loaded;
    std::istringstream in(record);
    EXPECT_EQ("Input stream is corrupt: a bool (4 bytes) holds " + std::to_string(word) +
                  ", where only 0 (false) or 1 (true) is written",
              testutil::messageOf([&] { loaded.loadImpl(in); }));
  }
  // Writing 1 back makes the same record load, with the device words that follow read as the
  // execution device.
  record.replace(presence, 4, testutil::le32(1));
  AddNode loaded;
  std::istringstream in(record);
  loaded.loadImpl(in);
  EXPECT_EQ(loaded.getExecutionDevice(), Device(DEVICE_GPU, 1));
}

TEST(NodeRecordTest, LoadRefusesMoreThan100000InputIds)
{
  std::string record = recordOf(*addNode(5, {}));
  // 100001 is one more than the 100000 the loader accepts, and the check fails before any id is
  // read.
  record.replace(INPUT_COUNT_OFFSET, 4, testutil::le32(100001));
  AddNode loaded;
  std::istringstream in(record);
  EXPECT_THROW_HAS(loaded.loadImpl(in), std::runtime_error,
                   "The loaded value (100001) doesn't fall in the specified "
                   "valid range ([0, 100000])");
}

TEST(NodeRecordTest, LoadRefusesANodeHoldingRunSideState)
{
  auto node = std::make_shared<InputCtxtNode>(3);
  // initOutput gives the node run-side state, so loadImpl refuses before reading even a record
  // that is otherwise valid.
  node->initOutput(nullptr);
  std::istringstream in(recordOf(*addNode(5, {})));
  EXPECT_THROW_MSG(node->loadImpl(in), std::runtime_error,
                   "Node::validateNoRuntimeInformation failed");
}

TEST(NodeRecordTest, AnUnsetChainIndexIsMinusOneWhereverItShows)
{
  AddNode node(4);
  std::ostringstream line;
  node.writeGateListString(line);
  EXPECT_EQ(line.str(), "ADD (4) [CI=-1]");
  // The chain index is the int32 at offset 17 (id 8 + key 8 + reuse 1), and an unset one is stored
  // as -1, just as the text shows it.
  EXPECT_EQ(recordOf(node).substr(17, 4), testutil::le32(-1));
}

/// One sample of every node class, with its parameters set.
std::vector<std::shared_ptr<Node>> sampleOfEveryClass()
{
  // Raw values that the sample InputPtxtNode carries, so its parameter is saved and compared too.
  LeveledRawValues raw({{1.5, 0}, {2, -1}}, 2);
  return {
      std::make_shared<InputCtxtNode>(1),
      std::make_shared<InputPtxtNode>(2, raw),
      std::make_shared<ExtractMTileNode>(3, 4, 5),
      std::make_shared<EncodeNode>(4, 3, 2),
      std::make_shared<BarrierNode>(5),
      std::make_shared<SubNode>(6),
      std::make_shared<SubRawNode>(7),
      std::make_shared<AddNode>(8),
      std::make_shared<AddRawNode>(9),
      std::make_shared<MulNode>(10),
      std::make_shared<MulRawNode>(11),
      std::make_shared<SubPlainNode>(12),
      std::make_shared<SubPlainRawNode>(13),
      std::make_shared<AddPlainNode>(14),
      std::make_shared<AddPlainRawNode>(15),
      std::make_shared<MulPlainNode>(16),
      std::make_shared<MulPlainRawNode>(17),
      std::make_shared<OutputNode>(18),
      std::make_shared<SquareNode>(19),
      std::make_shared<SquareRawNode>(20),
      std::make_shared<RelinNode>(21),
      std::make_shared<RescNode>(22),
      std::make_shared<RescRawNode>(23),
      std::make_shared<NegNode>(24),
      std::make_shared<ConjNode>(25),
      std::make_shared<ConjRawNode>(26),
      std::make_shared<BootstrapNode>(27),
      std::make_shared<ToDeviceNode>(28, Device(DEVICE_GPU, 1)),
      std::make_shared<ToWorkerNode>(29, Device(DEVICE_GPU, 2)),
      std::make_shared<FromWorkerNode>(30, 77),
      std::make_shared<SetCINode>(31, 3),
      std::make_shared<BootstrapRealNode>(32),
      std::make_shared<RotateNode>(33, -4),
      std::make_shared<AddScalarIntNode>(34, 7),
      std::make_shared<AddScalarDoubleNode>(35, 0.125),
      std::make_shared<AddScalarComplexNode>(36, std::complex<double>(1, -2)),
      std::make_shared<MultiplyScalarIntNode>(37, -3),
      std::make_shared<MultiplyScalarDoubleNode>(38, 2.5),
      std::make_shared<MultiplyScalarComplexNode>(39,
                                                  std::complex<double>(0, 1)),
      std::make_shared<MultiplyImaginaryUnitNode>(40),
      std::make_shared<NullifyImaginaryPartNode>(41),
      std::make_shared<SelectorNode>(42, 1),
  };
}

TEST(NodeClassRegistryTest, EveryClassLoadsByItsNameAndSavesAgainByteForByte)
{
  const std::vector<std::shared_ptr<Node>> samples = sampleOfEveryClass();
  std::vector<std::string> sampleNames;
  for (const std::shared_ptr<Node>& node : samples)
    sampleNames.push_back(node->getClassNameImpl());
  // The registry lists its class names in exactly the order of sampleOfEveryClass, so a new class
  // must be added to both in the same place.
  EXPECT_EQ(getNodeClassNames(), sampleNames);
  ASSERT_EQ(samples.size(), 42u);

  for (const std::shared_ptr<Node>& node : samples) {
    const std::string name = node->getClassNameImpl();
    // Node 1 (InputCtxtNode) gets no input, and every other node takes the previous id as its one
    // input, so the input-id part of the record is exercised.
    if (node->getId() > 1)
      node->addInputId(node->getId() - 1);
    node->setChainIndex(2);
    std::stringstream saved;
    node->save(saved);
    const std::string bytes = saved.str();
    // Reads the class name that save wrote and builds that class before loading its record. A null
    // cast result would mean the rebuilt object is not a Node.
    std::shared_ptr<Saveable> loaded = Saveable::loadWithoutContext(saved);
    auto loadedNode = std::dynamic_pointer_cast<Node>(loaded);
    ASSERT_NE(loadedNode, nullptr) << name;
    EXPECT_EQ(loadedNode->getClassNameImpl(), name);
    EXPECT_STREQ(loadedNode->getGateListName(), node->getGateListName());
    std::ostringstream again;
    loadedNode->save(again);
    // The second save must be identical byte for byte, so each class's parameter has to load back
    // exactly.
    EXPECT_EQ(again.str(), bytes) << name;
  }
}

TEST(NodeClassRegistryTest, AMultiplyScalarThatDoesNotFit32BitsIsNotSaved)
{
  struct Case
  {
    long scalar;
    bool savable;
  };
  // The parameter is a long but is saved as an int32: 2^32 + 5, -2^31 - 1 and 2^31 are refused,
  // while 2^31 - 1, -2^31 and -3 are kept. The 1L << 32 case needs a 64-bit long.
  const Case cases[] = {{(1L << 32) + 5, false},
                        {-(1L << 31) - 1, false},
                        {(1L << 31), false},
                        {(1L << 31) - 1, true},
                        {-(1L << 31), true},
                        {-3, true}};
  for (const Case& c : cases) {
    MultiplyScalarIntNode node(9, c.scalar);
    std::ostringstream out;
    if (!c.savable) {
      // The refused value must appear in the message, and the stream must stay empty, so the check
      // runs before any byte is written.
      EXPECT_THROW_HAS(node.saveImpl(out), std::invalid_argument,
                       std::to_string(c.scalar));
      EXPECT_TRUE(out.str().empty()) << c.scalar;
      continue;
    }
    node.saveImpl(out);
    // The parameter is the last 4 bytes, after the base record.
    EXPECT_EQ(out.str().substr(out.str().size() - 4),
              testutil::le32(static_cast<std::int32_t>(c.scalar)));
    MultiplyScalarIntNode loaded;
    std::istringstream in(out.str());
    loaded.loadImpl(in);
    EXPECT_EQ(loaded.getParam(), c.scalar);
  }
}

TEST(NodeTextTest, GateListLinesNameTheGateIdChainIndexInputsAndParameter)
{
  auto mul = std::make_shared<MulNode>(12);
  mul->addInputId(7);
  mul->addInputId(9);
  mul->setChainIndex(3);
  auto rotate = std::make_shared<RotateNode>(9, -4);
  rotate->addInputId(8);
  rotate->setChainIndex(2);
  auto toDevice = std::make_shared<ToDeviceNode>(10, Device(DEVICE_GPU, 1));
  toDevice->addInputId(9);
  toDevice->setChainIndex(2);
  auto addComplex =
      std::make_shared<AddScalarComplexNode>(11, std::complex<double>(1, 2));
  addComplex->addInputId(10);
  addComplex->setChainIndex(2);
  auto extract = std::make_shared<ExtractMTileNode>(13, 1, 0);
  extract->setChainIndex(2);
  auto addDouble = std::make_shared<AddScalarDoubleNode>(14, 0.1234567);
  addDouble->addInputId(13);
  addDouble->setChainIndex(1);

  // Line format: gate name, id in parentheses, [CI=chain index], input ids, then the parameter if
  // the class prints one. A complex scalar prints nothing, a device prints as type and id (GPU1),
  // and a double prints to 6 significant digits (0.1234567 gives 0.123457).
  const std::pair<std::shared_ptr<Node>, std::string> cases[] = {
      {mul, "MUL (12) [CI=3] 7 9"},
      {rotate, "ROTATE (9) [CI=2] 8 -4"},
      {toDevice, "TO_DEVICE (10) [CI=2] 9 GPU1"},
      {addComplex, "ADD_SCALAR_COMPLEX (11) [CI=2] 10"},
      {extract, "EXTRACT_MTILE (13) [CI=2] Tensor ID: 1, Tile flat index: 0"},
      {addDouble, "ADD_SCALAR_DOUBLE (14) [CI=1] 13 0.123457"},
  };
  for (const auto& [node, text] : cases) {
    std::ostringstream out;
    node->writeGateListString(out);
    EXPECT_EQ(out.str(), text);
  }
}

// Each stamp is printed as (stamp - startTime) / 1000, truncated, so 1350*1000 + 999 prints 1350,
// and stamps left unset print 0.
TEST(NodeTextTest, ProfilingLineIsRelativeToTheLibraryStart)
{
  EXPECT_EQ(Node::getProfilingCsvHeader(),
            "Node id,Gate Name,Ripened,Started Executing,Finished Fetching "
            "Phase,Finished Executing,Retired,Executing Worker,(optional) "
            "Expected Execution Window");
  auto node = addNode(5, {3, 4});
  node->setExecutionDevice(Device(DEVICE_CPU, 0));
  // The last column is "-" until an expected window is set, and is then shown as start-end, as in
  // 30-45.
  EXPECT_EQ(node->getProfilingCsvData(), "5,ADD,0,0,0,0,0,CPU0,-");
  const std::int64_t start = Node::Timestamps::startTime;
  node->getTimestamps().ripened = start + 1200 * 1000;
  node->getTimestamps().finishedFetchingPhase = start + 1350 * 1000 + 999;
  node->getTimestamps().retired = start + 2000 * 1000;
  EXPECT_EQ(node->getProfilingCsvData(), "5,ADD,1200,0,1350,0,2000,CPU0,-");
  node->setExecutionDevice(Device(DEVICE_GPU, 2));
  node->setExpectedWindow(30, 45);
  EXPECT_EQ(node->getProfilingCsvData(),
            "5,ADD,1200,0,1350,0,2000,GPU2,30-45");
  // The execution device is read without a presence check, so a node that never had one throws
  // std::bad_optional_access.
  EXPECT_THROW(addNode(6, {})->getProfilingCsvData(), std::bad_optional_access);
}

// NONE writes nothing, REGULAR and LOW write one line, and a title comes first with a tab.
TEST(NodeTextTest, DebugPrintShowsGateIdAndInputsAndStampsWhenDetailed)
{
  auto node = addNode(5, {3, 4});
  std::ostringstream none, regular, titled, detailed;
  node->debugPrint("", VERBOSITY_NONE, none);
  node->debugPrint("", VERBOSITY_REGULAR, regular);
  node->debugPrint("t", VERBOSITY_LOW, titled);
  node->getTimestamps().retired = 5000;
  node->getTimestamps().ripened = 999;
  node->debugPrint("", VERBOSITY_DETAILED, detailed);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(regular.str(), "ADD (5) 3 4\n");
  EXPECT_EQ(titled.str(), "t\tADD (5) 3 4\n");
  // DETAILED ends with a space and no newline. Retired 5000 shows as 5, and the ripened stamp of
  // 999 does not appear at all.
  EXPECT_EQ(detailed.str(), "ADD (5) 3 4 retired:5 ");
}

TEST(NodeEdgeTest, ReplaceInputsReplacesTheFirstMatchingPositionOnly)
{
  auto oldInput = addNode(1, {});
  auto newInput = addNode(2, {});
  auto consumer = addNode(3, {1, 1});
  // The consumer holds the same producer twice, in both its input ids and its input edges, and the
  // producer lists the consumer twice, so duplicates are tested.
  consumer->addInputNode(oldInput);
  consumer->addInputNode(oldInput);
  oldInput->addConsumer(consumer);
  oldInput->addConsumer(consumer);
  Node::replaceInputs(consumer, oldInput, newInput);
  // Only the first matching position changes; the second 1 and its edge stay as they were.
  EXPECT_EQ(consumer->getInputIds(), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(consumer->getInputs()[0], newInput);
  EXPECT_EQ(consumer->getInputs()[1], oldInput);
  // Exactly one consumer link moves from the old input to the new one, matching the one replaced
  // position.
  EXPECT_EQ(oldInput->getConsumers().size(), 1u);
  EXPECT_EQ(newInput->getConsumers().size(), 1u);
  EXPECT_THROW_MSG(Node::replaceInputs(consumer, addNode(9, {}), newInput),
                   std::runtime_error,
                   "Node::replaceInputs - given oldInputId is not an input of "
                   "this node.");
  // A node with input ids but no edges cannot have its inputs replaced; replaceInputs needs the
  // edges.
  EXPECT_THROW_MSG(Node::replaceInputs(addNode(4, {1}), oldInput, newInput),
                   std::runtime_error,
                   "This node has no edges information. Edges information is "
                   "expected at this step.");
  // Once edges exist, the input-id list can no longer grow.
  EXPECT_THROW_MSG(consumer->addInputId(5), std::runtime_error,
                   "Node::validateNoEdgesInformation failed");
  // The edges are reference cycles, which a circuit cuts when it goes; here
  // no circuit owns the nodes.
  for (const auto& node : {oldInput, newInput, consumer})
    node->clearEdges();
}

// A clone keeps ids, groups and chain index but starts with no input edges; its state is expected
// to read 1.
TEST(NodeEdgeTest, CopiesKeepMetadataButNoEdgesNorRunState)
{
  auto producer = addNode(1, {});
  auto node = addNode(2, {1});
  node->setChainIndex(3);
  node->setEra(0);
  node->getGroups().push_back("g");
  node->addInputNode(producer);
  producer->addConsumer(node);
  std::shared_ptr<Node> copy = node->clone();
  EXPECT_EQ(copy->getClassNameImpl(), "AddNode");
  EXPECT_EQ(copy->getInputIds(), node->getInputIds());
  EXPECT_EQ(copy->getGroups(), node->getGroups());
  EXPECT_EQ(copy->getChainIndex(), 3);
  EXPECT_TRUE(copy->getInputs().empty());
  EXPECT_EQ(copy->getState(), 1);
  producer->clearEdges(); // a reference cycle no circuit cuts here
  node->clearEdges();
}

/// A node of a parameter class made by its id constructor with the parameter
/// set afterwards, beside the same node made by its recording constructor.
struct TwoWays
{
  std::shared_ptr<Node> byIdThenSet;
  std::shared_ptr<Node> recorded;
};

// Builds the same node both ways so the test below can compare their saved bytes and gate lines.
template <class NodeClass, class T>
TwoWays withParam(std::uint64_t id, const T& param)
{
  auto byId = std::make_shared<NodeClass>(id);
  byId->setParam(param);
  return {byId, std::make_shared<NodeClass>(id, param)};
}

std::string savedForm(const Node& node)
{
  std::ostringstream out;
  node.save(out);
  return out.str();
}

std::string gateLine(const Node& node)
{
  std::ostringstream out;
  node.writeGateListString(out);
  return out.str();
}

TEST(NodeIdConstructorTest, SettingTheParameterAfterwardsGivesTheRecordedNode)
{
  auto selector = std::make_shared<SelectorNode>(9);
  selector->setOutputIndex(1);
  auto fromWorker = std::make_shared<FromWorkerNode>(10);
  fromWorker->setTag(77);
  auto extract = std::make_shared<ExtractMTileNode>(11);
  extract->setTensorId(4);
  extract->setTileFlatIndex(5);
  auto encode = std::make_shared<EncodeNode>(12);
  encode->addInputId(3);
  encode->setEncodeChainIndex(2);
  // Values that compressing leaves as they are: complex, few.
  LeveledRawValues raw({{1.5, 0.5}, {2, -1}}, 2);
  auto input = std::make_shared<InputPtxtNode>(13);
  input->setRawValues(raw);

  const TwoWays cases[] = {
      withParam<SetCINode>(1, 3),
      withParam<RotateNode>(2, -4),
      withParam<AddScalarIntNode>(3, 7),
      withParam<AddScalarDoubleNode>(4, 0.125),
      withParam<AddScalarComplexNode>(5, std::complex<double>(1, -2)),
      withParam<MultiplyScalarIntNode>(6, -3L),
      withParam<MultiplyScalarDoubleNode>(7, 2.5),
      withParam<MultiplyScalarComplexNode>(8, std::complex<double>(0, 1)),
      withParam<ToDeviceNode>(14, Device(DEVICE_GPU, 1)),
      withParam<ToWorkerNode>(15, Device(DEVICE_GPU, 2)),
      {selector, std::make_shared<SelectorNode>(9, 1)},
      {fromWorker, std::make_shared<FromWorkerNode>(10, 77)},
      {extract, std::make_shared<ExtractMTileNode>(11, 4, 5)},
      {encode, std::make_shared<EncodeNode>(12, 3, 2)},
      {input, std::make_shared<InputPtxtNode>(13, raw)},
  };
  for (const TwoWays& c : cases) {
    const std::string name = c.recorded->getClassNameImpl();
    for (const std::shared_ptr<Node>& node : {c.byIdThenSet, c.recorded}) {
      // Unary classes with no input get id - 1 as input on both copies, so the two records differ
      // only if the parameter paths differ.
      if (node->getInputIds().empty() &&
          node->getNodeInputType() == NODE_INPUT_UNARY)
        node->addInputId(node->getId() - 1);
      node->setChainIndex(2);
    }
    // Any difference between setter and constructor shows up in the full saved form, class name
    // included.
    EXPECT_EQ(savedForm(*c.byIdThenSet), savedForm(*c.recorded)) << name;
    EXPECT_EQ(gateLine(*c.byIdThenSet), gateLine(*c.recorded)) << name;
  }
}

// Int parameters and doubles default to zero bytes, and complex ones to two zero doubles. Devices
// default to CPU0 (two zero int32s). ExtractMTileNode is the exception and defaults both indexes
// to -1, and EncodeNode its chain index to -1.
TEST(NodeIdConstructorTest, BeforeItsParameterIsSetANodeHoldsZeroAndSavesIt)
{
  const std::string zeroInt = testutil::le32(0);
  const std::string zeroDouble(8, '\0');
  struct Case
  {
    std::shared_ptr<Node> node;
    std::string savedParameter; // the bytes after the node record
    std::string gateLine;
  };
  const Case cases[] = {
      {std::make_shared<SetCINode>(5), zeroInt, "SET_CI (5) [CI=-1] 0"},
      {std::make_shared<RotateNode>(5), zeroInt, "ROTATE (5) [CI=-1] 0"},
      {std::make_shared<AddScalarIntNode>(5), zeroInt,
       "ADD_SCALAR_INT (5) [CI=-1] 0"},
      {std::make_shared<AddScalarDoubleNode>(5), zeroDouble,
       "ADD_SCALAR_DOUBLE (5) [CI=-1] 0"},
      {std::make_shared<AddScalarComplexNode>(5), zeroDouble + zeroDouble,
       "ADD_SCALAR_COMPLEX (5) [CI=-1]"},
      {std::make_shared<MultiplyScalarIntNode>(5), zeroInt,
       "MUL_SCALAR_INT (5) [CI=-1] 0"},
      {std::make_shared<MultiplyScalarDoubleNode>(5), zeroDouble,
       "MUL_SCALAR_DOUBLE (5) [CI=-1] 0"},
      {std::make_shared<MultiplyScalarComplexNode>(5), zeroDouble + zeroDouble,
       "MUL_SCALAR_COMPLEX (5) [CI=-1]"},
      {std::make_shared<ToDeviceNode>(5), zeroInt + zeroInt,
       "TO_DEVICE (5) [CI=-1] CPU0"},
      {std::make_shared<ToWorkerNode>(5), zeroInt + zeroInt,
       "TO_WORKER (5) [CI=-1] CPU0"},
      {std::make_shared<SelectorNode>(5), zeroInt, "SELECTOR (5) [CI=-1]"},
      {std::make_shared<FromWorkerNode>(5), zeroDouble,
       "FROM_WORKER (5) [CI=-1]"},
      {std::make_shared<ExtractMTileNode>(5),
       testutil::le32(-1) + testutil::le32(-1),
       "EXTRACT_MTILE (5) [CI=-1] Tensor ID: -1, Tile flat index: -1"},
      {std::make_shared<EncodeNode>(5), testutil::le32(-1),
       "ENCODE (5) [CI=-1]"},
  };
  // Every class shares the base record of a bare id-5 node, and its parameter bytes are appended
  // after it.
  const std::string record = recordOf(AddNode(5));
  for (const Case& c : cases) {
    const std::string name = c.node->getClassNameImpl();
    EXPECT_EQ(c.node->getId(), 5u) << name;
    EXPECT_TRUE(c.node->getInputIds().empty()) << name;
    EXPECT_EQ(recordOf(*c.node), record + c.savedParameter) << name;
    EXPECT_EQ(gateLine(*c.node), c.gateLine) << name;

    const std::string saved = savedForm(*c.node);
    std::istringstream in(saved);
    auto loaded =
        std::dynamic_pointer_cast<Node>(Saveable::loadWithoutContext(in));
    ASSERT_NE(loaded, nullptr) << name;
    EXPECT_EQ(savedForm(*loaded), saved) << name;
  }
}

TEST(NodeIdConstructorTest, AnInputWithoutValuesSavesAndLoadsEmpty)
{
  // An id-built InputPtxtNode has no complex values, and an empty list must save and load back as
  // empty.
  InputPtxtNode node(5);
  EXPECT_TRUE(node.getRawValues().getComplexVals().empty());
  const std::string saved = savedForm(node);
  std::istringstream in(saved);
  auto loaded = std::dynamic_pointer_cast<InputPtxtNode>(
      Saveable::loadWithoutContext(in));
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->getRawValues().getComplexVals().empty());
  EXPECT_EQ(savedForm(*loaded), saved);
}

} // namespace
} // namespace circuit
} // namespace vantelis
