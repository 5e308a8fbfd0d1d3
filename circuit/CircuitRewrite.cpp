// Taking nodes out of a ready circuit.

#include <stdexcept>
#include <string>

#include "circuit/Circuit.h"
#include "circuit/Node.h"
#include "circuit/NodeClasses.h"

namespace vantelis {
namespace circuit {

// Every precondition throws before any edge changes. The circuit must be ready, and the node must
// not be an unlabeled parameter or an output node. No other node may consume it.
void Circuit::removeNode(std::shared_ptr<Node> node)
{
  if (!isCircuitReady())
    throw std::runtime_error("Can't remove a node before edges are built");
  if (isUnlabeledParameters(node))
    throw std::runtime_error("Removing an unlabeled parameter leaks information");
  if (std::string(node->getGateListName()) == "OUTPUT")
    throw std::runtime_error("Cannot remove an output node");
  if (!node->getConsumers().empty())
    throw std::runtime_error("Can't remove a node with consumers");

  const std::vector<std::shared_ptr<Node>> producers = node->getInputs();
  for (const std::shared_ptr<Node>& producer : producers)
    producer->removeConsumer(node->getId());
  // operator[] creates an empty group set if the group is not yet present.
  for (const std::string& g : node->getGroups())
    groupToNodeIds[g].erase(node->getId());
  node->clearEdges();
  std::lock_guard<std::mutex> lock(circuitMutex);
  nodeById.erase(node->getId());
}

// Each consumer's edge from the node is redirected to the node's single input. This leaves the
// node with no consumers, so removeNode accepts it.
void Circuit::deleteUnaryNodeAndReconnectInputToOutputs(
    std::shared_ptr<Node>& node)
{
  const std::vector<std::shared_ptr<Node>> inputs = node->getInputs();
  if (inputs.size() != 1)
    throw std::runtime_error("Expecting unary node");
  // The consumer list is taken as a copy before replaceInputs edits edges.
  const std::vector<std::shared_ptr<Node>> consumers = node->getConsumers();
  for (const std::shared_ptr<Node>& c : consumers)
    Node::replaceInputs(c, node, inputs[0]);
  removeNode(node);
}

// Bypasses a two-output BOOTSTRAPREAL node. Consumers of the selector for output 0 are wired to
// the node's first input, and consumers of the other selector to its second input.
void Circuit::deleteBootstrapRealNodeAndReconnectInputsToOutputs(
    std::shared_ptr<Node>& node)
{
  if (std::string(node->getGateListName()) != "BOOTSTRAPREAL")
    throw std::runtime_error("Expecting BootstrapReal Node");
  const std::vector<std::shared_ptr<Node>> inputs = node->getInputs();
  const std::vector<std::shared_ptr<Node>> consumers = node->getConsumers();
  if (inputs.size() != 2 || consumers.size() != 2)
    throw std::runtime_error(
        "Expecting two inputs and two consumers for BOOTSTRAPREAL node");
  auto s0 = std::dynamic_pointer_cast<SelectorNode>(consumers[0]);
  auto s1 = std::dynamic_pointer_cast<SelectorNode>(consumers[1]);
  if (!s0 || !s1)
    throw std::runtime_error(
        "Expecting selector consumers for BOOTSTRAPREAL node");
  // After the swap, s0 is the selector with output index 0, provided one of the two has it.
  if (s0->getOutputIndex() != 0)
    std::swap(s0, s1);
  const std::vector<std::shared_ptr<Node>> c0 = s0->getConsumers();
  for (const std::shared_ptr<Node>& c : c0)
    Node::replaceInputs(c, s0, inputs[0]);
  const std::vector<std::shared_ptr<Node>> c1 = s1->getConsumers();
  for (const std::shared_ptr<Node>& c : c1)
    Node::replaceInputs(c, s1, inputs[1]);
  // The selectors go first. Once they are removed the node has no consumers, which removeNode
  // requires.
  removeNode(s0);
  removeNode(s1);
  removeNode(node);
}

} // namespace circuit
} // namespace vantelis
