/*
 * Implements a circuit node's edge bookkeeping, its part in a dataflow run, printing, profiling
 * and its binary record, plus the executeOp of the one- and two-input classes. A run goes like
 * this: prepareForCircuitRun sets the counters, and a producer's setReady calls reduceInputs on
 * each consumer, whose last call ripens it. The runner's execute then pulls the inputs, lets
 * executeOp change input 0 in place and publishes that tile as the output. Each consumer served
 * calls reduceConsumer on its producer, and the last one frees the output. clearAfterCircuitRun
 * rearms the node for another run, while reused nodes keep their output.
 */
#include "circuit/Node.h"
#include "circuit/NodeClasses.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/PTile.h"
#include "hebase/Tile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"

namespace vantelis {
namespace circuit {

// Set during static initialization, so profiling times count from about when the library was
// loaded.
std::int64_t Node::Timestamps::startTime = Node::Timestamps::now();

// Nanoseconds since the system clock's epoch; printing and profiling divide by 1000 to show
// microseconds.
std::int64_t Node::Timestamps::now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Node::Node() = default;

// The ordering key starts equal to the id, narrowed to 32 bits.
Node::Node(std::uint64_t id)
    : id(id), orderingKey(static_cast<std::int32_t>(id))
{
}

// A copy is a node of its own: no storage, no edges, no run-side state.
Node::Node(const Node& src)
    : Saveable(), id(src.id), orderingKey(src.orderingKey), reuse(src.reuse),
      chainIndex(src.chainIndex), device(src.device), inputIds(src.inputIds),
      executionDevice(src.executionDevice),
      expectedWindowStart(src.expectedWindowStart),
      expectedWindowEnd(src.expectedWindowEnd), groups(src.groups),
      era(src.era), timestamps(src.timestamps)
{
}

// Edges are neither copied nor moved, so the new node starts without neighbours.
Node::Node(Node&& src)
    : Saveable(), id(src.id), orderingKey(src.orderingKey), reuse(src.reuse),
      chainIndex(src.chainIndex), device(src.device),
      inputIds(std::move(src.inputIds)), executionDevice(src.executionDevice),
      expectedWindowStart(src.expectedWindowStart),
      expectedWindowEnd(src.expectedWindowEnd), groups(std::move(src.groups)),
      era(src.era), timestamps(src.timestamps)
{
  // The source also drops its edges, which releases its shared pointers to producers and consumers
  // that would otherwise keep those nodes alive.
  src.clearEdges();
}

Node::~Node() = default;

void Node::copyMetadata(const std::shared_ptr<Node>& other)
{
  orderingKey = other->orderingKey;
  if (other.get() != this)
    groups = other->groups;
  device = other->device;
  chainIndex = other->chainIndex;
}

// ---- edges ----

void Node::addInputId(const std::uint64_t& inputId)
{
  // Ids may only be added before edges are built, because inputNodes must stay aligned index by
  // index with inputIds.
  validateNoEdgesInformation();
  inputIds.push_back(inputId);
}

// Each call adds one entry, and numRemainingConsumers later counts entries, so a consumer added
// twice must be served twice before the output is freed.
void Node::addConsumer(const std::shared_ptr<Node>& c) { consumers.push_back(c); }

void Node::addInputNode(const std::shared_ptr<Node>& producer)
{
  inputNodes.push_back(producer);
}

void Node::removeConsumer(std::uint64_t consumerId)
{
  // Matches by id and erases only the first match, so a consumer listed twice keeps one entry.
  auto it = std::find_if(consumers.begin(), consumers.end(),
                         [consumerId](const std::shared_ptr<Node>& c) {
                           return c->getId() == consumerId;
                         });
  if (it != consumers.end())
    consumers.erase(it);
}

void Node::clearEdges()
{
  inputNodes.clear();
  consumers.clear();
}

void Node::replaceInputs(std::shared_ptr<Node> consumer,
                         std::shared_ptr<Node> oldInput,
                         std::shared_ptr<Node> newInput)
{
  consumer->validateEdgesInformation();
  auto& ids = consumer->inputIds;
  // Only the first position naming oldInput changes; for inputIds {7, 9, 7}, replacing 7 by 12
  // gives {12, 9, 7}.
  auto it = std::find(ids.begin(), ids.end(), oldInput->getId());
  if (it == ids.end())
    throw std::runtime_error(
        "Node::replaceInputs - given oldInputId is not an input of this node.");
  size_t i = static_cast<size_t>(it - ids.begin());
  // inputNodes is indexed like inputIds, so the node at the same position must be oldInput.
  always_assert(consumer->inputNodes[i] == oldInput);
  ids[i] = newInput->getId();
  consumer->inputNodes[i] = newInput;
  // Both producers' consumer lists are updated too, so each side of the edge agrees.
  oldInput->removeConsumer(consumer->getId());
  newInput->addConsumer(consumer);
}

void Node::validateNoEdgesInformation() const
{
  if (!inputNodes.empty() || !consumers.empty())
    throw std::runtime_error("Node::validateNoEdgesInformation failed");
}

void Node::validateEdgesInformation() const
{
  // A node without inputs needs no edges; otherwise every input id must have its node at the same
  // index.
  if (inputIds.empty())
    return;
  if (inputNodes.empty())
    throw std::runtime_error("This node has no edges information. Edges "
                             "information is expected at this step.");
  if (inputNodes.size() != inputIds.size())
    throw std::runtime_error("Inconsistent edge information");
}

void Node::validateNoRuntimeInformation() const
{
  // Holds only before any prepareForCircuitRun, because preparing and clearing both leave
  // placeholder slots in inputTiles and outputs.
  if (state.load() != 1 || !inputTiles.empty() || !outputs.empty())
    throw std::runtime_error("Node::validateNoRuntimeInformation failed");
}

// ---- run side ----

void Node::prepareForCircuitRun(const Runner&)
{
  // Everything is reset regardless of reuse, so a reused node from an earlier run waits again and
  // counts all its producers.
  state.exchange(1);
  inputTiles.assign(inputIds.size(), nullptr);
  // One null slot, so getOutput sees exactly one output even before execution.
  outputs.assign(1, nullptr);
  numRemainingInputs.exchange(static_cast<int>(inputIds.size()));
  // The node is released after as many reduceConsumer calls as it has consumer entries.
  numRemainingConsumers.exchange(static_cast<int>(consumers.size()));
}

void Node::clearAfterCircuitRun()
{
  // A reused node stays in state 4 with its output, so the next run can read it without executing
  // it again.
  if (reuse)
    return;
  state.exchange(1);
  inputTiles.assign(inputIds.size(), nullptr);
  outputs.assign(1, nullptr);
  numRemainingConsumers.exchange(static_cast<int>(consumers.size()));
  // Producers that keep their output from the last run are ready already.
  int pending = static_cast<int>(
      std::count_if(inputNodes.begin(), inputNodes.end(),
                    [](const std::shared_ptr<Node>& p) { return !p->reuse; }));
  // For example, three producers of which one is reused leave two pending inputs.
  numRemainingInputs.exchange(pending);
}

void Node::bringInputs()
{
  // Inputs 1 and up are only read by the operation, so they may share the producer's tile; their
  // producers are counted as served only after executeOp, in execute.
  for (size_t i = 1; i < inputNodes.size(); ++i)
    inputTiles.at(i) = bringInputShareOrCopy(static_cast<int>(i));
  // Input 0 is changed in place and must be a tile no one else holds; while it is taken, a
  // producer that also feeds a later input still counts that use and so hands over a copy.
  inputTiles.at(0) = bringExclusiveInputCopy(0);
}

std::shared_ptr<Tile> Node::bringInputShareOrCopy(int i) const
{
  const std::shared_ptr<Node>& p = inputNodes.at(i);
  if (p->state.load() != 4)
    throw std::runtime_error(
        "Node::bringInputShareOrCopy - input node is not ready.");
  const Device& from = p->executionDevice.value();
  const Device& to = executionDevice.value();
  std::shared_ptr<Tile> res;
  // A share is used when no device move is needed, or when this is the producer's last consumer,
  // so that moving its tile disturbs no other reader.
  if (from == to || p->numRemainingConsumers.load() == 1)
    res = p->getOutput();
  else
    res = p->getOutput()->cloneSharedPtr();
  always_assert(res != nullptr);
  res->toDevice(to.first, to.second);
  return res;
}

std::shared_ptr<Tile> Node::bringExclusiveInputCopy(int i) const
{
  const std::shared_ptr<Node>& p = inputNodes.at(i);
  if (p->state.load() != 4)
    throw std::runtime_error(
        "Node::bringExclusiveInputCopy - input node is not ready.");
  std::shared_ptr<Tile> res;
  // A reused producer keeps its output for later runs, so even its last
  // consumer, which changes the tile in place, works on a copy.
  if (p->numRemainingConsumers.load() == 1 && !p->reuse)
    res = p->getOutput();
  else {
    std::shared_ptr<Tile> source = p->getOutput();
    always_assert(source != nullptr);
    res = source->cloneSharedPtr();
  }
  always_assert(res != nullptr);
  if (std::string(getGateListName()) != "TO_WORKER")
    res->toDevice(executionDevice.value().first, executionDevice.value().second);
  // Counting this consumer as served may free the producer's output; res keeps its own reference
  // to the tile.
  p->reduceConsumer();
  return res;
}

std::shared_ptr<Tile> Node::bringInputFromOutputsVector(int k) const
{
  if (inputNodes.size() != 1)
    throw std::runtime_error(
        "Node::bringInputFromOutputsVector - the node has multiple input "
        "nodes.");
  const std::shared_ptr<Node>& p = inputNodes[0];
  if (p->state.load() != 4)
    throw std::runtime_error(
        "Node::bringInputFromOutputsVector - input node is not ready.");
  // The chosen tile is shared, not copied, and getOutputs throws unless the producer has at least
  // two outputs.
  std::shared_ptr<Tile> res = p->getOutputs().at(k);
  res->toDevice(executionDevice.value().first, executionDevice.value().second);
  p->reduceConsumer();
  return res;
}

void Node::execute()
{
  bringInputs();
  timestamps.finishedFetchingPhase = Timestamps::now();
  executeOp();
  // executeOp changed input 0 in place, so that tile is the result.
  outputs.assign(1, inputTiles.at(0));
  inputTiles.at(0).reset();
  for (size_t i = 1; i < inputIds.size(); ++i) {
    inputTiles.at(i).reset();
    // Producers of inputs 1 and up are counted as served only now, after their tiles were read.
    inputNodes.at(i)->reduceConsumer();
  }
  setReady();
}

bool Node::reduceInputs()
{
  // The value the decrement itself returns decides, so that two producers
  // finishing together cannot both see zero and ripen the node twice.
  if (numRemainingInputs.fetch_sub(1) != 1)
    return false;
  // State 2 (ripe) lets a runner claim the node.
  state.exchange(2);
  timestamps.ripened = Timestamps::now();
  return true;
}

void Node::updateConsumers() const
{
  for (const std::shared_ptr<Node>& c : consumers)
    c->reduceInputs();
}

void Node::setReady()
{
  // The output is already in place when consumers are notified, so a consumer that ripens here
  // finds state 4 and the tile.
  state.exchange(4);
  updateConsumers();
}

void Node::reduceConsumer()
{
  // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
  // goes on; a reused node keeps its output and stays in state 4.
  if (numRemainingConsumers.fetch_sub(1) != 1 || reuse)
    return;
  outputs.clear();
  state.exchange(5);
  timestamps.retired = Timestamps::now();
}

std::shared_ptr<Tile> Node::getOutput() const
{
  // A node with two outputs, such as a real bootstrap, must be read through getOutputs instead.
  if (outputs.size() != 1)
    throw std::runtime_error(
        "Node::getOutput - node has more than a single output.");
  return outputs[0];
}

std::vector<std::shared_ptr<Tile>> Node::getOutputs() const
{
  // Throws for zero or one output, which getOutput serves.
  if (outputs.size() < 2)
    throw std::runtime_error("Node::getOutputs - node has " +
                             std::to_string(outputs.size()) + " output.");
  return outputs;
}

// ---- printing and profiling ----

void Node::printGateListParameters(std::ostream& out) const
{
  for (std::uint64_t inputId : inputIds)
    out << " " << inputId;
}

void Node::writeGateListString(std::ostream& out) const
{
  out << getGateListName() << " (" << id << ") [CI=" << chainIndex << "]";
  printGateListParameters(out);
}

void Node::debugPrint(const std::string& title,
                      Verbosity verbosity,
                      std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << "\t";
  out << getGateListName() << " (" << id << ")";
  printGateListParameters(out);
  // Regular verbosity stops after the parameters; higher levels add the stamps on the same line.
  if (verbosity <= VERBOSITY_REGULAR) {
    out << std::endl;
    return;
  }
  out << " ";
  const std::pair<const char*, std::int64_t> stamps[] = {
      {"ripened", timestamps.ripened},
      {"startedExecuting", timestamps.startedExecuting},
      {"finishedFetchingPhase", timestamps.finishedFetchingPhase},
      {"finishedExecuting", timestamps.finishedExecuting},
      {"retired", timestamps.retired}};
  for (const auto& [name, value] : stamps)
    if (value > 999)
      out << name << ":" << value / 1000 << " ";
}

std::string Node::getProfilingCsvHeader()
{
  return "Node id,Gate Name,Ripened,Started Executing,Finished Fetching "
         "Phase,Finished Executing,Retired,Executing Worker,(optional) "
         "Expected Execution Window";
}

std::string Node::getProfilingCsvData() const
{
  // A stamp 2,500,000 ns after startTime prints as 2500; an unstamped 0 stays 0.
  auto relative = [](std::int64_t t) {
    return t == 0 ? std::string("0")
                  : std::to_string((t - Timestamps::startTime) / 1000);
  };
  // value() throws std::bad_optional_access for a node given no execution device.
  const Device& worker = executionDevice.value();
  TextStream line;
  line << id << "," << getGateListName() << ","
       << relative(timestamps.ripened) << ","
       << relative(timestamps.startedExecuting) << ","
       << relative(timestamps.finishedFetchingPhase) << ","
       << relative(timestamps.finishedExecuting) << ","
       << relative(timestamps.retired) << ","
       << (worker.first == DEVICE_CPU ? "CPU" : "GPU") << worker.second << ",";
  // A negative start means no expected window and prints a lone dash.
  if (expectedWindowStart < 0)
    line << "-";
  else
    line << expectedWindowStart << "-" << expectedWindowEnd;
  return line.str();
}

std::int64_t Node::getExecutionTime() const
{
  // Nanosecond stamps divided by 1000 give microseconds.
  return (timestamps.finishedExecuting - timestamps.startedExecuting) / 1000;
}

// ---- persistence ----

void Node::saveImpl(std::ostream& out) const
{
  BinIoUtils::writeUint64(out, id);
  // The key is sign-extended to 64 bits, so -3 saves as the two's complement of 3 and reads back
  // as -3 after narrowing.
  BinIoUtils::writeUint64(out, static_cast<std::uint64_t>(
                                   static_cast<std::int64_t>(orderingKey)));
  BinIoUtils::writeBool(out, reuse);
  BinIoUtils::writeInt32(out, chainIndex);
  BinIoUtils::writeInt32(out, device.first);
  BinIoUtils::writeInt32(out, device.second);
  BinIoUtils::writeUint64Vector(
      out, std::vector<unsigned long>(inputIds.begin(), inputIds.end()));
  BinIoUtils::writeBoolAsInt32(out, executionDevice.has_value());
  if (executionDevice.has_value()) {
    BinIoUtils::writeInt32(out, executionDevice->first);
    BinIoUtils::writeInt32(out, executionDevice->second);
  }
  BinIoUtils::writeInt64(out, expectedWindowStart);
  BinIoUtils::writeInt64(out, expectedWindowEnd);
  BinIoUtils::writeInt64(out, era);
}

void Node::loadImpl(std::istream& in)
{
  // Loading is only allowed into a node that has not been prepared for a run.
  validateNoRuntimeInformation();
  id = BinIoUtils::readUint64(in);
  orderingKey = static_cast<std::int32_t>(BinIoUtils::readUint64(in));
  reuse = BinIoUtils::readBool(in);
  chainIndex = BinIoUtils::readInt32(in);
  DeviceType type = static_cast<DeviceType>(BinIoUtils::readInt32(in));
  device = Device(type, BinIoUtils::readInt32(in));
  std::vector<unsigned long> ids =
      BinIoUtils::readUint64Vector(in, MAX_INPUT_IDS);
  inputIds.assign(ids.begin(), ids.end());
  if (BinIoUtils::readBoolAsInt32(in)) {
    DeviceType execType = static_cast<DeviceType>(BinIoUtils::readInt32(in));
    executionDevice = Device(execType, BinIoUtils::readInt32(in));
  } else {
    executionDevice.reset();
  }
  expectedWindowStart = BinIoUtils::readInt64(in);
  expectedWindowEnd = BinIoUtils::readInt64(in);
  // The era is saved in 64 bits and narrowed back to 32 on load.
  era = static_cast<std::int32_t>(BinIoUtils::readInt64(in));
}

// ---- the operations of the one- and two-input classes ----

void UnaryNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 1);
  // A dynamic_cast to a reference throws std::bad_cast if input 0 is not a CTile.
  executeUnaryOp(dynamic_cast<CTile&>(*inputs[0]));
}

void BinaryCtxtNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 2);
  executeBinaryOp(dynamic_cast<CTile&>(*inputs[0]),
                  dynamic_cast<const CTile&>(*inputs[1]));
}

void BinaryPtxtNode::executeOp()
{
  std::vector<std::shared_ptr<Tile>>& inputs = getInputTiles();
  always_assert(inputs.size() == 2);
  // The second operand must be a PTile here, while BinaryCtxtNode expects a CTile.
  executeBinaryOp(dynamic_cast<CTile&>(*inputs[0]),
                  dynamic_cast<const PTile&>(*inputs[1]));
}

} // namespace circuit
} // namespace vantelis
