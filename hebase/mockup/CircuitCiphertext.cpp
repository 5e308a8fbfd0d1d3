/*
 * Makes the recording backend's ciphertext, which turns each operation into a circuit node. Each
 * operation checks that the operands stand for circuit values, has record build a node with a
 * fresh id from the context's shared counter, hands it to the context, and then has adopt move the
 * ciphertext to it. Binary, plaintext, unary and parameterised operations share this path and
 * differ only in node class, inputs and whether the chain index drops by one. Loading a ciphertext
 * makes it a new input of the circuit, and saving writes its clear values after the base fields.
 */
#include "hebase/mockup/CircuitCiphertext.h"

#include <stdexcept>
#include <string>

#include "circuit/NodeClasses.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/CircuitPlaintext.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

namespace {
// The count passed to BinIoUtils::readComplexVector when the clear values are loaded.
constexpr int MAX_LOADED_VALUES = 100000;
} // namespace

// Keeps a reference to the context, which must outlive the ciphertext. The id starts at NO_ID.
CircuitCiphertext::CircuitCiphertext(const CircuitContext& he)
    : TrackingCiphertext(he), circuitContext(he)
{
}

CircuitCiphertext::~CircuitCiphertext() = default;

// The returned reference is this ciphertext's own id field.
std::uint64_t& CircuitCiphertext::setNewId()
{
  id = circuitContext.takeNextId();
  return id;
}

void CircuitCiphertext::validateHasId(const char* operation) const
{
  if (id == NO_ID)
    throw std::runtime_error(std::string("CircuitCiphertext::") + operation +
                             " - the ciphertext stands for no circuit value; "
                             "encrypt or load it first.");
}

// The node's id is taken from the counter before anything is checked, so an operation the circuit
// refuses still uses up an id. For example, multiply at chain index 5 records a node at 4, while
// add at 5 records a node at 5. The input order follows inputIds, with this ciphertext first.
template <typename NodeClass, typename Make>
std::shared_ptr<NodeClass>
CircuitCiphertext::record(std::vector<std::uint64_t> inputIds, bool reduce,
                          int chainIndexBefore, const Device& device,
                          Make make) const
{
  std::shared_ptr<NodeClass> node = make(circuitContext.takeNextId());
  for (std::uint64_t in : inputIds)
    node->addInputId(in);
  node->setChainIndex(reduce ? chainIndexBefore - 1 : chainIndexBefore);
  node->setDevice(device);
  return node;
}

// Copies the node's id, chain index and device, so the ciphertext now stands for the node's
// result.
void CircuitCiphertext::adopt(const circuit::Node& node)
{
  id = node.getId();
  chainIndex = node.getChainIndex();
  currentDevice = node.getDevice();
}

template <typename NodeClass>
void CircuitCiphertext::binaryOp(const AbstractCiphertext& other, bool reduce)
{
  // A ciphertext of another backend fails this reference cast with std::bad_cast before any id is
  // taken.
  const auto& o = dynamic_cast<const CircuitCiphertext&>(other);
  validateHasId("binary operation");
  o.validateHasId("binary operation");
  // The node's chain index comes from compatibleChainIndex(other), not from this ciphertext alone.
  // The ids are listed this-then-other, which fixes the operand order of sub.
  auto node = record<NodeClass>(
      {id, o.id}, reduce, compatibleChainIndex(other), currentDevice,
      [](std::uint64_t i) { return std::make_shared<NodeClass>(i); });
  // Logging comes before adopt, so if the context throws, this ciphertext keeps its old id.
  circuitContext.logOperator(node);
  adopt(*node);
}

template <typename NodeClass>
void CircuitCiphertext::binaryPlainOp(const AbstractPlaintext& plain,
                                      bool reduce)
{
  validateHasId("plaintext operation");
  // Only the plaintext is made to match: a copy raised to this ciphertext's
  // chain index, or this one taken as it is.
  std::shared_ptr<AbstractPlaintext> compatible =
      validateAndMakeCompatible(plain);
  // A null compatible result means the plaintext is used as given.
  const auto& p =
      dynamic_cast<const CircuitPlaintext&>(compatible ? *compatible : plain);
  auto node = record<NodeClass>(
      {id, p.getId()}, reduce, chainIndex, currentDevice,
      [](std::uint64_t i) { return std::make_shared<NodeClass>(i); });
  // The context records the plaintext operand's input node as well as this node.
  circuitContext.logPlaintextOperator(node, p);
  adopt(*node);
}

template <typename NodeClass>
void CircuitCiphertext::unaryOp(bool reduce)
{
  validateHasId("unary operation");
  // The chain index and device are the current ones, and the single input is this ciphertext's id.
  auto node = record<NodeClass>(
      {id}, reduce, chainIndex, currentDevice,
      [](std::uint64_t i) { return std::make_shared<NodeClass>(i); });
  circuitContext.logOperator(node);
  adopt(*node);
}

