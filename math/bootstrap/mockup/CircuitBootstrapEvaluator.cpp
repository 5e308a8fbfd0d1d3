/*
 * Records bootstraps into a CircuitContext's circuit instead of computing them. Each call gives
 * the ciphertext a fresh id and builds a node whose input is the old id. It then forces the tile
 * to the target chain index and logs the node with the context. The constructor fixes the
 * evaluator's target and notes whether its configuration differs from the context's, which decides
 * whether nodes carry a configuration.
 */
#include "math/bootstrap/mockup/CircuitBootstrapEvaluator.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "circuit/NodeClasses.h"
#include "hebase/CTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

CircuitBootstrapEvaluator::CircuitBootstrapEvaluator(
    const CircuitContext& he, const BootstrapConfig& given)
    : AbstractBootstrapEvaluator(he, given)
{
  // Fails through always_assert_fail, naming this class, for a context whose traits lack CKKS
  // bootstrapping.
  if (!he.getTraits().supportsCKKSBootstrapping())
    always_assert_fail("he.getTraits().supportsCKKSBootstrapping()", __FILE__,
                       __LINE__, "CircuitBootstrapEvaluator");
  resolveTarget(config);
  // The comparison uses the configuration as passed, before resolveTarget filled in its target.
  configDiffers = he.getBootstrapConfig() != given;
}

CircuitBootstrapEvaluator::~CircuitBootstrapEvaluator() = default;

void CircuitBootstrapEvaluator::resolveTarget(BootstrapConfig& cfg) const
{
  const int t = he.getChainIndexAfterBootstrapping();
  // Example: with a context target of 9, -1 becomes 9, 9 stays, and 7 throws
  // std::invalid_argument.
  if (cfg.target_chain_index == -1)
    cfg.target_chain_index = t;
  else if (cfg.target_chain_index != t)
    throw std::invalid_argument(
        "The given BootstrapConfig specifies a target chain index of " +
        std::to_string(cfg.target_chain_index) +
        ", while the target chain index of the given CircuitContext is " +
        std::to_string(t));
}

void CircuitBootstrapEvaluator::bootstrap(
    CTile& tile, std::optional<BootstrapConfig> given) const
{
  ScopedTimerSection timer("CircuitBootstrapEvaluator::bootstrap");
  if (tile.isEmpty())
    throw std::runtime_error(
        "CircuitBootstrapEvaluator::bootstrap - ciphertext is empty.");
  // given is this call's own copy, so resolving its target leaves the caller's configuration
  // untouched; a mismatching target throws before the tile changes.
  if (given.has_value())
    resolveTarget(*given);
  auto& c = dynamic_cast<CircuitCiphertext&>(tile.getImpl());
  const auto& circuitHe = dynamic_cast<const CircuitContext&>(he);
  const std::uint64_t inputId = c.getId();
  const std::uint64_t newId = c.setNewId();
  // The node is built with the tile's new id.
  auto node = std::make_shared<circuit::BootstrapNode>(newId);
  node->addInputId(inputId);
  const BootstrapConfig& cfg = given.has_value() ? *given : config;
  c.forceChainIndex(cfg.target_chain_index);
  // This is read after forceChainIndex, so the node records the target chain index.
  node->setChainIndex(tile.getChainIndex());
  node->setDevice(tile.getCurrentDevice());
  if (configDiffers)
    node->setConfig(cfg);
  circuitHe.logOperator(node);
}

void CircuitBootstrapEvaluator::bootstrapReal(CTile& a, CTile& b) const
{
  ScopedTimerSection timer("CircuitBootstrapEvaluator::bootstrapReal");
  if (a.isEmpty() || b.isEmpty())
    throw std::runtime_error(
        "CircuitBootstrapEvaluator::bootstrapReal - ciphertext is empty.");
  const auto& circuitHe = dynamic_cast<const CircuitContext&>(he);
  auto& ca = dynamic_cast<CircuitCiphertext&>(a.getImpl());
  auto& cb = dynamic_cast<CircuitCiphertext&>(b.getImpl());
  const std::uint64_t inA = ca.getId();
  const std::uint64_t inB = cb.getId();
  // The node itself takes a separate id from the context. Each tile then gets its own new id after
  // its old one is recorded as an input.
  auto node = std::make_shared<circuit::BootstrapRealNode>(circuitHe.takeNextId());
  node->addInputId(inA);
  node->addInputId(inB);
  const std::uint64_t outA = ca.setNewId();
  const std::uint64_t outB = cb.setNewId();
  // Both tiles go to the evaluator's own target, since this call takes no per-call configuration.
  ca.forceChainIndex(config.target_chain_index);
  cb.forceChainIndex(config.target_chain_index);
  node->setChainIndex(a.getChainIndex());
  node->setDevice(a.getCurrentDevice());
  if (configDiffers)
    node->setConfig(config);
  // Recording is logically const: the circuit is the context's log.
  const_cast<CircuitContext&>(circuitHe).logMultiOutputsOperator(node,
                                                                  {outA, outB});
}

} // namespace vantelis
