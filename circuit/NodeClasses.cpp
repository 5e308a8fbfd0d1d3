/*
 * Gives the concrete node classes their behaviour: gate names, operations that each forward to one
 * CTile method, the saved form of their parameters, device and worker transfers, plaintext and
 * tensor inputs, encoding, barriers, selection and bootstrapping. Classes that need run-time
 * services take pointers to them from the Runner in prepareForCircuitRun and reach them through
 * prepared, so an unprepared node throws instead of following a null pointer. Several classes
 * override execute to change or skip the base fetching of inputs, and each such override ends with
 * setReady so that consumers ripen. At static initialization a loader is registered under the
 * class name of each listed class.
 */
#include "circuit/NodeClasses.h"

#include <limits>
#include <stdexcept>

#include "circuit/Circuit.h"
#include "circuit/MTile.h"
#include "circuit/Runner.h"
#include "circuit/TensorRepository.h"
#include "circuit/WorkerCommunicator.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {
namespace circuit {

// ---- gate names and operations of the simple classes ----

#define VANTELIS_GATE(ClassName, gate)                                         \
  const char* ClassName::getGateListName() const { return gate; }

// The gate name is what gate lists, debug prints and profiling rows show; bringExclusiveInputCopy
// also tests it for TO_WORKER.
VANTELIS_GATE(SubNode, "SUB")
VANTELIS_GATE(SubRawNode, "SUB_RAW")
VANTELIS_GATE(AddNode, "ADD")
VANTELIS_GATE(AddRawNode, "ADD_RAW")
VANTELIS_GATE(MulNode, "MUL")
VANTELIS_GATE(MulRawNode, "MUL_RAW")
VANTELIS_GATE(SubPlainNode, "PSUB")
VANTELIS_GATE(SubPlainRawNode, "PSUB_RAW")
VANTELIS_GATE(AddPlainNode, "PADD")
VANTELIS_GATE(AddPlainRawNode, "PADD_RAW")
VANTELIS_GATE(MulPlainNode, "PMUL")
VANTELIS_GATE(MulPlainRawNode, "PMUL_RAW")
VANTELIS_GATE(OutputNode, "OUTPUT")
VANTELIS_GATE(SquareNode, "SQ")
VANTELIS_GATE(SquareRawNode, "SQ_RAW")
VANTELIS_GATE(RelinNode, "RELIN")
VANTELIS_GATE(RescNode, "RESC")
VANTELIS_GATE(RescRawNode, "RESC_RAW")
VANTELIS_GATE(NegNode, "NEG")
VANTELIS_GATE(ConjNode, "CONJ")
VANTELIS_GATE(ConjRawNode, "CONJ_RAW")
VANTELIS_GATE(MultiplyImaginaryUnitNode, "MUL_IMAGINARY_UNIT")
VANTELIS_GATE(NullifyImaginaryPartNode, "NULLIFY_IMAGINARY_PART")
VANTELIS_GATE(SetCINode, "SET_CI")
VANTELIS_GATE(RotateNode, "ROTATE")
VANTELIS_GATE(AddScalarIntNode, "ADD_SCALAR_INT")
VANTELIS_GATE(AddScalarDoubleNode, "ADD_SCALAR_DOUBLE")
VANTELIS_GATE(AddScalarComplexNode, "ADD_SCALAR_COMPLEX")
VANTELIS_GATE(MultiplyScalarIntNode, "MUL_SCALAR_INT")
VANTELIS_GATE(MultiplyScalarDoubleNode, "MUL_SCALAR_DOUBLE")
VANTELIS_GATE(MultiplyScalarComplexNode, "MUL_SCALAR_COMPLEX")

#undef VANTELIS_GATE

void SubNode::executeBinaryOp(CTile& t, const CTile& o) { t.sub(o); }
// Each operation changes its first tile in place; that tile is the node's exclusive copy of input
// 0 and becomes its output, while the second operand may be shared with other consumers and is
// only read.
void SubRawNode::executeBinaryOp(CTile& t, const CTile& o) { t.subRaw(o); }
void AddNode::executeBinaryOp(CTile& t, const CTile& o) { t.add(o); }
void AddRawNode::executeBinaryOp(CTile& t, const CTile& o) { t.addRaw(o); }
void MulNode::executeBinaryOp(CTile& t, const CTile& o) { t.multiply(o); }
void MulRawNode::executeBinaryOp(CTile& t, const CTile& o) { t.multiplyRaw(o); }
void SubPlainNode::executeBinaryOp(CTile& t, const PTile& o) { t.subPlain(o); }
void SubPlainRawNode::executeBinaryOp(CTile& t, const PTile& o)
{
  t.subPlainRaw(o);
}
void AddPlainNode::executeBinaryOp(CTile& t, const PTile& o) { t.addPlain(o); }
void AddPlainRawNode::executeBinaryOp(CTile& t, const PTile& o)
{
  t.addPlainRaw(o);
}
void MulPlainNode::executeBinaryOp(CTile& t, const PTile& o)
{
  t.multiplyPlain(o);
}
void MulPlainRawNode::executeBinaryOp(CTile& t, const PTile& o)
{
  t.multiplyPlainRaw(o);
}
// OUTPUT changes nothing, so its output is its copy of input 0.
void OutputNode::executeUnaryOp(CTile&) {}
void SquareNode::executeUnaryOp(CTile& t) { t.square(); }
void SquareRawNode::executeUnaryOp(CTile& t) { t.squareRaw(); }
void RelinNode::executeUnaryOp(CTile& t) { t.relinearize(); }
void RescNode::executeUnaryOp(CTile& t) { t.rescale(); }
void RescRawNode::executeUnaryOp(CTile& t) { t.rescaleRaw(); }
void NegNode::executeUnaryOp(CTile& t) { t.negate(); }
void ConjNode::executeUnaryOp(CTile& t) { t.conjugate(); }
void ConjRawNode::executeUnaryOp(CTile& t) { t.conjugateRaw(); }
void MultiplyImaginaryUnitNode::executeUnaryOp(CTile& t)
{
  t.multiplyImaginaryUnit();
}
void NullifyImaginaryPartNode::executeUnaryOp(CTile& t)
{
  t.nullifyImaginaryPart();
}
// param holds the chain index, rotation step or scalar, saved after the base record.
void SetCINode::executeUnaryOp(CTile& t) { t.setChainIndex(param); }
void RotateNode::executeUnaryOp(CTile& t) { t.rotate(param); }
void AddScalarIntNode::executeUnaryOp(CTile& t) { t.addScalar(param); }
void AddScalarDoubleNode::executeUnaryOp(CTile& t) { t.addScalar(param); }
void AddScalarComplexNode::executeUnaryOp(CTile& t) { t.addScalar(param); }
void MultiplyScalarIntNode::executeUnaryOp(CTile& t) { t.multiplyScalar(param); }
void MultiplyScalarDoubleNode::executeUnaryOp(CTile& t)
{
  t.multiplyScalar(param);
}
void MultiplyScalarComplexNode::executeUnaryOp(CTile& t)
{
  t.multiplyScalar(param);
}

// ---- the parameter of the one-parameter classes ----

namespace {

void writeParam(std::ostream& out, int p) { BinIoUtils::writeInt32(out, p); }
// A long is saved in 4 bytes; checkSavable refuses values the narrowing would change, such as
// 3,000,000,000.
void writeParam(std::ostream& out, long p)
{
  BinIoUtils::writeInt32(out, static_cast<std::int32_t>(p));
}
void writeParam(std::ostream& out, double p) { BinIoUtils::writeDouble(out, p); }
void writeParam(std::ostream& out, const std::complex<double>& p)
{
  BinIoUtils::writeComplex(out, p);
}
// A device is saved as its type and then its id, 8 bytes in all.
void writeParam(std::ostream& out, const Device& p)
{
  BinIoUtils::writeInt32(out, p.first);
  BinIoUtils::writeInt32(out, p.second);
}

void readParam(std::istream& in, int& p) { p = BinIoUtils::readInt32(in); }
// Reads the 4 saved bytes and widens them back to long.
void readParam(std::istream& in, long& p) { p = BinIoUtils::readInt32(in); }
void readParam(std::istream& in, double& p) { p = BinIoUtils::readDouble(in); }
void readParam(std::istream& in, std::complex<double>& p)
{
  p = BinIoUtils::readComplex(in);
}
void readParam(std::istream& in, Device& p)
{
  DeviceType type = static_cast<DeviceType>(BinIoUtils::readInt32(in));
  p = Device(type, BinIoUtils::readInt32(in));
}

// The saved form keeps 4 bytes of a 64-bit scalar; a scalar that does not
// fit is refused rather than saved as another number.
void checkSavable(long p)
{
  if (p < std::numeric_limits<std::int32_t>::min() ||
      p > std::numeric_limits<std::int32_t>::max())
    throw std::invalid_argument(
        "MultiplyScalarIntNode::saveImpl - the scalar " + std::to_string(p) +
        " does not fit the 32 bits of the saved form");
}
// Other parameter types are saved in full and need no check.
template <typename T>
void checkSavable(const T&)
{
}

// The run-time services come from the runner's preparation.
template <typename T>
const T& prepared(const T* service, const Node& node, const char* operation)
{
  // The error names the node's class and the operation that needed the service.
  if (service == nullptr)
    throw std::runtime_error(node.getClassNameImpl() + "::" + operation +
                             " - the node was not prepared for a circuit run.");
  return *service;
}

void printDevice(std::ostream& out, const Device& d)
{
  // Printed after a blank as CPU or GPU followed by the id, such as GPU1.
  out << " " << (d.first == DEVICE_CPU ? "CPU" : "GPU") << d.second;
}

} // namespace

template <typename T>
void GenericUnaryNode<T>::printGateListParameters(std::ostream& out) const
{
  Node::printGateListParameters(out);
  // Only arithmetic parameters are printed; complex ones are not, and device parameters are
  // printed by their classes' own overrides.
  if constexpr (std::is_arithmetic_v<T>)
    out << " " << param;
}

template <typename T>
void GenericUnaryNode<T>::saveImpl(std::ostream& out) const
{
  // The check runs before any byte is written, so a refused save writes nothing of this node.
  checkSavable(param);
  Node::saveImpl(out);
  writeParam(out, param);
}

template <typename T>
void GenericUnaryNode<T>::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  // The parameter follows the base record, in the order saveImpl writes it.
  readParam(in, param);
}