// The caller supplies the chain index and device, so toDevice and setChainIndex can place the node
// on a target. The parameter is captured by reference, which is fine because make runs inside
// record before this call returns.
template <typename NodeClass, typename T>
void CircuitCiphertext::unaryOpWithParam(const T& param, bool reduce,
                                         int chainIndexBefore,
                                         const Device& device)
{
  validateHasId("unary operation");
  auto node = record<NodeClass>(
      {id}, reduce, chainIndexBefore, device, [&param](std::uint64_t i) {
        return std::make_shared<NodeClass>(i, param);
      });
  circuitContext.logOperator(node);
  adopt(*node);
}

std::shared_ptr<AbstractCiphertext> CircuitCiphertext::doClone() const
{
  ScopedTimerSection timer("CircuitCiphertext::doClone");
  // The defaulted copy keeps the id, so the clone and the source stand for the same circuit value.
  // Later operations on each of them record separate nodes.
  return std::make_shared<CircuitCiphertext>(*this);
}

std::streamoff CircuitCiphertext::save(std::ostream& out) const
{
  ScopedTimerSection timer("CircuitCiphertext::save");
  // The byte count is the stream position difference, which covers the base fields and the values.
  std::streamoff start = out.tellp();
  TrackingCiphertext::save(out);
  BinIoUtils::writeComplexVector(out, rawVals);
  return out.tellp() - start;
}

std::streamoff CircuitCiphertext::load(std::istream& in)
{
  ScopedTimerSection timer("CircuitCiphertext::load");
  std::streamoff start = in.tellg();
  // The base fields are read before the values, in the order save wrote them.
  TrackingCiphertext::load(in);
  std::vector<std::complex<double>> loaded =
      BinIoUtils::readComplexVector(in, MAX_LOADED_VALUES);
  // Refused here, before the circuit records an input that no tile keeps.
  if (loaded.empty())
    throw std::runtime_error("CircuitCiphertext::load: the stream holds a "
                             "ciphertext that was never encrypted");
  // Decryption and every slot-wise operation read one value per slot.
  if (loaded.size() != static_cast<size_t>(slotCount()))
    throw std::runtime_error(
        "CircuitCiphertext::load: the stream holds " +
        std::to_string(loaded.size()) + " values while the context has " +
        std::to_string(slotCount()) + " slots");
  rawVals = std::move(loaded);
  // The byte count is taken before setNewId and the logging, which read nothing.
  std::streamoff read = in.tellg() - start;
  // A loaded ciphertext gets a fresh id and becomes a new input node, even if the saved one stood
  // for an operation's result.
  setNewId();
  circuitContext.logInputNode(*this);
  return read;
}

// Adjacent literals join, so VANTELIS_TIMED("add") opens the section "CircuitCiphertext::add",
// closed when the method returns.
#define VANTELIS_TIMED(name) ScopedTimerSection timer("CircuitCiphertext::" name)

