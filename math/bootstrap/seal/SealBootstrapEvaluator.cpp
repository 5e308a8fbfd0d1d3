/*
 * Runs CKKS bootstrapping as fixed steps: drop the tile to chain index 0, remod up to the encoding
 * chain index, coef2slot, reduce modulo the first prime, then slot2coef. All numerics are
 * delegated to the SealBootstrapUtils built in the constructor from the checked and completed
 * configuration. bootstrap only chooses the real or complex path, or the duplicate-real path, and
 * wraps it in timing. With verbose configuration, each step prints decrypted debug values. The
 * mock modes instead decrypt, apply the reduction in the clear and re-encrypt at the decoding
 * chain index.
 */
#include "math/bootstrap/seal/BootstrapConstants.h"
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/VantelisTimer.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {


void sep() { std::cout << std::string(53, '=') << std::endl; }

// The first prime of the chain is the modulus the mod step reduces by; a null or empty chain
// throws.
std::uint64_t firstModulusOf(const HeContext& he)
{
  const std::shared_ptr<std::vector<std::uint64_t>> chain = he.getModulusChain();
  if (!chain || chain->empty())
    throw std::runtime_error("Can't bootstrap: the context has an empty "
                             "modulus chain");
  return chain->front();
}

std::string dataKind(const BootstrapConfig& c)
{
  return c.support_complex_data ? "complex" : "real";
}

} // namespace

SealBootstrapEvaluator::SealBootstrapEvaluator(const HeContext& he,
                                               const BootstrapConfig& bsConfig)
    : AbstractBootstrapEvaluator(he, bsConfig), encoder(he),
      numSlots(he.slotCount()), firstMod(0)
{
  always_assert(getHeContext().getTraits().supportsCKKSBootstrapping());
  firstMod = firstModulusOf(he);
  if (config.range != DEFAULT_RANGE)
    throw std::invalid_argument("Seal supports only default BootstrapRange");
  // Done before the cost below is computed, so switching off coef2slot_fft also removes its level
  // from the budget.
  if (config.support_complex_data)
    config.coef2slot_fft = false;
  // −1 means unset: the target is placed so that target + cost lands exactly at the top chain
  // index, and utils later sees a filled value.
  if (config.target_chain_index == -1)
    config.target_chain_index =
        he.getTopChainIndex() -
        SealBootstrapUtils::getExpectedBSCost(config, numSlots);
  // Passing firstMod means utils does not read the chain again for q.
  utils = std::make_unique<SealBootstrapUtils>(he, config, firstMod);
  if (config.verbose > 0)
    utils->printSignature(std::cout);
}

SealBootstrapEvaluator::~SealBootstrapEvaluator() = default;

void SealBootstrapEvaluator::bootstrap(CTile& c,
                                       std::optional<BootstrapConfig> given) const
{
  // A given config only picks the path and this call's verbosity; the tables in utils and the step
  // printers still follow the stored config.
  const BootstrapConfig& chosen = given ? *given : config;
  // The precomputed transforms serve one data kind only.
  if (!chosen.duplicate_real_input &&
      chosen.support_complex_data != config.support_complex_data)
    throw std::invalid_argument("The given BootstrapConfig asks for " +
                                dataKind(chosen) +
                                " data, while this evaluator was built for " +
                                dataKind(config) + " data");
  const bool verbose = chosen.verbose > 0;
  if (verbose)
    VantelisTimer::push("bootstrap");
  if (chosen.duplicate_real_input)
    bootstrapDuplicateReals(c);
  else if (chosen.support_complex_data)
    internalBootstrapComplex(c);
  else
    internalBootstrapReal(c);
  if (verbose) {
    // The final print is skipped on the duplicate-real path.
    if (!chosen.duplicate_real_input)
      c.debugPrint("final ciphertext", VERBOSITY_LOW, std::cout);
    VantelisTimer::pop();
    VantelisTimer::printMeasuresSummary(std::cout);
    VantelisTimer::printMeasuresSummaryFlat(std::cout);
    VantelisTimer::printMeasureSummary("bootstrap", std::cout, false, 0);
  }
}

void SealBootstrapEvaluator::bootstrapMockup(CTile& c) const
{
  // Assumes c is already at the encoding chain index, so it skips dropping to 0 and remod.
  std::pair<CTile, CTile> parts = coef2slot(c);
  c = parts.first;
  mod(c);
  slot2coef(c);
}

void SealBootstrapEvaluator::internalBootstrapReal(CTile& c) const
{
  dropChainIndexTo0(c);
  remod(c);
  std::pair<CTile, CTile> parts = coef2slot(c);
  // Real data needs only the first coef2slot output; the second is dropped.
  c = parts.first;
  mod(c);
  slot2coef(c);
}

void SealBootstrapEvaluator::internalBootstrapComplex(CTile& c) const
{
  dropChainIndexTo0(c);
  remod(c);
  std::pair<CTile, CTile> parts = coef2slot(c);
  // Both halves are reduced, and slot2coefComplex joins them into c.
  modComplex(parts.first, parts.second);
  c = parts.first;
  slot2coefComplex(c, parts.second);
}

void SealBootstrapEvaluator::bootstrapDuplicateReals(CTile&) const {}

