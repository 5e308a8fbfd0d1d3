// The circuit's saved form, its gate list and its statistics reports.

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "circuit/Circuit.h"
#include "circuit/Node.h"
#include "circuit/NodeClasses.h"
#include "circuit/TensorRepository.h"
#include "circuit/SavedLimits.h"
#include "hebase/VantelisTimer.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/Printable.h"

namespace vantelis {
namespace circuit {

namespace {

// Upper bounds on counts read by loadImpl, checked before any entry is made.
constexpr std::size_t MAX_GROUPS = 10000;
constexpr std::size_t MAX_GROUP_MEMBERS = 1000000;
constexpr std::size_t MAX_ERAS = 1000000;

// Registers a factory under "Circuit", so generic loading builds an empty circuit and fills it
// from the stream after the header.
const bool registeredCircuitSave = Saveable::internalRegisterSaveableNoContext(
    "Circuit", [](const SaveableHeader& header, std::istream& in) {
      auto c = std::make_shared<Circuit>();
      c->loadAfterLoadingHeader(in, header);
      return std::shared_ptr<Saveable>(c);
    });

} // namespace

// Each section is a size followed by its entries. The sections are written in the order loadImpl
// reads them: nodes, unlabeled inputs, labels, tensor shapes, HE requirement, tensor repository,
// groups, eras.
void Circuit::saveImpl(std::ostream& out) const
{
  // Nodes still in the per-shard building maps are not in nodeById yet, so saving refuses until
  // they are flushed.
  for (int i = 0; i < NUM_SHARDS; ++i) {
    std::lock_guard<std::mutex> lock(shardMutexes[i]);
    if (!nodeByIdWhenBuilding[i].empty())
      throw std::runtime_error("Circuit::saveImpl - can't save a circuit "
                               "before calling CircuitContext::flush().");
  }

  BinIoUtils::writeSizeT(out, nodeById.size());
  for (const auto& entry : nodeById)
    entry.second->save(out);

  BinIoUtils::writeSizeT(out, unlabeledInputs.size());
  for (const auto& [id, values] : unlabeledInputs) {
    BinIoUtils::writeUint64(out, id);
    values.save(out);
  }

  BinIoUtils::writeSizeT(out, labelToNodeId.size());
  for (const auto& [label, id] : labelToNodeId) {
    BinIoUtils::writeString(out, label);
    BinIoUtils::writeUint64(out, id);
  }

  BinIoUtils::writeSizeT(out, tensorMetadata.size());
  for (const auto& [label, shape] : tensorMetadata) {
    BinIoUtils::writeString(out, label);
    shape.save(out);
  }

  heConfigRequirement.save(out);
  tensorRepository->save(out);

  BinIoUtils::writeSizeT(out, groupToNodeIds.size());
  for (const auto& [name, ids] : groupToNodeIds) {
    BinIoUtils::writeString(out, name);
    BinIoUtils::writeSizeT(out, ids.size());
    for (std::uint64_t id : ids)
      BinIoUtils::writeUint64(out, id);
  }

  BinIoUtils::writeSizeT(out, eras.size());
  for (const std::shared_ptr<EraInfo>& era : eras)
    era->save(out);
}

void Circuit::loadImpl(std::istream& in)
{
  // Every count is bounded before anything is made for it: a node id must
  // fit the 32-bit id counter, so no section can hold more entries than that.
  const std::size_t numNodes = BinIoUtils::readSizeTChecked(in, MAX_NODE_ID);
  for (std::size_t i = 0; i < numNodes; ++i) {
    std::shared_ptr<Saveable> obj = Saveable::loadWithoutContext(in);
    auto node = std::dynamic_pointer_cast<Node>(obj);
    if (!node)
      throw std::runtime_error(
          std::string("Expected input to contain an object of type ") + "Node" +
          ". Instead found " + obj->getClassNameImpl());
    // Ids above MAX_NODE_ID are refused, which keeps nextNodeId, derived from the largest id
    // below, in range.
    if (node->getId() > MAX_NODE_ID)
      throw std::runtime_error("Circuit::loadImpl - node id " +
                               std::to_string(node->getId()) +
                               " is beyond the largest node id " +
                               std::to_string(MAX_NODE_ID));
    // A repeated id replaces the earlier node.
    nodeById[node->getId()] = node;
  }

  // There can't be more unlabeled inputs than nodes, so this bound is the node count. Likewise,
  // tensor shapes below are bounded by the label count.
  const std::size_t numInputs = BinIoUtils::readSizeTChecked(in, numNodes);
  for (std::size_t i = 0; i < numInputs; ++i) {
    const std::uint64_t id = BinIoUtils::readUint64(in);
    // operator[] creates an empty entry that load fills. A repeated id is loaded over the same
    // entry.
    unlabeledInputs[id].load(in);
  }

  const std::size_t numLabels = BinIoUtils::readSizeTChecked(in, MAX_NODE_ID);
  for (std::size_t i = 0; i < numLabels; ++i) {
    std::string label = BinIoUtils::readString(in, MAX_STRING_LENGTH);
    labelToNodeId[label] = BinIoUtils::readUint64(in);
  }

  const std::size_t numShapes = BinIoUtils::readSizeTChecked(in, numLabels);
  for (std::size_t i = 0; i < numShapes; ++i) {
    std::string label = BinIoUtils::readString(in, MAX_STRING_LENGTH);
    tensorMetadata[label].load(in);
  }

  heConfigRequirement.load(in);

  tensorRepository = std::make_shared<TensorRepository>();
  tensorRepository->load(in);

  const std::size_t numGroups = BinIoUtils::readSizeTChecked(in, MAX_GROUPS);
  for (std::size_t g = 0; g < numGroups; ++g) {
    std::string name = BinIoUtils::readString(in, MAX_STRING_LENGTH);
    const std::size_t k = BinIoUtils::readSizeTChecked(in, MAX_GROUP_MEMBERS);
    std::set<std::uint64_t> ids;
    for (std::size_t j = 0; j < k; ++j)
      ids.insert(BinIoUtils::readUint64(in));
    groupToNodeIds.emplace(name, std::move(ids));
  }

  const std::size_t numEras = BinIoUtils::readSizeTChecked(in, MAX_ERAS);
  std::vector<std::shared_ptr<EraInfo>> loadedEras;
  for (std::size_t e = 0; e < numEras; ++e) {
    auto era = std::make_shared<EraInfo>();
    era->load(in);
    loadedEras.push_back(era);
  }
  eras = std::move(loadedEras);

  // Edges are rebuilt from the loaded nodes first. The id counter then resumes after the largest
  // id, so largest id 41 gives 42, and an empty circuit gives 1.
  buildEdges();
  nextNodeId.store(nodeById.empty()
                       ? 1
                       : static_cast<int>(nodeById.rbegin()->first + 1));
  populateGroupsToNodes();
}

// Writes a text form: parameters, labels, tensor shapes, every node in topological order, then the
// groups.
void Circuit::writeGateList(std::ostream& out, bool shortParams) const
{
  int count = 0;
  for (const auto& [id, values] : unlabeledInputs) {
    out << "PARAM " << id;
    values.print(out);
    out << std::endl;
    // With shortParams, "..." follows the third parameter even when there are exactly three.
    if (shortParams && ++count == 3) {
      out << "..." << std::endl;
      break;
    }
  }

  for (const auto& [label, id] : labelToNodeId)
    out << "LABEL " << id << " " << label << std::endl;
  for (const auto& [label, shape] : tensorMetadata)
    out << "META_SHAPE " << label << " " << shape << std::endl;

  for (const std::shared_ptr<Node>& node : getNodesInTopologicalOrder()) {
    node->writeGateListString(out);
    out << std::endl;
  }

  for (const auto& [name, ids] : groupToNodeIds) {
    out << "GROUP \"" << name << "\"";
    for (std::uint64_t id : ids)
      out << " " << id;
    out << std::endl;
  }
}

// Plaintext inputs are counted by their raw values' type: 0, 2, or anything else, under the labels
// printed below. ExtractMTileNode nodes are counted as MTile inputs.
void Circuit::printStats(std::ostream& out) const
{
  int complexInputs = 0;
  int realInputs = 0;
  int packedInputs = 0;
  int mtiles = 0;
  const std::vector<std::shared_ptr<Node>> nodes = getNodes();
  for (const std::shared_ptr<Node>& node : nodes) {
    const std::string cls = node->getClassNameImpl();
    if (cls == "InputPtxtNode") {
      const int type =
          static_cast<const InputPtxtNode&>(*node).getRawValues().getType();
      if (type == 0)
        ++complexInputs;
      else if (type == 2)
        ++packedInputs;
      else
        ++realInputs;
    } else if (cls == "ExtractMTileNode") {
      ++mtiles;
    }
  }
  out << "Circuit stats: " << std::endl;
  out << "Number of nodes         : " << nodes.size() << std::endl;
  out << "Input PTiles complex    : " << complexInputs << std::endl;
  out << "Input PTiles real       : " << realInputs << std::endl;
  out << "Input PTiles real 8dup64: " << packedInputs << std::endl;
  out << "Input MTiles            : " << mtiles << std::endl;
}

void Circuit::outputTimeStatsPerEra(std::ostream& out) const
{
  std::map<int, std::vector<std::int32_t>> idsByEra;
  for (const std::shared_ptr<Node>& node : getNodes())
    if (node->getEra() != -1)
      idsByEra[node->getEra()].push_back(
          static_cast<std::int32_t>(node->getId()));

  for (const auto& [e, ids] : idsByEra) {
    const std::shared_ptr<EraInfo>& era = eras.at(e);
    // Maps each gate name to its node count and summed execution time.
    std::map<std::string, std::pair<int, std::int64_t>> byGate;
    for (std::int32_t id : ids) {
      std::shared_ptr<Node> node = getNodeById(
          static_cast<std::uint64_t>(static_cast<std::int64_t>(id)));
      auto& entry = byGate[node->getGateListName()];
      entry.first += 1;
      entry.second += node->getExecutionTime();
    }
    TextStream buffer;
    std::int64_t total = 0;
    for (const auto& [gate, entry] : byGate) {
      buffer << "\t" << entry.first << " \"" << gate << "\" nodes,"
             << VantelisTimer::getDurationAsString(entry.second, true)
             << std::endl;
      total += entry.second;
    }
    out << "Era \"" << era->getName() << "\" of type: " << era->getType()
        << ", " << VantelisTimer::getDurationAsString(total, true)
        << std::endl;
    out << buffer.str();
  }
}

} // namespace circuit
} // namespace vantelis