// The member templates are defined in this file, so each parameter type in use is instantiated
// here for other files to link against.
template class GenericUnaryNode<int>;
template class GenericUnaryNode<long>;
template class GenericUnaryNode<double>;
template class GenericUnaryNode<std::complex<double>>;
template class GenericUnaryNode<Device>;

// ---- devices and workers ----

void ToDeviceNode::printGateListParameters(std::ostream& out) const
{
  Node::printGateListParameters(out);
  printDevice(out, param);
}

// The tile is moved in place; Node::execute then makes input 0 the output.
void ToDeviceNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 1);
  inputs[0]->toDevice(param.first, param.second);
}

// executeOp is overridden and does not call this, so it is not reached from there.
void ToDeviceNode::executeUnaryOp(CTile&)
{
  throw std::runtime_error("ToDeviceNode::executeUnaryOp not implemented");
}

void ToWorkerNode::printGateListParameters(std::ostream& out) const
{
  Node::printGateListParameters(out);
  printDevice(out, param);
}

void ToWorkerNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  // Keeps the runner's address, so the runner must outlive the run.
  runner = &r;
}

void ToWorkerNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 1);
  // The node id, narrowed to int, is the message tag, and param gives the target.
  prepared(runner, *this, "executeOp")
      .getWorkerCommunicator()
      .sendTile(*inputs[0], static_cast<int>(getId()), param);
}

