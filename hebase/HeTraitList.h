#ifndef VANTELIS_HEBASE_HETRAITLIST_H
#define VANTELIS_HEBASE_HETRAITLIST_H

// Every trait of an HE backend, once: its key (also the name of its getter),
// its default and the description help shows. Each use expands the list with
// the row macros it needs:
//   SETTABLE(key, setter, pythonName, default, description)  a flag anyone may set
//   READ_ONLY(key, default, description)   a flag only a context sets, by key
//   NUMBER(key, setter, pythonName, default, description)    an unsigned number
//   SCHEME_ONLY(key, description)  described, but holds no value until stored
#define VANTELIS_HE_TRAITS(SETTABLE, READ_ONLY, NUMBER, SCHEME_ONLY) \
  SETTABLE(supportsCKKSBootstrapping, setSupportsCKKSBootstrapping, \
      "supports_bootstrap_utils", false, \
      "Whether the underlying He scheme supports CKKS bootstrapping") \
  SETTABLE(supportsBootstrapping, setSupportsBootstrapping, \
      "supports_bootstrapping", false, \
      "Whether the underlying He scheme supports bootstrapping.") \
  SETTABLE(supportsExplicitRescale, setSupportsExplicitRescale, \
      "supports_explicit_rescale", false, \
      "Whether the underlying He scheme supports explicit rescaling.") \
  READ_ONLY(supportsSetScale, false, \
      "Whether the underlying He scheme automatically manages chain " \
      "indices.") \
  SETTABLE(automaticallyMatchChainIndicesReduce, setAutomaticallyMatchChainIndicesReduce, \
      "automatically_match_chain_indices_reduce", false, \
      "When applying a binary operation between two CTiles or between a " \
      "CTile and a PTile, this trait specifies whether the underlying HE " \
      "scheme automatically reduces the chain index of the higher object to " \
      "match the chain index of the lower object.") \
  SETTABLE(automaticallyMatchChainIndicesIncreasePTile, setAutomaticallyMatchChainIndicesIncreasePTile, \
      "automatically_match_chain_indices_increase_PTile", false, \
      "When applying a binary operation between a CTile and a PTile where " \
      "the PTile has a lower chain index, this trait specifies whether the " \
      "underlying HE scheme automatically increases the chain index of the " \
      "PTile to match the chain index of the CTile.") \
  SCHEME_ONLY(internalHebaseChainIndicesAdjustmentsRequired, \
      "Whether the underlying He scheme requires to manually make chain " \
      "indices of two operands of a binary operation equal before " \
      "performing it.") \
  SETTABLE(arithmeticRequiresDefaultScale, setArithmeticRequiresDefaultScale, \
      "arithmetic_requires_default_scale", false, \
      "Whether the underlying He scheme supports arithmetic involving " \
      "ciphertexts that are not at the default scale.") \
  SETTABLE(defersRescale, setDefersRescale, \
      "defers_rescale", false, \
      "Whether rescales are deferred till next multiplication.") \
  SETTABLE(supportsExplicitChainIndices, setSupportsExplicitChainIndices, \
      "supports_explicit_chain_indices", false, \
      "Whether the underlying He scheme supports explicit chain indices.") \
  SETTABLE(supportsComplexNumbers, setSupportsComplexNumbers, \
      "supports_complex_numbers", false, \
      "Whether the underlying He scheme supports complex numbers.") \
  SETTABLE(supportsBitwiseOperations, setSupportsBitwiseOperations, \
      "supports_bitwise_operations", false, \
      "Whether the underlying He scheme supports bitwise operations.") \
  READ_ONLY(supportsValuesLimitation, false, \
      "Whether the underlying He context supports retrieving maximal " \
      "allowed values for each chain index.") \
  READ_ONLY(supportsBsValuesLimitation, false, \
      "Whether the underlying He context supports retrieving maximal " \
      "allowed values going through a bootstrap operation.") \
  READ_ONLY(bsRequiresExtraRotationKeys, false, \
      "Whether the underlying He context, while bootstrappable, requires " \
      "extra rotation keys other than all the positive and negative powers " \
      "of two.") \
  SETTABLE(isModularArithmetic, setIsModularArithmetic, \
      "is_modular_arithmetic", false, \
      "Whether the arithmetic of the underlying He scheme is modular.") \
  SETTABLE(supportsScaledEncoding, setSupportsScaledEncoding, \
      "supports_scaled_encoding", false, \
      "Whether the underlying He scheme allows the user to provide a scale " \
      "upon encoding.") \
  READ_ONLY(supportsScaleReporting, false, \
      "Whether the underlying He scheme can report the scale of a " \
      "ciphertext or a plaintext.") \
  NUMBER(arithmeticModulus, setArithmeticModulus, \
      "arithmetic_modulus", 0, \
      "In case the arithmetic of the underlying He scheme is modular, this " \
      "will contain the arithmetic modulus.") \
  SETTABLE(isDebugEmpty, setIsDebugEmpty, \
      "is_debug_empty", false, \
      "Whether the underlying He scheme is an empty context (i.e. it can " \
      "only create empty ciphertexts and plaintexts). Such contexts can be " \
      "used to keep track of the metadata of a ciphertext without having to " \
      "do heavy computations. See also EmptyContext.") \
  READ_ONLY(isDebug, false, \
      "Whether the underlying He scheme is a debug context. This context " \
      "holds both an encrypted and a plaintext copy of the data for each " \
      "ciphertext. After each FHE operation, the encrypted copy is " \
      "decrypted and compared to the plain copy. An error is thrown if the " \
      "error between the two copies surpasses a certain threshold.") \
  SETTABLE(supportsDecryptAddedNoise, setSupportsDecryptAddedNoise, \
      "supports_decrypt_added_noise", false, \
      "Whether the underlying he scheme supports the \"decrypt added " \
      "noise\"technique.The \"decrypt added noise\" technique is a " \
      "technique used to tackle a chosen cipher text attack on the CKKS " \
      "scheme by adding some noise to decrypted ciphertexts.") \
  READ_ONLY(isMockup, false, \
      "True when the underlying He scheme is a mockup scheme, i.e., a " \
      "scheme that performs all the operations on plain values.") \
  READ_ONLY(isCircuit, false, \
      "True when the underlying He scheme is a circuit scheme used for " \
      "recording a circuit of HE operations.") \
  READ_ONLY(supportsInitFromConfigRequirement, true, \
      "Whether the underlying He scheme can be initialized from an " \
      "HeConfigRequirement object.") \
  SETTABLE(supportsSecKeySeed, setSupportsSecKeySeed, \
      "supports_sec_key_seed", false, \
      "Whether the underlying He scheme supports secret key generation from " \
      "seed.") \
  SETTABLE(supportsGpu, setSupportsGpu, \
      "supports_gpu", false, \
      "Whether the underlying He scheme supports using GPU.") \
  SETTABLE(hasGpuMeasures, setHasGpuMeasures, \
      "has_gpu_measures", false, \
      "Whether the underlying He scheme has GPU measures(time estimations).") \
  READ_ONLY(supportsBootstrapRealOptimization, false, \
      "Whether the underlying He scheme supports bootstrap optimization for " \
      "two ciphertexts at once. I.e., offers a non-trivial implementation " \
      "for the BootstrapEvaluator::bootstrapReal method.") \
  SETTABLE(supportsHandleTransparentCiphertexts, setSupportsHandleTransparentCiphertexts, \
      "supports_handle_transparent_ciphertexts", false, \
      "Whether the underlying He scheme supports checking whether a given " \
      "ciphertext is transparent, i.e. does not require a secret key to " \
      "decrypt. For schemes that support this trait, ciphertext that are " \
      "identified as transparent are handled automatically by Vantelis.") \
  READ_ONLY(supportsHierarchicalRotationKeys, false, \
      "Whether the underlying He scheme supports hierarchical rotation " \
      "keys.") \
  READ_ONLY(supportsModulusChainReporting, false, \
      "Whether the underlying He scheme can report the primes that comprise " \
      "the modulus chain of the context.") \
  SETTABLE(supportsGetSize, setSupportsGetSize, \
      "supports_get_size", false, \
      "Whether the underlying He scheme can report the size of the " \
      "ciphertext in terms of the number of contained poynomials. The size " \
      "is normally 2 but may grow to 3 in a non-relinearized product.")

#endif
