#include "hebase/HeTraits.h"

#include <nlohmann/json.hpp>

namespace vantelis {

HeTraits::HeTraits()
    : scheme{
      {"supportsCKKSBootstrapping", "bool",
       "Whether the underlying He scheme supports CKKS bootstrapping"},
      {"supportsBootstrapping", "bool",
       "Whether the underlying He scheme supports bootstrapping."},
      {"supportsExplicitRescale", "bool",
       "Whether the underlying He scheme supports explicit rescaling."},
      {"supportsSetScale", "bool",
       "Whether the underlying He scheme automatically manages chain indices."},
      {"automaticallyMatchChainIndicesReduce", "bool",
       "When applying a binary operation between two CTiles or between a CTile and a PTile, this trait specifies whether the underlying HE scheme automatically reduces the chain index of the higher object to match the chain index of the lower object."},
      {"automaticallyMatchChainIndicesIncreasePTile", "bool",
       "When applying a binary operation between a CTile and a PTile where the PTile has a lower chain index, this trait specifies whether the underlying HE scheme automatically increases the chain index of the PTile to match the chain index of the CTile."},
      {"internalHebaseChainIndicesAdjustmentsRequired", "bool",
       "Whether the underlying He scheme requires to manually make chain indices of two operands of a binary operation equal before performing it."},
      {"arithmeticRequiresDefaultScale", "bool",
       "Whether the underlying He scheme supports arithmetic involving ciphertexts that are not at the default scale."},
      {"defersRescale", "bool",
       "Whether rescales are deferred till next multiplication."},
      {"supportsExplicitChainIndices", "bool",
       "Whether the underlying He scheme supports explicit chain indices."},
      {"supportsComplexNumbers", "bool",
       "Whether the underlying He scheme supports complex numbers."},
      {"supportsBitwiseOperations", "bool",
       "Whether the underlying He scheme supports bitwise operations."},
      {"supportsValuesLimitation", "bool",
       "Whether the underlying He context supports retrieving maximal allowed values for each chain index."},
      {"supportsBsValuesLimitation", "bool",
       "Whether the underlying He context supports retrieving maximal allowed values going through a bootstrap operation."},
      {"bsRequiresExtraRotationKeys", "bool",
       "Whether the underlying He context, while bootstrappable, requires extra rotation keys other than all the positive and negative powers of two."},
      {"isModularArithmetic", "bool",
       "Whether the arithmetic of the underlying He scheme is modular."},
      {"supportsScaledEncoding", "bool",
       "Whether the underlying He scheme allows the user to provide a scale upon encoding."},
      {"supportsScaleReporting", "bool",
       "Whether the underlying He scheme can report the scale of a ciphertext or a plaintext."},
      {"arithmeticModulus", "unsigned long",
       "In case the arithmetic of the underlying He scheme is modular, this will contain the arithmetic modulus."},
      {"isDebugEmpty", "bool",
       "Whether the underlying He scheme is an empty context (i.e. it can only create empty ciphertexts and plaintexts). Such contexts can be used to keep track of the metadata of a ciphertext without having to do heavy computations. See also EmptyContext."},
      {"isDebug", "bool",
       "Whether the underlying He scheme is a debug context. This context holds both an encrypted and a plaintext copy of the data for each ciphertext. After each FHE operation, the encrypted copy is decrypted and compared to the plain copy. An error is thrown if the error between the two copies surpasses a certain threshold."},
      {"supportsDecryptAddedNoise", "bool",
       "Whether the underlying he scheme supports the \"decrypt added noise\"technique.The \"decrypt added noise\" technique is a technique used to tackle a chosen cipher text attack on the CKKS scheme by adding some noise to decrypted ciphertexts."},
      {"isMockup", "bool",
       "True when the underlying He scheme is a mockup scheme, i.e., a scheme that performs all the operations on plain values."},
      {"isCircuit", "bool",
       "True when the underlying He scheme is a circuit scheme used for recording a circuit of HE operations."},
      {"supportsInitFromConfigRequirement", "bool",
       "Whether the underlying He scheme can be initialized from an HeConfigRequirement object."},
      {"supportsSecKeySeed", "bool",
       "Whether the underlying He scheme supports secret key generation from seed."},
      {"supportsGpu", "bool",
       "Whether the underlying He scheme supports using GPU."},
      {"hasGpuMeasures", "bool",
       "Whether the underlying He scheme has GPU measures(time estimations)."},
      {"supportsBootstrapRealOptimization", "bool",
       "Whether the underlying He scheme supports bootstrap optimization for two ciphertexts at once. I.e., offers a non-trivial implementation for the BootstrapEvaluator::bootstrapReal method."},
      {"supportsHandleTransparentCiphertexts", "bool",
       "Whether the underlying He scheme supports checking whether a given ciphertext is transparent, i.e. does not require a secret key to decrypt. For schemes that support this trait, ciphertext that are identified as transparent are handled automatically by Vantelis."},
      {"supportsHierarchicalRotationKeys", "bool",
       "Whether the underlying He scheme supports hierarchical rotation keys."},
      {"supportsModulusChainReporting", "bool",
       "Whether the underlying He scheme can report the primes that comprise the modulus chain of the context."},
      {"supportsGetSize", "bool",
       "Whether the underlying He scheme can report the size of the ciphertext in terms of the number of contained poynomials. The size is normally 2 but may grow to 3 in a non-relinearized product."},
      }
{
  setBool("supportsCKKSBootstrapping", false);
  setBool("supportsBootstrapping", false);
  setBool("supportsExplicitRescale", false);
  setBool("supportsSetScale", false);
  setBool("automaticallyMatchChainIndicesReduce", false);
  setBool("automaticallyMatchChainIndicesIncreasePTile", false);
  setBool("arithmeticRequiresDefaultScale", false);
  setBool("defersRescale", false);
  setBool("supportsExplicitChainIndices", false);
  setBool("supportsComplexNumbers", false);
  setBool("supportsBitwiseOperations", false);
  setBool("supportsValuesLimitation", false);
  setBool("supportsBsValuesLimitation", false);
  setBool("bsRequiresExtraRotationKeys", false);
  setBool("isModularArithmetic", false);
  setBool("supportsScaledEncoding", false);
  setBool("supportsScaleReporting", false);
  setArithmeticModulus(0);
  setBool("isDebugEmpty", false);
  setBool("isDebug", false);
  setBool("supportsDecryptAddedNoise", false);
  setBool("isMockup", false);
  setBool("isCircuit", false);
  setBool("supportsInitFromConfigRequirement", true);
  setBool("supportsSecKeySeed", false);
  setBool("supportsGpu", false);
  setBool("hasGpuMeasures", false);
  setBool("supportsBootstrapRealOptimization", false);
  setBool("supportsHandleTransparentCiphertexts", false);
  setBool("supportsHierarchicalRotationKeys", false);
  setBool("supportsModulusChainReporting", false);
  setBool("supportsGetSize", false);
}

HeTraits::~HeTraits() = default;

unsigned long HeTraits::arithmeticModulus() const
{
  const nlohmann::json& value = getValue("arithmeticModulus");
  // The library would turn a boolean into 0 or 1; a modulus must be a number.
  if (value.is_boolean())
    throw nlohmann::json::type_error::create(
        302, "type must be number, but is boolean", &value);
  return value.get<unsigned long>();
}

void HeTraits::setArithmeticModulus(unsigned long value)
{
  setValue("arithmeticModulus", value);
}

} // namespace vantelis