void ToWorkerNode::executeUnaryOp(CTile&)
{
  throw std::runtime_error("ToWorkerNode::executeUnaryOp not implemented");
}

void FromWorkerNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
  runner = &r;
}

void FromWorkerNode::execute()
{
  // There are no local inputs to fetch, so the fetching phase ends at once; the tile comes from
  // the worker communicator under tag.
  getTimestamps().finishedFetchingPhase = Timestamps::now();
  std::shared_ptr<Tile> tile;
  prepared(runner, *this, "execute")
      .getWorkerCommunicator()
      .recvTile(prepared(context, *this, "execute"), tile,
                static_cast<int>(tag));
  // The received tile becomes the only output before setReady makes it visible to consumers.
  getOutputsRef().assign(1, tile);
  setReady();
}

void FromWorkerNode::executeOp()
{
  throw std::runtime_error("FromWorkerNode::executeOp not implemented");
}

void FromWorkerNode::saveImpl(std::ostream& out) const
{
  Node::saveImpl(out);
  // The tag follows the base record.
  BinIoUtils::writeUint64(out, tag);
}

void FromWorkerNode::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  tag = BinIoUtils::readUint64(in);
}

// ---- inputs ----

void InputCtxtNode::initOutput(std::shared_ptr<CTile> tile)
{
  // prepareForCircuitRun resets outputs to one null slot, so this must be called after preparation
  // for the tile to survive.
  getOutputsRef().assign(1, std::move(tile));
}