void CircuitCiphertext::add(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("add");
  binaryOp<circuit::AddNode>(o, false);
}
void CircuitCiphertext::addRaw(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("addRaw");
  binaryOp<circuit::AddRawNode>(o, false);
}
void CircuitCiphertext::sub(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("sub");
  binaryOp<circuit::SubNode>(o, false);
}
void CircuitCiphertext::subRaw(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("subRaw");
  binaryOp<circuit::SubRawNode>(o, false);
}
// Multiply drops the chain index by one, while multiplyRaw below keeps it.
void CircuitCiphertext::multiply(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("multiply");
  binaryOp<circuit::MulNode>(o, true);
}
void CircuitCiphertext::multiplyRaw(const AbstractCiphertext& o)
{
  VANTELIS_TIMED("multiplyRaw");
  binaryOp<circuit::MulRawNode>(o, false);
}
void CircuitCiphertext::addPlain(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("addPlain");
  binaryPlainOp<circuit::AddPlainNode>(p, false);
}
void CircuitCiphertext::addPlainRaw(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("addPlainRaw");
  binaryPlainOp<circuit::AddPlainRawNode>(p, false);
}
void CircuitCiphertext::subPlain(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("subPlain");
  binaryPlainOp<circuit::SubPlainNode>(p, false);
}
void CircuitCiphertext::subPlainRaw(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("subPlainRaw");
  binaryPlainOp<circuit::SubPlainRawNode>(p, false);
}
// Like multiply, the plaintext multiply reduces the chain index and its raw form does not.
void CircuitCiphertext::multiplyPlain(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("multiplyPlain");
  binaryPlainOp<circuit::MulPlainNode>(p, true);
}
void CircuitCiphertext::multiplyPlainRaw(const AbstractPlaintext& p)
{
  VANTELIS_TIMED("multiplyPlainRaw");
  binaryPlainOp<circuit::MulPlainRawNode>(p, false);
}
// Square reduces like multiply, and squareRaw keeps the chain index.
void CircuitCiphertext::square()
{
  VANTELIS_TIMED("square");
  unaryOp<circuit::SquareNode>(true);
}
void CircuitCiphertext::squareRaw()
{
  VANTELIS_TIMED("squareRaw");
  unaryOp<circuit::SquareRawNode>(false);
}
void CircuitCiphertext::addScalar(int v)
{
  VANTELIS_TIMED("addScalar");
  unaryOpWithParam<circuit::AddScalarIntNode>(v, false, chainIndex,
                                              currentDevice);
}
void CircuitCiphertext::addScalar(double v)
{
  VANTELIS_TIMED("addScalar");
  unaryOpWithParam<circuit::AddScalarDoubleNode>(v, false, chainIndex,
                                                 currentDevice);
}
// The integer multiply keeps the chain index, while the double one below reduces it.
void CircuitCiphertext::multiplyScalar(long v)
{
  VANTELIS_TIMED("multiplyScalar");
  unaryOpWithParam<circuit::MultiplyScalarIntNode>(v, false, chainIndex,
                                                   currentDevice);
}
void CircuitCiphertext::multiplyScalar(double v)
{
  VANTELIS_TIMED("multiplyScalar");
  unaryOpWithParam<circuit::MultiplyScalarDoubleNode>(v, true, chainIndex,
                                                      currentDevice);
}
void CircuitCiphertext::multiplyImaginaryUnit()
{
  VANTELIS_TIMED("multiplyImaginaryUnit");
  unaryOp<circuit::MultiplyImaginaryUnitNode>(false);
}
// Removing the imaginary part counts as a reducing operation.
void CircuitCiphertext::nullifyImaginaryPart()
{
  VANTELIS_TIMED("nullifyImaginaryPart");
  unaryOp<circuit::NullifyImaginaryPartNode>(true);
}
void CircuitCiphertext::relinearize()
{
  VANTELIS_TIMED("relinearize");
  unaryOp<circuit::RelinNode>(false);
}
// Both rescale and rescaleRaw lower the chain index by one.
void CircuitCiphertext::rescale()
{
  VANTELIS_TIMED("rescale");
  unaryOp<circuit::RescNode>(true);
}
void CircuitCiphertext::rescaleRaw()
{
  VANTELIS_TIMED("rescaleRaw");
  unaryOp<circuit::RescRawNode>(true);
}
// No scale is tracked: setScale has no effect and getScale always reports 1.0.
void CircuitCiphertext::setScale(double) {}
double CircuitCiphertext::getScale() const { return 1.0; }
void CircuitCiphertext::conjugate()
{
  VANTELIS_TIMED("conjugate");
  unaryOp<circuit::ConjNode>(false);
}
void CircuitCiphertext::conjugateRaw()
{
  VANTELIS_TIMED("conjugate");
  unaryOp<circuit::ConjRawNode>(false);
}
void CircuitCiphertext::negate()
{
  VANTELIS_TIMED("negate");
  unaryOp<circuit::NegNode>(false);
}
// The rotation amount k is stored in the node as it is given.
void CircuitCiphertext::rotate(int k)
{
  VANTELIS_TIMED("rotate");
  unaryOpWithParam<circuit::RotateNode>(k, false, chainIndex, currentDevice);
}

void CircuitCiphertext::toDevice(DeviceType type, int deviceId)
{
  VANTELIS_TIMED("toDevice");
  // An empty ciphertext has no value to move: it is only placed.
  if (id == NO_ID) {
    TrackingCiphertext::toDevice(type, deviceId);
    return;
  }
  const Device device(type, deviceId);
  // The target device is passed as the node's device, so adopt leaves the ciphertext on it.
  unaryOpWithParam<circuit::ToDeviceNode>(device, false, chainIndex, device);
}

void CircuitCiphertext::setChainIndex(int ci)
{
  VANTELIS_TIMED("setChainIndex");
  validateHasId("setChainIndex");
  // Checked as TrackingCiphertext::setChainIndex checks it, before the node.
  int target = chainIndex;
  // Without explicit chain-index support the node keeps the current chain index, and ci is only
  // stored as the node's parameter.
  if (circuitContext.getTraits().supportsExplicitChainIndices()) {
    circuitContext.validateChainIndex(ci, chainIndex);
    target = ci;
  }
  unaryOpWithParam<circuit::SetCINode>(ci, false, target, currentDevice);
  // The base is updated only after the node is logged, so a refused node leaves the chain index
  // unchanged.
  TrackingCiphertext::setChainIndex(ci);
}

// Emptiness depends only on the clear values, not the id. A loaded ciphertext is never empty,
// because load refuses an empty vector.
bool CircuitCiphertext::isEmpty() const { return rawVals.empty(); }

#undef VANTELIS_TIMED

} // namespace vantelis
