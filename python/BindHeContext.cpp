/*
 * Exposes the abstract HeContext to Python as a class whose methods mostly forward straight to the
 * C++ members, with thin adapters where the types differ. File names arrive as PathArg. Byte
 * buffers are copied into binary input streams. Saves made into an output stream are collected as
 * bytes by saveToBytes. Printed text is gathered in a TextStream and returned as a str, and the
 * modulus chain is copied into a numpy array. Every new context this file hands to Python, from
 * either create overload or from clone, first passes through ContextLifetime::remember.
 */
#include "python/PyvantelisBindings.h"

#include <sstream>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "hebase/HeContext.h"
#include "hebase/utils/DecimalText.h"
#include "python/BytesUtils.h"
#include "python/ContextLifetime.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

// Registers HeContext on module m. It must run after Printable is bound, because pybind11 looks up
// a listed base class when the derived class is registered. It must also run before subclasses
// such as TrackingContext are bound, for the same reason.
void bindHeContext(py::module_& m)
{
  // The shared_ptr holder lets Python and C++ share ownership of one context. TrackingContext and
  // MockupContext declare the same holder type, which pybind11 needs in order to treat them as
  // HeContext. No py::init is bound here, so instances come only from create, clone or a subclass
  // constructor.
  py::class_<HeContext, Printable, std::shared_ptr<HeContext>>(m, "HeContext", R"(
             An abstract class representing the bundle of all data structures and
             keys of one HE library and scheme.
             A context holds either a key pair, allowing all operations including
             decryption, or only public keys, allowing everything but decryption.
             To use it, initialize one of the concrete subclasses (for example
             OrvaleCkksContext), then work through the generic HeContext reference.
             )")
      .def_static(
          "create",
          [](const std::string& contextName, const HeConfigRequirement& req) {
            // Builds the named context with the given requirement, then returns what
            // ContextLifetime::remember yields for it, so the context passes through remember
            // before Python first sees it. An unknown name raises from inside HeContext::create,
            // not from this lambda.
            return ContextLifetime::remember(HeContext::create(contextName, req));
          },
          R"(
             Creates and returns an initialized HE context given a context name
             and config requirement.

             :param context_name: The name of a registered context.
             :type context_name: str
             :param req: The configuration requirement.
             :type req: HeConfigRequirement
             :rtype: HeContext
             :raises RuntimeError: If no context is registered under the name.
             )",
          py::arg("context_name"), py::arg("req"))
      .def_static(
          "create",
          [](const std::vector<std::string>& names) {
            // pybind11 tries the two create overloads in registration order. One takes a str plus
            // a requirement and this one takes a single list, so a call matches only one of them.
            // The context picked from the list goes through ContextLifetime::remember just like
            // the one above.
            return ContextLifetime::remember(HeContext::create(names));
          },
          R"(
                    Creates an HE context instance from the first available
                    context name.

                    :param prioritized_context_names: Context names, highest priority first.
                    :type prioritized_context_names: list of str
                    :rtype: HeContext
                    :raise ValueError: If no matching context is found.
                    )",
          py::arg("prioritized_context_names"))
      .def(
          "clone",
          [](const HeContext& he) { return ContextLifetime::remember(he.clone()); },
          R"(
             Returns an uninitialized context of the same type.

             :rtype: HeContext
             )")
      .def("init_for_generic_packing", &HeContext::initForGenericPacking, R"(
             Initializes the context for generic packing, with parameters
             the backend chooses at 128-bit security: 40 bits of fractional
             and 10 of integer precision. The default makes the largest
             context the backend supports, bootstrapping by itself where the
             backend can, with the deepest multiplication it allows; light
             makes a multiplication depth of 10 with the fewest slots that
             hold it.

             This is a real, secure context and it is costly to make: on
             SEAL CKKS with 2 threads, light takes about 2 GB of memory and
             7 seconds or more (16384 slots), and the default about 6 GB and
             40 seconds or more (16384 slots and 19 levels).
             For tests and trials, create a small insecure context instead
             (HeConfigRequirement.insecure). A backend that has no feasible
             setup of this kind, such as the mockup, raises RuntimeError.

             :param light: Whether to use a lighter context with a smaller
                           multiplication depth. Defaults to false.
             :type light: bool
             )",
           py::arg("light") = false)
      .def("has_secret_key", &HeContext::hasSecretKey, R"(
             Returns whether this context holds a secret key. Without one,
             decryption and everything relying on it is unavailable and throws.

             :rtype: bool
             )")
      .def("slot_count", &HeContext::slotCount, R"(
             Returns the number of slots in each CTile and PTile created over this context.

             :rtype: int
             )")
      .def("get_context_id", &HeContext::getContextId, R"(
             Returns the id that identifies the key set this context uses.

             :rtype: int
             )")
      .def("get_top_chain_index", &HeContext::getTopChainIndex, R"(
             Returns the highest available chain index, where the scheme has one.

             :rtype: int
             )")
      .def("get_security_level", &HeContext::getSecurityLevel, R"(
             Returns the security level supplied by this context.

             :rtype: int
             )")
      .def(
          "print_signature",
          [](const HeContext& he) {
            // The signature is collected in a TextStream instead of a C++ output stream, so that
            // Python receives it as a returned str rather than as printed output.
            TextStream out;
            he.printSignature(out);
            // str() returns everything printSignature wrote, and pybind11 converts the std::string
            // into a Python str.
            return out.str();
          },
          R"(
            Prints a summary of library details and configuration params.

            :rtype: str
            )")
      .def(
          "get_modulus_chain",
          [](const HeContext& he) {
            // getModulusChain returns a shared pointer to the vector. The lambda only reads
            // through it and keeps no reference, so the array below owns a separate copy whose
            // lifetime belongs to Python alone.
            std::shared_ptr<std::vector<uint64_t>> chain = he.getModulusChain();
            // Allocates a one-dimensional uint64 array of exactly the chain's length, for example
            // 3 elements for a chain of 3 primes. The cast is needed because the numpy constructor
            // takes a signed py::ssize_t while size() is unsigned.
            py::array_t<uint64_t> result(static_cast<py::ssize_t>(chain->size()));
            // Copies in chain order, so result[0] is the chain's first prime. An empty chain
            // yields a length-0 array and nothing is copied.
            std::copy(chain->begin(), chain->end(), result.mutable_data());
            return result;
          },
          R"(
             Returns the value of each prime in the modulus chain, where applicable.

             :rtype: numpy array of uint64
             )")
      .def("get_traits", &HeContext::getTraits, R"(
             Returns an HeTraits object with properties of the underlying scheme.

             :rtype: HeTraits
             )",
           py::return_value_policy::copy)
      .def(
          "save_secret_key_to_file",
          [](HeContext& he, const PathArg& fileName, bool seedOnly) {
            // The PathArg is passed straight to saveSecretKeyToFile. seed_only defaults to false,
            // so a plain call writes the full key rather than its seed.
            he.saveSecretKeyToFile(fileName, seedOnly);
          },
          R"(
             Saves the secret key to a file.

             :param file_name: The file to write to.
             :type file_name: str
             :param seed_only: Save only the seed that controls the randomness of
                               the key. Defaults to false.
             :type seed_only: bool
             :raises RuntimeError: If this context has no secret key.
             )",
           py::arg("file_name"), py::arg("seed_only") = false)
      .def(
          "load_secret_key_from_file",
          [](HeContext& he, const PathArg& fileName, bool seedOnly) {
            // seed_only follows the docstrings of both methods: true reads a seed and generates
            // the key from it, false reads a whole key. Loading therefore pairs with how
            // save_secret_key_to_file was called.
            he.loadSecretKeyFromFile(fileName, seedOnly);
          },
          R"(
             Loads a secret key from a file.

             :param file_name: The file to read from.
             :type file_name: str
             :param seed_only: Generate the key from a loaded seed. Defaults to false.
             :type seed_only: bool
             :raises RuntimeError: If this context already has a secret key.
             )",
           py::arg("file_name"), py::arg("seed_only") = false)
      .def("get_num_devices_of_type", &HeContext::getNumDevicesOfType, R"(
             Returns how many devices of the given type the context may use.

             :param type: The device type.
             :type type: DeviceType
             :rtype: int
             )",
           py::arg("type"))
      .def("get_default_device", &HeContext::getDefaultDevice, R"(
             Returns the default device of the ciphertexts and plaintexts this
             context creates.

             :rtype: DeviceType, int
             )")
      .def("get_hybrid_device_utilization", &HeContext::getHybridDeviceUtilization,
           R"(
             Returns indication for whether a policy of hybrid utilization of
             devices of different types is applied.

             :rtype: boolean
             )")
      .def("set_default_device", &HeContext::setDefaultDevice, R"(
             Sets the default device of new ciphertexts and plaintexts, and the
             hybrid policy, which applies only with DEVICE_CPU as default device
             and lets the GPU take over parts of the computation such as bootstraps.

             :param type: The device type.
             :type type: DeviceType
             :param device_id: The device id. Defaults to 0.
             :type device_id: int
             :param hybrid_utilization: Whether to use devices of different types.
                                        Defaults to false.
             :type hybrid_utilization: bool
             )",
           py::arg("type"), py::arg("device_id") = 0,
           py::arg("hybrid_utilization") = false)
      .def("get_default_scale", &HeContext::getDefaultScale, R"(
             Returns default scale used in encoding (where applicable).

             :rtype: double
             )")
      .def("set_default_scale", &HeContext::setDefaultScale, R"(
             Sets the default scale used in encoding (where applicable).

             :param v: The new default scale.
             :type v: double
             )",
           py::arg("v"))
      .def("get_automatic_bootstrapping", &HeContext::getAutomaticBootstrapping, R"(
             Returns whether ciphertexts created with this context are
             bootstrapped automatically when needed.

             :rtype: bool
             )")
      .def("set_automatic_bootstrapping", &HeContext::setAutomaticBootstrapping, R"(
             Sets whether ciphertexts created with this context are
             bootstrapped automatically when needed.

             :param v: The new value.
             :type v: bool
             :raises RuntimeError: If set to true on a context that does not
                                   support bootstrapping.
             )",
           py::arg("v"))
      .def("get_signature", &HeContext::getSignature, R"(
             Returns a signature that tells contexts apart well enough to load
             stored contexts by signature.

             :rtype: str
             )")
      .def(
          "save_secret_key",
          [](HeContext& he, bool seedOnly) {
            // saveToBytes hands the inner lambda an output stream and returns what was written as
            // Python bytes. The inner lambda captures he and seedOnly by reference. That holds
            // because saveToBytes must run it before it can return those bytes.
            return saveToBytes(
                [&](std::ostream& out) { he.saveSecretKey(out, seedOnly); });
          },
          R"(
             Saves the secret key to a buffer.

             :param seed_only: Save only the seed that controls the randomness of
                               the key. Defaults to false.
             :type seed_only: bool
             :rtype: bytes
             :raises RuntimeError: If this context has no secret key, or seed_only
                                   is asked of a context without seed support.
             )",
          py::arg("seed_only") = false)
      .def(
          "load_secret_key",
          [](HeContext& he, const py::bytes& buf, bool seedOnly) {
            // Converting py::bytes to std::string copies the whole buffer, embedded zero bytes
            // included. The key is then read from this private copy, so the Python object is never
            // referred to again.
            std::istringstream in(std::string(buf), std::ios::in | std::ios::binary);
            // "The buffer" is passed to loadWholeSecretKey as the label of this in-memory source,
            // where the file-based loaders have a path instead.
            he.loadWholeSecretKey(in, seedOnly, "The buffer");
          },
          R"(
             Loads a secret key from a buffer.

             :param buf: The buffer to load from.
             :type buf: bytes
             :param seed_only: Generate the key from a loaded seed. Defaults to false.
             :type seed_only: bool
             :raises RuntimeError: If this context already has a secret key, or
                                   seed_only is asked of a context without seed support.
             )",
          py::arg("buf"), py::arg("seed_only") = false)
      .def("get_library_name", &HeContext::getLibraryName, R"(
             Returns the name of the underlying library.

             :rtype: string
             )")
      .def("get_scheme_name", &HeContext::getSchemeName, R"(
             Returns the name of the underlying scheme.

             :rtype: string
             )")
      .def("save_to_file",
           [](const HeContext& he, const PathArg& fileName) {
             // This overload and the next differ only in argument count, so pybind11 picks one by
             // whether a PublicFunctions is passed. The byte count from saveToFile is returned to
             // Python as an int.
             return he.saveToFile(fileName);
           },
           R"(
             Saves this context to a file, with the public keys it was initialized with.

             :param file_name: The file to write to.
             :type file_name: str
             :return: The number of bytes written.
             :rtype: int
             )",
           py::arg("file_name"))
      .def("save_to_file",
           [](const HeContext& he, const PathArg& fileName,
              const PublicFunctions& publicFunctions) {
             // The keyword for the PublicFunctions argument here is spelled public_fuctions, while
             // save_to_buffer uses public_functions. A keyword call must use the spelling of the
             // method it calls, or pybind11 finds no matching overload.
             return he.saveToFile(fileName, publicFunctions);
           },
           R"(
             Saves this context to a file, with the public keys that the given
             PublicFunctions ask for.

             :param file_name: The file to write to.
             :type file_name: str
             :param public_fuctions: Which public keys to save.
             :type public_fuctions: PublicFunctions
             :return: The number of bytes written.
             :rtype: int
             )",
           py::arg("file_name"), py::arg("public_fuctions"))
      .def(
          "load_from_file",
          [](HeContext& he, const PathArg& fileName) { return he.loadFromFile(fileName); },
          R"(
             Loads a context saved by save_to_file into this uninitialized context.

             :param file_name: The file to read from.
             :type file_name: str
             :return: The number of bytes read.
             :rtype: int
             )",
           py::arg("file_name"))
      .def(
          "save_to_buffer",
          [](const HeContext& he) {
            // Chosen when no PublicFunctions is given. save writes into the stream that
            // saveToBytes supplies, and the result reaches Python as bytes.
            return saveToBytes([&](std::ostream& out) { he.save(out); });
          },
          R"(
        Saves this HeContext into a buffer.

        :return: a memory buffer containing the saved object.
        :rtype: bytes
        )")
      .def(
          "save_to_buffer",
          [](const HeContext& he, const PublicFunctions& publicFunctions) {
            // Forwards publicFunctions to save, so the buffer holds only the public keys they ask
            // for. Both lambdas capture by reference, and saveToBytes finishes with them before
            // returning.
            return saveToBytes(
                [&](std::ostream& out) { he.save(out, publicFunctions); });
          },
          R"(
        Saves this HeContext into a buffer, with the public keys that the
        given PublicFunctions ask for.

        :param public_functions: Which public keys to save.
        :type public_functions: PublicFunctions
        :return: a memory buffer containing the saved object.
        :rtype: bytes
        )",
          py::arg("public_functions"))
      .def(
          "load_from_buffer",
          [](HeContext& he, const py::bytes& buf) {
            // The bytes are copied into a std::string and read through an input stream, so the
            // load never reaches back into the Python object. As with load_secret_key, "The
            // buffer" is the label passed for the source.
            std::istringstream in(std::string(buf), std::ios::in | std::ios::binary);
            // The byte count that the load returns is not handed to Python.
            he.loadWhole(in, "The buffer");
          },
          R"(
        Loads this HeContext from a buffer.

        :param buf: a memory buffer to load the object from.
        :type buf: bytes
        )",
          py::arg("buf"))
      .def("public_functions_supported", &HeContext::publicFunctionsSupported, R"(
             Returns whether this context supports the given PublicFunctions.

             :param public_functions: The functionalities to check.
             :type public_functions: PublicFunctions
             :rtype: bool
             )",
           py::arg("public_functions"))
      .def("get_public_functions", &HeContext::getPublicFunctions, R"(
             Returns the functionalities the public keys of this context support.

             :rtype: PublicFunctions
             )",
           py::return_value_policy::copy)
      .def("get_he_config_requirement", &HeContext::getHeConfigRequirement, R"(
            Returns the actual HeConfigRequirement object used by this
            HeContext, obtained by applying getActualConfigRequirement over the
            HeConfigRequirement object provided when initializing this HeContext.

            :rtype: HeConfigRequirement
            )",
           py::return_value_policy::copy)
      .def("get_min_feasible_num_slots", &HeContext::getMinFeasibleNumSlots, R"(
             Returns the smallest number of slots that meets the other fields of
             req, or -1 when there is none. Every field but numSlots must be set;
             numSlots is ignored.

             :param req: The configuration requirement.
             :type req: HeConfigRequirement
             :rtype: int
             )",
           py::arg("req"))
      .def_static("is_registered_context", &HeContext::isRegisteredHeContext, R"(
                    Returns indication to whether a registered context
                    exists under a given context name.

                    :param context_name: The context name.
                    :type context_name: str
                    :rtype: bool
                    )",
                  py::arg("context_name"));
}

} // namespace vantelis
