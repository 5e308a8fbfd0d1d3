// Inputs, labels and values by label of a circuit.

#include <stdexcept>
#include <string>

#include "circuit/Circuit.h"
#include "circuit/CtxtCache.h"
#include "circuit/Node.h"
#include "circuit/NodeClasses.h"
#include "hebase/CTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "math/CTileTensor.h"
#include "math/TensorIterator.h"

namespace vantelis {
namespace circuit {

namespace {

// A node counts as an output when its gate-list name is "OUTPUT", whatever its class.
bool isOutputNode(const Node& node)
{
  return std::string(node.getGateListName()) == "OUTPUT";
}

} // namespace

// Wraps a ciphertext as an input node that carries its id, chain index and device. It also records
// the ciphertext's raw values as unlabeled, where they stay until setLabelCtxt labels the node.
// addNode runs before circuitMutex is taken; only the raw-value insert happens under the lock.
std::shared_ptr<Node> Circuit::addInputNode(const CircuitCiphertext& c)
{
  auto node = std::make_shared<InputCtxtNode>(c.getId());
  node->setChainIndex(c.getChainIndex());
  node->setDevice(c.getCurrentDevice());
  addNode(node);
  std::lock_guard<std::mutex> lock(circuitMutex);
  setUnlabeledInput(c.getId(), c.getRawVals(), c.getChainIndex());
  return node;
}

// addInputNode calls this while holding circuitMutex. A repeated id throws, so one ciphertext's
// values are never stored twice.
void Circuit::setUnlabeledInput(const std::uint64_t& id,
                                const std::vector<std::complex<double>>& values,
                                int chainIndex)
{
  if (unlabeledInputs.count(id) != 0)
    throw std::runtime_error("Inserting unlabeled ciphertext twice. Id = " +
                             std::to_string(id));
  unlabeledInputs.emplace(id, LeveledRawValues(values, chainIndex));
}

// Erasing an absent id does nothing.
void Circuit::unsetUnlabeledInput(const std::uint64_t& id)
{
  unlabeledInputs.erase(id);
}

// True while the node's id still has pending raw values, that is, for an input that has not been
// labelled.
bool Circuit::isUnlabeledParameters(const std::shared_ptr<Node>& node) const
{
  return unlabeledInputs.count(node->getId()) != 0;
}

// Passes every pending raw-value set to the cache by id. CtxtCache::setById keeps the first values
// per id, so an id that is already cached keeps its old values. With clear set, the circuit drops
// its copies afterwards, so a second call saves nothing.
void Circuit::saveUnlabeledInputs(CtxtCache* cache, bool clear)
{
  ScopedTimerSection timer("Circuit::saveUnlabeledInputs");
  if (cache == nullptr)
    throw std::invalid_argument(
        "Circuit::saveUnlabeledInputs - given cache is nullptr.");
  for (const auto& [id, values] : unlabeledInputs)
    cache->setById(id, values.getComplexVals(), values.getChainIndex());
  if (clear)
    unlabeledInputs.clear();
}

// at() throws if an unlabeled id has no node in nodeById.
void Circuit::reuseParams(bool reuse)
{
  for (const auto& entry : unlabeledInputs)
    nodeById.at(entry.first)->setReuse(reuse);
}

// Only plaintext input nodes carry raw values. Any other node type, or an unknown id, gives the
// same error.
const LeveledRawValues& Circuit::getRawValues(const std::uint64_t& id) const
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  auto it = nodeById.find(id);
  if (it != nodeById.end())
    if (auto input = std::dynamic_pointer_cast<InputPtxtNode>(it->second))
      return input->getRawValues();
  throw std::runtime_error("Cannot find plaintext with id " +
                           std::to_string(id));
}

void Circuit::setLabelCtxt(const std::string& label, std::uint64_t id)
{
  std::shared_ptr<Node> node = getNodeById(id);
  // A node with no inputs is labelled directly. Any other node is a computed value and is labelled
  // through a new output node.
  const bool isInput = node->getInputIds().empty();

  // A label names one value. Refuse a clash before the input loses its raw
  // values or an output node is added.
  std::optional<std::uint64_t> mappedId;
  {
    std::lock_guard<std::mutex> lock(circuitMutex);
    auto it = labelToNodeId.find(label);
    if (it != labelToNodeId.end())
      mappedId = it->second;
  }
  // The same label with the same id returns at once, so repeating a call is harmless.
  if (mappedId.has_value()) {
    if (*mappedId == id)
      return;
    if (!isInput) {
      // The value may already be labelled through its output node.
      std::shared_ptr<Node> mapped = getNodeById(*mappedId);
      if (isOutputNode(*mapped) && mapped->getInputIds().size() == 1 &&
          mapped->getInputIds()[0] == id)
        return;
    }
    throw std::runtime_error("Label " + label +
                             " is already set to node with id " +
                             std::to_string(*mappedId));
  }

  // An input keeps its own id. A computed value maps the label to a fresh output node instead:
  // labelling node 7 may map the label to new id 12, whose only input is 7.
  std::uint64_t labelled = id;
  if (isInput) {
    std::lock_guard<std::mutex> lock(circuitMutex);
    // Once the input leaves the unlabeled set, saveUnlabeledInputs and reuseParams no longer touch
    // it and removeNode no longer refuses it.
    unsetUnlabeledInput(id);
  } else {
    labelled = takeNextNodeId();
    auto output = std::make_shared<OutputNode>(labelled);
    output->addInputId(id);
    output->setChainIndex(node->getChainIndex());
    output->setDevice(node->getDevice());
    addNode(output);
  }
  std::lock_guard<std::mutex> lock(circuitMutex);
  labelToNodeId.emplace(label, labelled);
}

std::uint64_t Circuit::getNodeIdByLabel(const std::string& label) const
{
  auto it = labelToNodeId.find(label);
  if (it == labelToNodeId.end())
    throw std::invalid_argument("Unknown label " + label);
  return it->second;
}

// Tile labels are 1-based: flat index 0 of "x" gives "x-tensor-1".
std::string Circuit::getTileTensorTileLabel(const std::string& label,
                                            int flatIndex)
{
  return label + "-tensor-" + std::to_string(flatIndex + 1);
}

void Circuit::setTensorMetadata(const std::string& label, const TTShape& shape)
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  // emplace keeps the first shape registered for a label and ignores later ones.
  tensorMetadata.emplace(label, shape);
}