// An input has no work; becoming ready is what releases its consumers.
void InputCtxtNode::execute() { setReady(); }

InputPtxtNode::InputPtxtNode(std::uint64_t id, const LeveledRawValues& values)
    : Node(id), rawValues(values)
{
  // The values are compressed once, at construction.
  rawValues.compress();
}

void InputPtxtNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
}

void InputPtxtNode::execute()
{
  executeOp();
  setReady();
}

void InputPtxtNode::executeOp()
{
  const HeContext& he = prepared(context, *this, "executeOp");
  Encoder encoder(he);
  auto plain = std::make_shared<PTile>(he);
  // value() throws if no execution device was assigned.
  const Device& device = getExecutionDevice().value();
  encoder.setDefaultDevice(device.first, device.second);
  const int ci = rawValues.getChainIndex();
  // Type 0 holds complex values, 1 real values, 2 a packed form expanded by unpack8dup64; any
  // other type throws.
  switch (rawValues.getType()) {
  case 0:
    encoder.encode(*plain, rawValues.getComplexVals(), ci);
    break;
  case 1:
    encoder.encode(*plain, rawValues.getDoubleVals(), ci);
    break;
  case 2:
    encoder.encode(*plain, rawValues.unpack8dup64(), ci);
    break;
  default:
    throw std::runtime_error("Bad raw values type");
  }
  getOutputsRef().assign(1, plain);
}

void InputPtxtNode::saveImpl(std::ostream& out) const
{
  Node::saveImpl(out);
  rawValues.save(out);
}

void InputPtxtNode::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  rawValues.load(in);
}

// ---- tensor tiles ----

std::vector<double> ExtractMTileNode::getRawValues(Circuit& c) const
{
  std::vector<double> values;
  c.getTensorRepository()->extractTileValues(values, tensorId, tileFlatIndex);
  return values;
}

std::vector<std::complex<double>>
ExtractMTileNode::getRawValuesComplex(Circuit& c) const
{
  std::vector<std::complex<double>> values;
  c.getTensorRepository()->extractTileValues(values, tensorId, tileFlatIndex);
  return values;
}

std::uint64_t ExtractMTileNode::getSignature(Circuit& c, int value) const
{
  // Real values take precedence; an empty real vector means the tile is read as complex values.
  std::vector<double> values = getRawValues(c);
  std::uint64_t hash = values.empty()
                           ? LeveledRawValues::getSignature(getRawValuesComplex(c))
                           : LeveledRawValues::getSignature(values);
  // Mixing in value makes the same tile give different signatures for different values.
  LeveledRawValues::updateHash(hash, static_cast<double>(value));
  return hash;
}

void ExtractMTileNode::printGateListParameters(std::ostream& out) const
{
  Node::printGateListParameters(out);
  out << " Tensor ID: " << tensorId << ", Tile flat index: " << tileFlatIndex;
}

void ExtractMTileNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
  tensorRepository = &r.getTensorRepository();
}

void ExtractMTileNode::execute()
{
  executeOp();
  setReady();
}

void ExtractMTileNode::executeOp()
{
  const TensorRepository& repository =
      prepared(tensorRepository, *this, "executeOp");
  const HeContext& he = prepared(context, *this, "executeOp");
  std::vector<double> real;
  repository.extractTileValues(real, tensorId, tileFlatIndex);
  std::vector<std::complex<double>> values;
  // Real values become complex ones with zero imaginary parts.
  if (!real.empty())
    values.assign(real.begin(), real.end());
  else
    repository.extractTileValues(values, tensorId, tileFlatIndex);
  // The MTile holds the values unencoded; an EncodeNode can turn such a tile into a PTile.
  auto tile = std::make_shared<MTile>(he);
  tile->set(values);
  getOutputsRef().assign(1, tile);
}

