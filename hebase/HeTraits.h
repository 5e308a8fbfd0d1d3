#ifndef VANTELIS_HEBASE_HETRAITS_H
#define VANTELIS_HEBASE_HETRAITS_H

#include "hebase/JsonBasedParameters.h"
#include "hebase/JsonScheme.h"

namespace vantelis {

/// What an HE backend can do and how it behaves. Every trait starts at its
/// default; a backend context's constructor switches on what it supports.
/// internalHebaseChainIndicesAdjustmentsRequired is in the scheme but holds
/// no value until someone stores one.
class HeTraits : public JsonBasedParameters
{
public:
  HeTraits();
  HeTraits(const HeTraits&) = default;
  HeTraits& operator=(const HeTraits&) = default;
  ~HeTraits() override;

  const JsonScheme& getScheme() const override { return scheme; }

  bool supportsCKKSBootstrapping() const { return getBool("supportsCKKSBootstrapping"); }
  bool supportsBootstrapping() const { return getBool("supportsBootstrapping"); }
  bool supportsExplicitRescale() const { return getBool("supportsExplicitRescale"); }
  bool supportsSetScale() const { return getBool("supportsSetScale"); }
  bool automaticallyMatchChainIndicesReduce() const { return getBool("automaticallyMatchChainIndicesReduce"); }
  bool automaticallyMatchChainIndicesIncreasePTile() const { return getBool("automaticallyMatchChainIndicesIncreasePTile"); }
  bool arithmeticRequiresDefaultScale() const { return getBool("arithmeticRequiresDefaultScale"); }
  bool defersRescale() const { return getBool("defersRescale"); }
  bool supportsExplicitChainIndices() const { return getBool("supportsExplicitChainIndices"); }
  bool supportsComplexNumbers() const { return getBool("supportsComplexNumbers"); }
  bool supportsBitwiseOperations() const { return getBool("supportsBitwiseOperations"); }
  bool supportsValuesLimitation() const { return getBool("supportsValuesLimitation"); }
  bool supportsBsValuesLimitation() const { return getBool("supportsBsValuesLimitation"); }
  bool bsRequiresExtraRotationKeys() const { return getBool("bsRequiresExtraRotationKeys"); }
  bool isModularArithmetic() const { return getBool("isModularArithmetic"); }
  bool supportsScaledEncoding() const { return getBool("supportsScaledEncoding"); }
  bool supportsScaleReporting() const { return getBool("supportsScaleReporting"); }
  unsigned long arithmeticModulus() const;
  bool isDebugEmpty() const { return getBool("isDebugEmpty"); }
  bool isDebug() const { return getBool("isDebug"); }
  bool supportsDecryptAddedNoise() const { return getBool("supportsDecryptAddedNoise"); }
  bool isMockup() const { return getBool("isMockup"); }
  bool isCircuit() const { return getBool("isCircuit"); }
  bool supportsInitFromConfigRequirement() const { return getBool("supportsInitFromConfigRequirement"); }
  bool supportsSecKeySeed() const { return getBool("supportsSecKeySeed"); }
  bool supportsGpu() const { return getBool("supportsGpu"); }
  bool hasGpuMeasures() const { return getBool("hasGpuMeasures"); }
  bool supportsBootstrapRealOptimization() const { return getBool("supportsBootstrapRealOptimization"); }
  bool supportsHandleTransparentCiphertexts() const { return getBool("supportsHandleTransparentCiphertexts"); }
  bool supportsHierarchicalRotationKeys() const { return getBool("supportsHierarchicalRotationKeys"); }
  bool supportsModulusChainReporting() const { return getBool("supportsModulusChainReporting"); }
  bool supportsGetSize() const { return getBool("supportsGetSize"); }
  void setSupportsCKKSBootstrapping(bool value) { setBool("supportsCKKSBootstrapping", value); }
  void setSupportsBootstrapping(bool value) { setBool("supportsBootstrapping", value); }
  void setSupportsExplicitRescale(bool value) { setBool("supportsExplicitRescale", value); }
  void setAutomaticallyMatchChainIndicesReduce(bool value) { setBool("automaticallyMatchChainIndicesReduce", value); }
  void setAutomaticallyMatchChainIndicesIncreasePTile(bool value) { setBool("automaticallyMatchChainIndicesIncreasePTile", value); }
  void setArithmeticRequiresDefaultScale(bool value) { setBool("arithmeticRequiresDefaultScale", value); }
  void setDefersRescale(bool value) { setBool("defersRescale", value); }
  void setSupportsExplicitChainIndices(bool value) { setBool("supportsExplicitChainIndices", value); }
  void setSupportsComplexNumbers(bool value) { setBool("supportsComplexNumbers", value); }
  void setSupportsBitwiseOperations(bool value) { setBool("supportsBitwiseOperations", value); }
  void setIsModularArithmetic(bool value) { setBool("isModularArithmetic", value); }
  void setSupportsScaledEncoding(bool value) { setBool("supportsScaledEncoding", value); }
  void setArithmeticModulus(unsigned long value);
  void setIsDebugEmpty(bool value) { setBool("isDebugEmpty", value); }
  void setSupportsDecryptAddedNoise(bool value) { setBool("supportsDecryptAddedNoise", value); }
  void setSupportsSecKeySeed(bool value) { setBool("supportsSecKeySeed", value); }
  void setSupportsGpu(bool value) { setBool("supportsGpu", value); }
  void setHasGpuMeasures(bool value) { setBool("hasGpuMeasures", value); }
  void setSupportsHandleTransparentCiphertexts(bool value) { setBool("supportsHandleTransparentCiphertexts", value); }
  void setSupportsGetSize(bool value) { setBool("supportsGetSize", value); }

private:
  JsonScheme scheme;
};

} // namespace vantelis

#endif
