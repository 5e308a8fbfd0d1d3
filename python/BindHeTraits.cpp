#include "python/PyvantelisBindings.h"

#include <string>

#include "hebase/HeTraits.h"

namespace py = pybind11;

namespace vantelis {

namespace {

void defBoolTrait(py::class_<HeTraits>& cls, const char* name, const std::string& key)
{
  cls.def_property(
      name, [key](const HeTraits& traits) { return traits.getBool(key); },
      [key](HeTraits& traits, bool value) { traits.setBool(key, value); });
}

} // namespace

void bindHeTraits(py::module_& m)
{
  py::class_<HeTraits> cls(m, "HeTraits", R"(
             A set of flags characterizing the underlying HE scheme
             (for example, whether the scheme supports bootstrapping).

             Examples:
             1. he_context.get_traits().supports_bootstrapping tells whether
                the context can bootstrap.
             2. if he_context.get_traits().supports_complex_numbers: ...
                takes a path only for schemes that support complex numbers.
             3. traits = he_context.get_traits(); traits.supports_bootstrapping = False
                changes only the copy held by traits.
             4. traits.supports_complex_numbers reads the copy back.
             )");

  defBoolTrait(cls, "supports_bootstrap_utils", "supportsCKKSBootstrapping");
  defBoolTrait(cls, "supports_bootstrapping", "supportsBootstrapping");
  defBoolTrait(cls, "supports_explicit_rescale", "supportsExplicitRescale");
  defBoolTrait(cls, "automatically_match_chain_indices_reduce",
               "automaticallyMatchChainIndicesReduce");
  defBoolTrait(cls, "automatically_match_chain_indices_increase_PTile",
               "automaticallyMatchChainIndicesIncreasePTile");
  defBoolTrait(cls, "arithmetic_requires_default_scale",
               "arithmeticRequiresDefaultScale");
  defBoolTrait(cls, "defers_rescale", "defersRescale");
  defBoolTrait(cls, "supports_explicit_chain_indices",
               "supportsExplicitChainIndices");
  defBoolTrait(cls, "supports_complex_numbers", "supportsComplexNumbers");
  defBoolTrait(cls, "supports_bitwise_operations", "supportsBitwiseOperations");
  defBoolTrait(cls, "is_modular_arithmetic", "isModularArithmetic");
  defBoolTrait(cls, "supports_scaled_encoding", "supportsScaledEncoding");
  cls.def_property("arithmetic_modulus", &HeTraits::arithmeticModulus,
                   &HeTraits::setArithmeticModulus);
  defBoolTrait(cls, "is_debug_empty", "isDebugEmpty");
  defBoolTrait(cls, "supports_decrypt_added_noise", "supportsDecryptAddedNoise");
  defBoolTrait(cls, "supports_sec_key_seed", "supportsSecKeySeed");
  defBoolTrait(cls, "supports_gpu", "supportsGpu");
  defBoolTrait(cls, "has_gpu_measures", "hasGpuMeasures");
  defBoolTrait(cls, "supports_handle_transparent_ciphertexts",
               "supportsHandleTransparentCiphertexts");
  defBoolTrait(cls, "supports_get_size", "supportsGetSize");
}

} // namespace vantelis