void ExtractMTileNode::saveImpl(std::ostream& out) const
{
  Node::saveImpl(out);
  BinIoUtils::writeInt32(out, tensorId);
  BinIoUtils::writeInt32(out, tileFlatIndex);
}

void ExtractMTileNode::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  tensorId = BinIoUtils::readInt32(in);
  tileFlatIndex = BinIoUtils::readInt32(in);
}

EncodeNode::EncodeNode(std::uint64_t id, const std::uint64_t& inputId,
                       int chainIndex)
    : NonInputNode(id), encodeChainIndex(chainIndex)
{
  // The single input is recorded as an id; edges are added later.
  addInputId(inputId);
}

void EncodeNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
}

void EncodeNode::execute()
{
  always_assert(getInputs().size() == 1);
  const std::shared_ptr<Node>& producer = getInputs()[0];
  if (producer->getState() != 4)
    throw std::runtime_error("EncodeNode::execute - input node not ready.");
  // The producer's message is shared, not copied.
  getInputTiles().assign(1, producer->getOutput());
  always_assert(getInputs().at(0)->getNumRemainingConsumers() > 0);
  // A message other consumers still need is encoded where it lies.
  if (producer->getNumRemainingConsumers() == 1) {
    const Device& device = getExecutionDevice().value();
    getInputTiles()[0]->toDevice(device.first, device.second);
  }
  executeOp();
  getInputTiles()[0].reset();
  // The producer is counted as served only after encoding, so its output cannot be released while
  // being read.
  producer->reduceConsumer();
  setReady();
}

void EncodeNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 1);
  const MTile& message = dynamic_cast<const MTile&>(*inputs[0]);
  const HeContext& he = prepared(context, *this, "executeOp");
  Encoder encoder(he);
  const Device& device = getExecutionDevice().value();
  encoder.setDefaultDevice(device.first, device.second);
  auto plain = std::make_shared<PTile>(he);
  // Encodes at encodeChainIndex, not at the node's own chain index.
  encoder.encode(*plain, message, encodeChainIndex);
  getOutputsRef().assign(1, plain);
}

void EncodeNode::saveImpl(std::ostream& out) const
{
  Node::saveImpl(out);
  BinIoUtils::writeInt32(out, encodeChainIndex);
}

void EncodeNode::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  encodeChainIndex = BinIoUtils::readInt32(in);
}

// ---- control ----

void BarrierNode::execute()
{
  // A barrier reads no tiles; it only requires every producer to be ready and then serves each of
  // them.
  getInputTiles().clear();
  for (size_t i = 0; i < getInputIds().size(); ++i) {
    const std::shared_ptr<Node>& producer = getInputs().at(i);
    if (producer->getState() != 4)
      throw std::runtime_error("BarrierNode::execute - input node not ready.");
    // One call per input id, which can release that producer's output.
    producer->reduceConsumer();
  }
  // Its single output slot stays null.
  setReady();
}

void SelectorNode::execute()
{
  // Takes output outputIndex of the only producer, shared rather than copied; index 2 on a
  // two-output producer makes at() throw std::out_of_range.
  std::shared_ptr<Tile> selected = bringInputFromOutputsVector(outputIndex);
  getOutputsRef().assign(1, selected);
  setReady();
}

void SelectorNode::saveImpl(std::ostream& out) const
{
  Node::saveImpl(out);
  BinIoUtils::writeInt32(out, outputIndex);
}

void SelectorNode::loadImpl(std::istream& in)
{
  Node::loadImpl(in);
  outputIndex = BinIoUtils::readInt32(in);
}

// ---- bootstrapping ----

void BaseBootstrapNode::setConfig(const BootstrapConfig& cfg)
{
  // The node keeps its own const copy, so later changes to cfg do not reach it.
  config = std::make_shared<const BootstrapConfig>(cfg);
}

void BootstrapNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
}

void BootstrapNode::executeUnaryOp(CTile& tile)
{
  // Without a config the tile bootstraps itself; with one, an evaluator built from the context and
  // the config does it.
  if (config != nullptr)
    BootstrapEvaluator(prepared(context, *this, "executeUnaryOp"), *config)
        .bootstrap(tile);
  else
    tile.bootstrap();
}