const TTShape& Circuit::getTensorMetadataShape(const std::string& label) const
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  auto it = tensorMetadata.find(label);
  if (it == tensorMetadata.end())
    throw std::runtime_error("No tensor-shape registered wit label " + label);
  return it->second;
}

// The label must map to an InputCtxtNode, because the reference dynamic_cast throws std::bad_cast
// otherwise. The tile is shared, not copied.
void Circuit::setByLabelShare(const std::string& label,
                              std::shared_ptr<CTile> tile)
{
  std::shared_ptr<Node> node = getNodeById(getNodeIdByLabel(label));
  dynamic_cast<InputCtxtNode&>(*node).initOutput(std::move(tile));
}

// The copy is moved to the node's execution device. When a device is given and differs from it,
// nothing is set, so each device can be fed only its own inputs. value() throws if the node has no
// execution device.
void Circuit::setByLabelCopy(const std::string& label, const CTile& tile,
                             const std::optional<Device>& device)
{
  auto copy = std::make_shared<CTile>(tile);
  std::shared_ptr<Node> node = getNodeById(getNodeIdByLabel(label));
  const Device execution = node->getExecutionDevice().value();
  if (device.has_value() && *device != execution)
    return;
  copy->toDevice(execution.first, execution.second);
  setByLabelShare(label, copy);
}

void Circuit::setByLabelCopy(const std::string& label, const CTileTensor& tensor,
                             const std::optional<Device>& device)
{
  TensorIterator it = tensor.getExternalIterator();
  do {
    const int i = it.getPos();
    setByLabelCopy(getTileTensorTileLabel(label, i), tensor.getTileByFlatIndex(i),
                   device);
  } while (it.next());
}

// Only output nodes can be read. The result is null if the output is not a CTile.
std::shared_ptr<CTile> Circuit::getCTileByLabel(const std::string& label) const
{
  std::shared_ptr<Node> node = getNodeById(getNodeIdByLabel(label));
  if (!isOutputNode(*node))
    throw std::runtime_error("Can get OUTPUT node only");
  return std::dynamic_pointer_cast<CTile>(node->getOutput());
}

void Circuit::getCTileTensorByLabel(const std::string& label,
                                    CTileTensor& tensor) const
{
  // A fresh tensor of the registered shape is filled tile by tile and is assigned to the caller
  // only after every tile was found, so on any error the caller's tensor is unchanged.
  const TTShape shape = getTensorMetadataShape(label);
  CTileTensor result(tensor.getHeContext(), shape);
  TensorIterator it = result.getExternalIterator();
  do {
    const int i = it.getPos();
    const std::string tileLabel = getTileTensorTileLabel(label, i);
    std::shared_ptr<Node> node = getNodeById(getNodeIdByLabel(tileLabel));
    if (!isOutputNode(*node))
      throw std::runtime_error("Can get OUTPUT node only");
    std::shared_ptr<CTile> tile;
    // A node with other than one output is treated as holding no tile.
    if (node->getOutputCount() == 1)
      tile = std::dynamic_pointer_cast<CTile>(node->getOutput());
    if (!tile)
      throw std::runtime_error(
          "Circuit::getCTileTensorByLabel - the output labelled " + tileLabel +
          " holds no tile; run the circuit first.");
    result.getTileByFlatIndexImpl(i) = *tile;
  } while (it.next());
  // The tiles were written directly by flat index, so the tensor is marked packed before it
  // replaces the caller's.
  result.internalSetPacked();
  tensor = std::move(result);
}

} // namespace circuit
} // namespace vantelis
