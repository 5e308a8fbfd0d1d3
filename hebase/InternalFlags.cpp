/*
 * Defines the scheme of the process-wide internal flags and loads them once, while the library
 * loads, from the resources directory. Loading takes the file only if it gives every scheme key,
 * with a value of that key's type, and no other key. A failed load is caught and its message kept.
 * vantelisInternalFlags then throws that message on every call, while getStartupLoadError lets
 * callers check the failure without an exception.
 */
#include "hebase/InternalFlags.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "hebase/utils/EnvironmentDirs.h"

namespace vantelis {

// Loading the file requires each of these keys, including outputNodesEps, the two intermediate
// error bounds and transformerComplexPackedMode, which have no accessor in this class. Adding an
// entry here without also adding it to the flags file makes every load fail.
const JsonScheme InternalFlags::scheme{
    {"pruneZeroPTiles", "bool",
     "When this flag is set, ptiles that are known to be all-zero may be skipped "
     "during some calculations, such as matrix multiplication. Defaults to false."},
    {"lazyGpu", "bool", ""},
    {"newScaleHandleAlgorithm", "bool", "use the new scale handle algorithm"},
    {"useTTTileMappingRepository", "bool", ""},
    {"extendedBootstrapping", "bool", ""},
    {"transformerUseSplitDims", "bool",
     "Whether transformer runs pack data with split dims."},
    {"useCircuitMTileNodes", "bool", ""},
    {"useGpuOptimizedDiagonalizedMatVecMul", "bool",
     "When on, the diag-mat-vec uses an algorithm optimized for GPU with lazy "
     "encoding, but it works in single thread."},
    {"timeEachTcNodeSeparately", "bool",
     "Whether internal timer profiling is applied to each node separately. When "
     "on, when running a tensor circuit with verbosity will have each node "
     "outputted with its timer information. This is useful for analysis but for "
     "large circuits (>2000 tensor nodes) may cause overhead."},
    {"cachedCircuitSave", "bool",
     "If true, running in circuit mode will save it to cachedCircuitPath."},
    {"cachedCircuitLoad", "bool",
     "If true, running in circuit mode will load from cache instead of recording."},
    {"cachedCircuitPath", "string", "The path to save / load the circuit into / from."},
    {"leveledRawValuesSimpleDupCompression", "bool",
     "Whether to compress circuit InputPtxt nodes using repeated real values. If "
     "true, LeveledRawValues will use a simple compression that looks for "
     "repeated sequences. See Types for consts defining sequence size."},
    {"allowPolyNormalization", "bool",
     "Whether polynomial nodes may be normalized to save multiplication depth. If "
     "true, polynomials may sometimes be normalized, depending on other "
     "considerations. See ActivationLayer. If false, they'll never be normalized."},
    {"multiTcNodeActivationCompression", "bool",
     "Whether packing compression is performed before groups of activation nodes. "
     "If true, groups of TcNodes (layers) identified as belonging to the same "
     "activation will perform compression in the beginning, and decompress in "
     "the output."},
    // "none" is the one mode this system knows (nothing here packs a
    // transformer's data as complex numbers); any other text is refused.
    {"transformerComplexPackedMode", "TransformerComplexPackedMode",
     "Type of complex packing used.", false, {"none"}},
    {"multiMemGpuCount", "int", "In the gpu_mem scheduling policy, how many gpus to use."},
    {"runPlainLayersOnHeInput", "bool",
     "This flag is only relevant when running a neural network. When this flag is "
     "set, we run the input of each layer of the neural network both in a "
     "plaintext version of the layer, with plaintext input, and in an HE version "
     "of the layer. We then report the difference between the results of the two "
     "runs. Defaults to false"},
    {"numUnfoldIterations", "int",
     "This flag is only relevant when running a generation neural network. It "
     "specifies the number of times the generation circuit should be run during "
     "inference. Defaults to -1, meaning that all updates that are applied on "
     "generation circuits are skipped."},
    {"outputNodesEps", "double",
     "After a NeuralNet run ends, this parameter specifies the maximum allowed "
     "error between the resulting output values and the expected output values, "
     "if such expected outputs are provided. The error between two vectors v1 and "
     "v2 is measured as mean_square(v1-v2)/(mean_square(v1)+mean-square(v2)). If "
     "\"outputNodesEps\" is -1, the error test is skipped and no error will be "
     "thrown due to a difference between the FHE and onnx outputs."},
    {"intermediateNodesAbsErrEps", "double",
     "When testing actual intermediate results vs expected intermediate results "
     "during a NeuralNet run, this parameter specifies the maximum allowed "
     "absolute error between any two values in the actual result and the "
     "expected result."},
    {"intermediateNodesRelErrEps", "double",
     "When testing actual intermediate results vs expected intermediate results "
     "during a NeuralNet run, this parameter specifies the maximum allowed "
     "relative error between any two values in the actual result and the "
     "expected result. This parameter defaults to 2, meaning that the test never "
     "fails, because the relative error is never more than 2 by definition."},
    {"mockupOverflowWarning", "bool",
     "If this parameter is true perform check whether the data in the "
     "MockupCiphertext went outside of the supported range"},
};

// Loading checks the whole document before storing any of it. When it throws, no flags object is
// made, and startupFlags keeps a null pointer.
InternalFlags::InternalFlags() { load(getFlagsFilePath()); }

InternalFlags::~InternalFlags() = default;

std::string InternalFlags::getFlagsFilePath()
{
  // The path follows the resources directory at each call, so the load error message computes it
  // again rather than storing it.
  return getResourcesDir() + "/default_vantelis_config.json";
}

namespace {

// The flags are read while the library loads, where an exception would end
// the host process. A failure is reported on standard error instead and
// raised again at the first use of the flags.
struct StartupFlags
{
  // InternalFlags::scheme is defined above startupFlags in this file, and objects in one file are
  // initialised in order of definition. So the scheme exists before this load checks keys against
  // it; moving startupFlags above it would break that.
  StartupFlags()
  {
    try {
      // Only std::exception is caught. After a catch, flags stays null, which is how
      // vantelisInternalFlags tells a failed load apart.
      flags = std::make_unique<InternalFlags>();
    } catch (const std::exception& e) {
      loadError = std::string("Cannot read the internal flags file ") +
                  InternalFlags::getFlagsFilePath() + ": " + e.what();
      std::cerr << loadError << std::endl;
    }
  }

  // Null exactly when the load threw; loadError is then non-empty, since it always starts with the
  // fixed message prefix.
  std::unique_ptr<InternalFlags> flags;
  std::string loadError;
};

StartupFlags startupFlags;

} // namespace

// Refers to the static object, so the reference stays valid until static objects are destroyed.
const std::string& InternalFlags::getStartupLoadError()
{
  return startupFlags.loadError;
}

InternalFlags& vantelisInternalFlags()
{
  // Nothing retries the load: after a failure each call throws the same saved message, even if the
  // file is fixed later.
  if (!startupFlags.flags)
    throw std::runtime_error(startupFlags.loadError);
  return *startupFlags.flags;
}

} // namespace vantelis