void BootstrapRealNode::prepareForCircuitRun(const Runner& r)
{
  Node::prepareForCircuitRun(r);
  context = &r.getHeContext();
}

void BootstrapRealNode::execute()
{
  std::vector<std::shared_ptr<Tile>>& outputs = getOutputsRef();
  // Two outputs, so consumers must read them through getOutputs or bringInputFromOutputsVector.
  outputs.resize(2);
  // Each input is taken as an exclusive copy, bootstrapped in place and kept as the output with
  // the same index.
  outputs[0] = bringExclusiveInputCopy(0);
  outputs[1] = bringExclusiveInputCopy(1);
  executeOp();
  setReady();
}

void BootstrapRealNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& outputs = getOutputsRef();
  CTile& first = dynamic_cast<CTile&>(*outputs.at(0));
  CTile& second = dynamic_cast<CTile&>(*outputs.at(1));
  BootstrapEvaluator evaluator(prepared(context, *this, "executeOp"),
                               config ? *config : BootstrapConfig());
  evaluator.bootstrapReal(first, second);
}

// ---- loaders ----

namespace {

template <typename NodeClass>
void registerLoader(std::vector<std::string>& names)
{
  // A default-constructed instance supplies the name, so each registered class needs a default
  // constructor.
  const std::string name = NodeClass().getClassNameImpl();
  names.push_back(name);
  Saveable::internalRegisterSaveableNoContext(
      name, [](const SaveableHeader& header, std::istream& in) {
        auto node = std::make_shared<NodeClass>();
        // The loader reads the rest of the record after the header into the fresh node.
        node->loadAfterLoadingHeader(in, header);
        return std::shared_ptr<Saveable>(node);
      });
}

std::vector<std::string> registerAllLoaders()
{
  std::vector<std::string> names;
  // Names are collected in registration order, and getNodeClassNames returns them in that order.
  registerLoader<InputCtxtNode>(names);
  registerLoader<InputPtxtNode>(names);
  registerLoader<ExtractMTileNode>(names);
  registerLoader<EncodeNode>(names);
  registerLoader<BarrierNode>(names);
  registerLoader<SubNode>(names);
  registerLoader<SubRawNode>(names);
  registerLoader<AddNode>(names);
  registerLoader<AddRawNode>(names);
  registerLoader<MulNode>(names);
  registerLoader<MulRawNode>(names);
  registerLoader<SubPlainNode>(names);
  registerLoader<SubPlainRawNode>(names);
  registerLoader<AddPlainNode>(names);
  registerLoader<AddPlainRawNode>(names);
  registerLoader<MulPlainNode>(names);
  registerLoader<MulPlainRawNode>(names);
  registerLoader<OutputNode>(names);
  registerLoader<SquareNode>(names);
  registerLoader<SquareRawNode>(names);
  registerLoader<RelinNode>(names);
  registerLoader<RescNode>(names);
  registerLoader<RescRawNode>(names);
  registerLoader<NegNode>(names);
  registerLoader<ConjNode>(names);
  registerLoader<ConjRawNode>(names);
  registerLoader<BootstrapNode>(names);
  registerLoader<ToDeviceNode>(names);
  registerLoader<ToWorkerNode>(names);
  registerLoader<FromWorkerNode>(names);
  registerLoader<SetCINode>(names);
  registerLoader<BootstrapRealNode>(names);
  registerLoader<RotateNode>(names);
  registerLoader<AddScalarIntNode>(names);
  registerLoader<AddScalarDoubleNode>(names);
  registerLoader<AddScalarComplexNode>(names);
  registerLoader<MultiplyScalarIntNode>(names);
  registerLoader<MultiplyScalarDoubleNode>(names);
  registerLoader<MultiplyScalarComplexNode>(names);
  registerLoader<MultiplyImaginaryUnitNode>(names);
  registerLoader<NullifyImaginaryPartNode>(names);
  registerLoader<SelectorNode>(names);
  return names;
}

// Initializing this constant during static initialization registers all loaders once.
const std::vector<std::string> registeredNodeClassNames = registerAllLoaders();

} // namespace

const std::vector<std::string>& getNodeClassNames()
{
  return registeredNodeClassNames;
}

} // namespace circuit
} // namespace vantelis
