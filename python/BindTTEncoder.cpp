/*
 * Exposes the tile tensor encoder to Python, turning numpy arrays of reals into plaintext or
 * encrypted tile tensors and back. Each converting method checks its array through
 * CheckedRealArray and builds a DoubleTensor from it. It then fills a new tensor made with the
 * encoder's own context and hands that tensor to ownForPython. Decoding methods turn the resulting
 * DoubleTensor back into a numpy array, while encrypt and decrypt write into a result tensor the
 * caller supplies.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <string>

#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/GenericPackingConfig.h"
#include "math/PTileTensor.h"
#include "hebase/Encoder.h"
#include "math/TTEncoder.h"
#include "python/NumpyUtils.h"
#include "python/TensorOwnership.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Tag types naming the parameter words vals and expected_vals for the checked real-array
// conversions; each word matches the py::arg of the method that uses it.
struct ValsParam
{
  static RealParamWords words() { return {"vals"}; }
};

struct ExpectedValsParam
{
  static RealParamWords words() { return {"expected_vals"}; }
};

using Vals = CheckedRealArray<ValsParam>;

} // namespace

void bindTTEncoder(py::module_& m)
{
  // keep_alive<1, 2> keeps the HeContext alive for as long as the TTEncoder built from a reference
  // to it. get_encoder's reference_internal in turn keeps the TTEncoder alive while the returned
  // encoder is in use.
  py::class_<TTEncoder>(m, "TTEncoder", R"(
    An encoder for tile tensors: encodes and/or encrypts a tensor into a tile
    tensor, and back again.
    )")
      .def(py::init<const HeContext&>(), R"(
             A constructor from HeContext; constructs an empty object.

             :param he: The context.
             :type he: HeContext
             )",
           py::arg("he"), py::keep_alive<1, 2>())
      .def("get_encoder", &TTEncoder::getEncoder, R"(
             Returns a reference to the basic encoder used by the TTEncoder.
             )",
           py::return_value_policy::reference_internal)
      .def("encode",
           [](const TTEncoder& self, const TTShape& shape, const Vals& vals, int ci) {
             // Made with the encoder's context, then filled by encode. A chain_index of -1, the
             // default, is passed on to encode unchanged.
             PTileTensor res(self.getContext());
             self.encode(res, shape, numpyToDoubleTensor(vals.array), ci);
             return ownForPython(std::move(res));
           },
           realValuesDoc("\n    Encodes vals into a plaintext tensor of the given shape.\n    ",
                         "vals")
               .c_str(),
           py::arg("shape"), py::arg("vals"), py::arg("chain_index") = -1)
      .def("decode_double",
           [](const TTEncoder& self, const PTileTensor& src) {
             // Decodes the const plaintext into a DoubleTensor and converts that to a numpy array
             // for the caller.
             return doubleTensorToNumpy(self.decodeDouble(src));
           },
           py::arg("src"))
      .def("encrypt", &TTEncoder::encrypt, R"(
             Encrypt.

             :param res: The resulting CTileTensor.
             :type res: CTileTensor
             :param src: The input PTileTensor.
             :type src: PTileTensor
             )",
           py::arg("res"), py::arg("src"))
      .def("decrypt", &TTEncoder::decrypt, R"(
             Decrypt.

             :param res: The resulting PTileTensor.
             :type res: PTileTensor
             :param src: The input CTileTensor.
             :type src: CTileTensor
             )",
           py::arg("res"), py::arg("src"))
      .def("encode_encrypt",
           [](const TTEncoder& self, const TTShape& shape, const Vals& vals, int ci) {
             CTileTensor res(self.getContext());
             self.encodeEncrypt(res, shape, numpyToDoubleTensor(vals.array), ci);
             return ownForPython(std::move(res));
           },
           realValuesDoc("\n    Encodes and encrypts vals into a tensor of the given shape.\n    ",
                         "vals")
               .c_str(),
           py::arg("shape"), py::arg("vals"), py::arg("chain_index") = -1)
      .def("encode_encrypt_generic_packing",
           [](const TTEncoder& self, const Vals& vals, const GenericPackingConfig& config) {
             // The default config is a single GenericPackingConfig made when the method is bound.
             // pybind11 stores that default once and passes the same object to every call that
             // omits it. This also needs GenericPackingConfig registered before this binding runs,
             // or the import fails.
             CTileTensor res(self.getContext());
             self.encodeEncryptGenericPacking(res, numpyToDoubleTensor(vals.array), config);
             return ownForPython(std::move(res));
           },
           realValuesDoc("\n    Encodes and encrypts vals by the generic packing.\n    ", "vals")
               .c_str(),
           py::arg("vals"),
           py::arg("generic_packing_config") = std::make_shared<GenericPackingConfig>())
      .def("decrypt_decode_double",
           [](const TTEncoder& self, const CTileTensor& src) {
             return doubleTensorToNumpy(self.decryptDecodeDouble(src));
           },
           py::arg("src"))
      .def("assert_equals",
           [](const TTEncoder& self, const CTileTensor& c, const std::string& title,
              const CheckedRealArray<ExpectedValsParam>& expected, double eps, bool percent) {
             // Returns whatever assertEquals returns; eps defaults to 1e-6 and percent to false.
             return self.assertEquals(c, title, numpyToDoubleTensor(expected.array), eps,
                                      percent);
           },
           realValuesDoc("\n    Verifies that c decrypts to expected_vals within eps.\n    ",
                         "expected_vals")
               .c_str(),
           py::arg("c"), py::arg("title"), py::arg("expected_vals"), py::arg("eps") = 1e-6,
           py::arg("percent") = false);
}

} // namespace vantelis