void SealBootstrapEvaluator::dropChainIndexTo0(CTile& c) const
{
  // Keeps only the lowest prime, whose modulus remod then raises.
  c.setChainIndex(0);
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    std::cout << "1. Input" << std::endl;
    sep();
    PTile p(he);
    encoder.decrypt(p, c);
    c.debugPrint("c1 pre BS", v, std::cout);
    if (v == 1)
      std::cout << std::endl;
    sep();
    p.debugPrint("p1 pre BS", v, std::cout);
    if (v == 1)
      std::cout << std::endl;
  }
}

void SealBootstrapEvaluator::remod(CTile& c) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    std::cout << "2. Remod" << std::endl;
    std::cout << "raising chain-index from 0 to " << he.getTopChainIndex()
              << std::endl;
  }
  // Raises to utils' encoding chain index, which equals the top index when the constructor derived
  // the target itself.
  c.getImpl().remod(utils->getEncodingChainIndex());
  if (v > 0) {
    PTile p(he);
    encoder.decrypt(p, c);
    p.debugPrint("p2: post remod to " + std::to_string(c.getChainIndex()),
                 VERBOSITY_EXTRA_DETAILED, std::cout);
  }
  // For a debug ciphertext, its second copy is brought level with the remodded first.
  if (auto* debug = dynamic_cast<DebugCiphertext*>(&c.getImpl()))
    debug->copyFirstToSecond();
}

std::pair<CTile, CTile> SealBootstrapEvaluator::coef2slot(CTile& c) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    c.debugPrint("pre coef2slot", PrintUtils::lowerVerbosity(v), std::cout);
    if (v == 2)
      std::cout << std::endl;
    std::cout << "3. Coef2Slot" << std::endl;
  }
  std::pair<CTile, CTile> parts = utils->coef2slot(c);
  if (v > 0) {
    // The print factor undoes the scaling of the encoding matrices in the printed values.
    getPrintOptions().factor = utils->getScaleAtChainIndex0() / utils->getEncFactor();
    parts.first.debugPrint("post coef2slot", PrintUtils::lowerVerbosity(v), std::cout);
    if (v <= 2)
      std::cout << std::endl;
  }
  return parts;
}

void SealBootstrapEvaluator::mod(CTile& c) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    std::cout << "4. Mod firstMod=" << firstMod << " = "
              << std::log2(static_cast<double>(firstMod)) << std::endl;
    std::cout << "Mod 1st part" << std::endl;
  }
  // The mock sine takes precedence over the mock exact mod; without either, the homomorphic
  // reduction runs.
  if (config.mock_sin_mod)
    modByMockSin(c);
  else if (config.mock_exact_mod)
    modByMockMod(c);
  else
    utils->modInPlaceForBootstrap(c, static_cast<double>(firstMod), v > 0);
  if (v > 0) {
    sep();
    getPrintOptions().factor = utils->getScaleAtChainIndex0() /
                               (utils->getEncFactor() * TWO_PI * utils->getR());
    c.debugPrint("post mod", PrintUtils::lowerVerbosity(v), std::cout);
    if (v == 2)
      std::cout << std::endl;
  }
}

void SealBootstrapEvaluator::modComplex(CTile& first, CTile& second) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    std::cout << "4. Mod firstMod=" << firstMod << std::endl;
    std::cout << "Mod 1st part" << std::endl;
  }
  // This path always reduces homomorphically, whatever the mock flags say.
  const double q = static_cast<double>(firstMod);
  utils->modInPlaceForBootstrap(first, q, v > 0);
  if (config.support_complex_data) {
    if (v > 0)
      std::cout << "Mod 2nd part" << std::endl;
    utils->modInPlaceForBootstrap(second, q, v > 0);
  }
  if (v > 0) {
    sep();
    first.debugPrint("post mod", PrintUtils::lowerVerbosity(v), std::cout);
  }
}

void SealBootstrapEvaluator::modByMockSin(CTile& c) const
{
  std::vector<std::complex<double>> values = encoder.decryptDecodeComplex(c);
  const double R = utils->getR();
  for (int i = 0; i < numSlots; ++i)
    values[i].real(2 * std::sin(PI * values[i].real() * R));
  encoder.encodeEncrypt(c, values, utils->getDecodingChainIndex());
}

void SealBootstrapEvaluator::modByMockMod(CTile& c) const
{
  std::vector<std::complex<double>> values = encoder.decryptDecodeComplex(c);
  const double R = utils->getR();
  for (int i = 0; i < numSlots; ++i) {
    // R·x is reduced modulo 2 and folded into (−1, 1], then scaled by 2π: R·x = 3.5 gives 1.5,
    // then −0.5, then −π.
    double y = MathUtils::mod(R * values[i].real(), 2.0);
    if (y > 1)
      y -= 2;
    values[i].real(y * TWO_PI);
  }
  encoder.encodeEncrypt(c, values, utils->getDecodingChainIndex());
}

void SealBootstrapEvaluator::slot2coef(CTile& c) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    sep();
    std::cout << "5. Slot2Coef" << std::endl;
  }
  // Real data has no second half, so an empty tile stands in for it.
  CTile empty(he);
  c = utils->slot2coef(c, empty);
  if (v > 0)
    c.debugPrint("final", v, std::cout);
}

void SealBootstrapEvaluator::slot2coefComplex(CTile& first, CTile& second) const
{
  if (config.verbose > 0) {
    sep();
    std::cout << "5. Slot2Coef" << std::endl;
  }
  // The result replaces first; second is only read.
  first = utils->slot2coef(first, second);
}

} // namespace vantelis
