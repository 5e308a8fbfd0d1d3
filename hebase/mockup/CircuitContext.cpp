/*
 * Implements the recording backend's context, which owns the circuit that its ciphertexts,
 * plaintexts and evaluators fill with nodes. Its constructor declares the circuit traits, and its
 * configuration accepts only security level 0. Its factories hand out circuit objects bound to it.
 * The logging methods add operation, plaintext-input, input and selector nodes to the shared
 * circuit, the label methods name ciphertexts in it, and flush links the recorded nodes into
 * groups and edges. Secret-key calls and scale queries do nothing real here.
 */
#include "hebase/mockup/CircuitContext.h"

#include <stdexcept>

#include "circuit/NodeClasses.h"
#include "circuit/TensorRepository.h"
#include "hebase/CTile.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitEncoder.h"
#include "hebase/mockup/CircuitPlaintext.h"
#include "hebase/utils/Assert.h"
#include "math/CTileTensor.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/TensorIterator.h"
#include "math/bootstrap/mockup/CircuitBootstrapEvaluator.h"

namespace vantelis {

CircuitContext::CircuitContext()
{
  // These traits are set at construction, so every instance, clones included, reports them before
  // init.
  traits.setBool("isCircuit", true);
  traits.setBool("supportsComplexNumbers", true);
  traits.setBool("supportsExplicitChainIndices", true);
  traits.setBool("supportsCKKSBootstrapping", true);
  traits.setBool("supportsBootstrapRealOptimization", true);
  traits.setBool("supportsModulusChainReporting", true);
}

CircuitContext::~CircuitContext() = default;

void CircuitContext::saveImpl(std::ostream& out,
                              const PublicFunctions& publicFunctions) const
{
  TrackingContext::saveImpl(out, publicFunctions);
}

void CircuitContext::loadImpl(std::istream& in)
{
  // The base load runs first, and only then does initBootstrapEvaluator run on the loaded state.
  TrackingContext::loadImpl(in);
  initBootstrapEvaluator();
}

void CircuitContext::validateRequirement(const HeConfigRequirement& req) const
{
  // The feasibility check comes first, so a nonzero security level fails with this message before
  // any size is checked.
  if (!isConfigRequirementFeasible(req))
    throw std::runtime_error("Given configuration requirement is not feasible");
  validateSizes(req, false);
  // A bootstrappable requirement that carries a bootstrap config must give its target chain index,
  // and -1 counts as missing.
  if (req.bootstrappable && req.bootstrapConfig.has_value() &&
      req.bootstrapConfig->target_chain_index == -1)
    throw std::runtime_error("targetChainIndex must be specified");
  TrackingContext::validateRequirement(req);
}

void CircuitContext::init(const HeConfigRequirement& req)
{
  // HeContext::init refuses before anything changes, as every backend leaves
  // a failed init uninitialised.
  HeContext::init(req);
  initBootstrapOrUndoInit();
  // The circuit keeps the configuration as given, without the chain indexes
  // the context resolved into its own copy.
  circuit.getHeConfigRequirement() = req;
}

bool CircuitContext::isConfigRequirementFeasible(
    const HeConfigRequirement& req) const
{
  // Only security level 0 is accepted: a requirement asking for 128 is infeasible.
  return req.securityLevel == 0;
}

std::shared_ptr<AbstractCiphertext> CircuitContext::createAbstractCipher() const
{
  // Each call makes a new object bound to this context by reference.
  return std::make_shared<CircuitCiphertext>(*this);
}

std::shared_ptr<AbstractPlaintext> CircuitContext::createAbstractPlain() const
{
  return std::make_shared<CircuitPlaintext>(*this);
}

std::shared_ptr<AbstractEncoder> CircuitContext::getEncoder() const
{
  return std::make_shared<CircuitEncoder>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
CircuitContext::createAbstractBootstrapEvaluator(
    const BootstrapConfig& config) const
{
  return std::make_shared<CircuitBootstrapEvaluator>(*this, config);
}

// Always true, and the secret-key methods below neither write nor read any bytes.
bool CircuitContext::hasSecretKey() const { return true; }

std::shared_ptr<std::vector<uint64_t>> CircuitContext::getModulusChain() const
{
  // The caller gets a copy, so changing it leaves the stored chain untouched.
  return std::make_shared<std::vector<uint64_t>>(modulusChain);
}

void CircuitContext::setModulusChain(
    const std::shared_ptr<std::vector<uint64_t>>& chain)
{
  // The chain must not be null, because it is dereferenced and copied.
  modulusChain = *chain;
}

void CircuitContext::saveSecretKey(std::ostream&, bool) {}

std::function<void()> CircuitContext::readSecretKey(std::istream&, bool)
{
  return [] {};
}

std::string CircuitContext::getLibraryName() const
{
  return CIRCUIT_LIBRARY_NAME;
}

std::string CircuitContext::getSchemeName() const
{
  return CIRCUIT_SCHEME_NAME;
}

std::string CircuitContext::getSignature() const
{
  // The degree is twice the slot count, so 4096 slots give the scheme name followed by "_DEG8192".
  return getSchemeName() + "_DEG" +
         std::to_string(static_cast<std::int32_t>(2 * slotCount()));
}

std::shared_ptr<HeContext> CircuitContext::clone() const
{
  // The new context is default-constructed, so the configuration, circuit and modulus chain of
  // this one are not carried over.
  return std::make_shared<CircuitContext>();
}

// The chain index is ignored, and every level reports the default scale.
double CircuitContext::getAccurateScale(int) const { return getDefaultScale(); }

int CircuitContext::getMinChainIndexForBootstrapping() const
{
  validateInit();
  if (!getBootstrappable())
    always_assert_fail("getBootstrappable()", __FILE__, __LINE__,
                       "getMinChainIndexForBootstrapping");
  const int v = getBootstrapConfig().min_chain_index_for_bootstrapping;
  // An unset minimum of -1 is reported as 0.
  return v == -1 ? 0 : v;
}

int CircuitContext::getChainIndexAfterBootstrapping() const
{
  validateInit();
  if (!getBootstrappable())
    always_assert_fail("getBootstrappable()", __FILE__, __LINE__,
                       "getChainIndexAfterBootstrapping");
  // validateRequirement refuses a config whose target is -1, so this value is one that was given.
  return getBootstrapConfig().target_chain_index;
}

bool CircuitContext::publicFunctionsSupported(const PublicFunctions&) const
{
  return true;
}

void CircuitContext::imitate(const HeContext& other)
{
  // The other context's traits are copied first, and these overrides then make this context a
  // circuit that reports no scale.
  imitateTraits(other.getTraits());
  traits.setBool("isCircuit", true);
  traits.setBool("isMockup", false);
  traits.setBool("isDebugEmpty", false);
  traits.setBool("supportsScaleReporting", false);
  HeConfigRequirement req = other.getHeConfigRequirement();
  // Security level 0 is forced so that the init below passes the feasibility check.
  req.securityLevel = 0;
  init(req);
  const Device d = other.getDefaultDevice();
  // The device is set after init, with the other context's default device pair.
  setDefaultDevice(d.first, d.second, false);
}

void CircuitContext::imitate(CTileTensor& dst, const CTileTensor& src)
{
  // Only src's shape is used: dst becomes an encryption of ones in that shape, whatever values src
  // holds.
  const TTShape shape = src.getShape();
  TTEncoder encoder(dst.getHeContext(), NONE);
  DoubleTensor ones;
  ones.init(shape.getOriginalSizes(false), 1.0);
  encoder.encodeEncrypt(dst, shape, ones, -1);
}

// ---- logging ----

void CircuitContext::logOperator(std::shared_ptr<circuit::Node> node) const
{
  // Plaintext-operand nodes must go through logPlaintextOperator, which also records their
  // operand.
  if (node->getNodeInputType() == circuit::NODE_INPUT_BINARY_PTXT)
    throw std::runtime_error("logOperator: Adding a plaintext node.");
  circuit.addNode(node);
}

void CircuitContext::logPlaintextOperator(
    std::shared_ptr<circuit::BinaryPtxtNode> node,
    const CircuitPlaintext& plain) const
{
  // A plaintext encoded with an MTile gets no input node, and only the operation is added.
  if (plain.isEncodedWithMTile()) {
    circuit.addNode(node);
    return;
  }
  // The input node carries the plaintext's id and raw values, tagged with its chain index.
  auto input = std::make_shared<circuit::InputPtxtNode>(
      plain.getId(),
      circuit::LeveledRawValues(plain.getRawVals(), plain.getChainIndex()));
  input->setChainIndex(plain.getChainIndex());
  input->setDevice(plain.getCurrentDevice());
  // Once the circuit is ready nodes are linked as they come, so the operand
  // goes first; while recording the order makes no difference.
  circuit.addNode(input);
  circuit.addNode(node);
}

void CircuitContext::logInputNode(const CircuitCiphertext& c) const
{
  circuit.addInputNode(c);
}

void CircuitContext::logMultiOutputsOperator(
    std::shared_ptr<circuit::Node> node,
    const std::vector<std::uint64_t>& outputIds)
{
  circuit.addNode(node);
  // One selector is added per output. For example, output ids {7, 8} give selector 7 taking
  // position 0 and selector 8 taking position 1, both fed by the node and sharing its chain index
  // and device.
  for (size_t k = 0; k < outputIds.size(); ++k) {
    auto selector = std::make_shared<circuit::SelectorNode>(
        outputIds[k], static_cast<int>(k));
    selector->addInputId(node->getId());
    selector->setChainIndex(node->getChainIndex());
    selector->setDevice(node->getDevice());
    circuit.addNode(selector);
  }
}

void CircuitContext::addToTensorRepository(int id, const DoubleTensor& tensor,
                                           const TTShape& shape) const
{
  // The tensor and its shape are stored in the circuit's repository under the given id.
  circuit.getTensorRepository()->add(id, tensor, shape);
}

void CircuitContext::addToTensorRepository(int id, const ComplexTensor& tensor,
                                           const TTShape& shape) const
{
  circuit.getTensorRepository()->add(id, tensor, shape);
}

// ---- labels and flush ----

void CircuitContext::labelCtxt(const CTile& tile, const std::string& label)
{
  // A tile of another backend fails this cast with std::bad_cast.
  const auto& c = dynamic_cast<const CircuitCiphertext&>(tile.getImpl());
  const auto& owner = dynamic_cast<const CircuitContext&>(c.getCircuitContext());
  // Ownership is compared by address, so an equal but separate context is refused.
  if (&owner != this)
    throw std::runtime_error("Can't label a CTile of a different context");
  circuit.setLabelCtxt(label, c.getId());
}

void CircuitContext::labelCtxt(const CTileTensor& tensor,
                               const std::string& label)
{
  TensorIterator it = tensor.getExternalIterator();
  // The tensor's shape is recorded under the label before its tiles are labelled.
  circuit.setTensorMetadata(label, tensor.getShape());
  // The do-while labels the iterator's starting position before next() is called, so at least one
  // tile is always labelled, each under a label built from the tensor label and its flat position.
  do {
    const int p = it.getPos();
    labelCtxt(tensor.getTileByFlatIndex(p),
              circuit::Circuit::getTileTensorTileLabel(label, p));
  } while (it.next());
}

void CircuitContext::flush()
{
  // The node maps and group tables are built before the ready check, and edges are built only on a
  // circuit that is not yet ready.
  circuit.uniteNodeMaps();
  circuit.populateNodesToGroups();
  circuit.populateGroupsToNodes();
  if (circuit.isCircuitReady())
    always_assert_fail("!circuit.isCircuitReady()", __FILE__, __LINE__,
                       "flush");
  circuit.buildEdges();
}

} // namespace vantelis
