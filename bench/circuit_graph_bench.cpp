// Recording into the sharded circuit from several threads, the flush, and
// the topological walk of the flushed graph.

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"

namespace {

using vantelis::circuit::AddNode;
using vantelis::circuit::Circuit;
using vantelis::circuit::InputCtxtNode;

/// Each thread records a chain: an input, then additions of the previous
/// node with itself.
void recordChains(Circuit& c, int threads, int perThread)
{
  // Every thread records into the same circuit at once, calling takeNextNodeId and addNode with no
  // lock of its own, so this loop exercises the circuit's own handling of concurrent recording.
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&c, perThread] {
      // Ids come from the shared counter, so the ids of different threads interleave and one
      // chain's ids need not be consecutive.
      std::uint64_t previous = c.takeNextNodeId();
      c.addNode(std::make_shared<InputCtxtNode>(previous));
      for (int i = 1; i < perThread; ++i) {
        auto node = std::make_shared<AddNode>(c.takeNextNodeId());
        // Both inputs name the previous node, so each node after the input has one predecessor,
        // listed twice. The graph is one separate chain of perThread nodes per thread.
        node->addInputId(previous);
        node->addInputId(previous);
        previous = node->getId();
        c.addNode(node);
      }
    });
  for (std::thread& t : pool)
    t.join();
}

void BM_RecordAndFlush(benchmark::State& state)
{
  const int threads = static_cast<int>(state.range(0));
  // Integer division keeps the total near 20000 nodes whatever the thread count; with the
  // arguments 1, 2, 4 and 8 it is exactly 20000 (8 threads × 2500).
  const int perThread = 20000 / threads;
  for (auto _ : state) {
    Circuit c;
    recordChains(c, threads, perThread);
    // The flush steps run in this order, each on the result of the one before.
    c.uniteNodeMaps();
    c.populateNodesToGroups();
    c.populateGroupsToNodes();
    c.buildEdges();
    benchmark::DoNotOptimize(c.getNumNodes());
  }
  // One item is one recorded node.
  state.SetItemsProcessed(state.iterations() * threads * perThread);
}
// Real time is used because the work runs on spawned threads, whose time the main thread's CPU
// time would not count.
BENCHMARK(BM_RecordAndFlush)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_TopologicalOrder(benchmark::State& state)
{
  // The graph is built once outside the loop, 8 chains of 2500 nodes, and the walk is repeated on
  // it.
  Circuit c;
  recordChains(c, 8, 2500);
  c.uniteNodeMaps();
  c.buildEdges();
  for (auto _ : state)
    benchmark::DoNotOptimize(c.getNodesInTopologicalOrder());
  state.SetItemsProcessed(state.iterations() * c.getNumNodes());
}
BENCHMARK(BM_TopologicalOrder);

} // namespace

BENCHMARK_MAIN();
