/*
 * Binds Encoder to Python with the following: construction from a context; device, scale and
 * decrypt-noise settings; overloaded encode and encode_encrypt for integral, real and complex
 * scalars and arrays; decoding and decryption back to numpy arrays; error statistics; and equality
 * checks. Every tile created here is built on the context that the encoder's implementation
 * reports and is returned through ContextLifetime::tie. Numpy inputs are converted to std::vector
 * values before the Encoder call, and the vectors that come back are converted to numpy arrays.
 * The small Param structs give the argument names that the checked wrappers use, and three shared
 * docstrings cover the overload groups.
 */
#include "python/PyvantelisBindings.h"

#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/utils/DecimalText.h"
#include "python/ContextLifetime.h"
#include "python/NumericArgs.h"
#include "python/NumpyUtils.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Names the vals argument for ComplexValues in the list forms of encode and encode_encrypt.
struct ValsParam
{
  static RealParamWords words() { return {"vals"}; }
};

// Names the expected_vals argument for the complex overload of assert_equals.
struct ExpectedValsParam
{
  static RealParamWords words() { return {"expected_vals"}; }
};

// Names the expected_z argument for print_error_stats.
struct ExpectedZParam
{
  static RealParamWords words() { return {"expected_z"}; }
};

// Encodes into a new tile of the encoder's context; the tile handed to
// Python keeps that context alive.
template <class Value>
std::shared_ptr<PTile> encodeTile(const Encoder& encoder, const Value& value,
                                  int chainIndex)
{
  // The tile is built on the context that the encoder's implementation reports, not on any context
  // passed in from Python.
  const HeContext& he = encoder.getImpl().getHeContext();
  // An empty tile is created first and encode fills it. chainIndex goes through unchanged and is
  // -1 when Python leaves it out.
  auto res = std::make_shared<PTile>(he);
  encoder.encode(*res, value, chainIndex);
  // The tied pointer is what Python receives, so the PTile and its context stay connected through
  // ContextLifetime.
  return ContextLifetime::tie(std::move(res), he);
}

// Follows the same pattern as encodeTile, but encodeEncrypt fills a CTile, which is tied to the
// same context.
template <class Value>
std::shared_ptr<CTile> encodeEncryptTile(const Encoder& encoder, const Value& value,
                                         int chainIndex)
{
  const HeContext& he = encoder.getImpl().getHeContext();
  auto res = std::make_shared<CTile>(he);
  encoder.encodeEncrypt(*res, value, chainIndex);
  return ContextLifetime::tie(std::move(res), he);
}

// Shared by all six encode overloads, so help() shows one description for them.
const char* const ENCODE_DOC = R"(
             Encodes the given value into a new PTile.
             A scalar goes into every slot, which is usually more efficient than
             encoding a list. A shorter list leaves the remaining slots zero; a
             longer one raises RuntimeError.

             :param val: The value(s) to encode.
             :param chain_index: The chain index to encode at. Defaults to -1.
                                 Ignored for contexts that are not CKKS contexts.
             :type chain_index: int
             :rtype: PTile
             )";

// Shared by all six encode_encrypt overloads.
const char* const ENCODE_ENCRYPT_DOC = R"(
             Encodes and encrypts the given value into a new CTile.
             A scalar goes into every slot, which is usually more efficient than
             encoding a list. A shorter list leaves the remaining slots zero; a
             longer one raises RuntimeError.

             :param vals: The value(s) to encode.
             :param chain_index: The chain index to encode at. Defaults to -1.
                                 Ignored for contexts that are not CKKS contexts.
             :type chain_index: int
             :rtype: CTile
             )";

// Shared by the three assert_equals overloads, whose expected values may be ints, reals or complex
// numbers.
const char* const ASSERT_EQUALS_DOC = R"(
             Checks that the decrypted content of c equals the expected values,
             up to an absolute (or relative) difference of eps, and returns the
             largest difference found.

             :param c: The ciphertext to check.
             :type c: CTile
             :param title: A title for the report printed on failure.
             :type title: str
             :param expected_vals: The expected values.
             :param eps: The largest accepted difference. Defaults to 1e-6.
             :type eps: float
             :param percent: Whether eps bounds the relative difference. Defaults to false.
             :type percent: bool
             :rtype: float
             :raises RuntimeError: If a slot differs by more than eps.
             )";

} // namespace

void bindEncoder(py::module_& m)
{
  // Uses pybind11's default holder. The keep_alive<1, 2> on the constructor keeps the Python
  // HeContext argument alive while the encoder lives, since the encoder is built from a reference
  // to it.
  py::class_<Encoder>(m, "Encoder", R"(
             A class that encodes, encrypts, decodes and decrypts ciphertexts and plaintexts.
             )")
      .def(py::init<const HeContext&>(), R"(
             Constructs an encoder for the given context.

             :param he: The context.
             :type he: HeContext
             )",
           py::arg("he"), py::keep_alive<1, 2>())
      .def("set_default_device", &Encoder::setDefaultDevice, R"(
             Sets the default device of the ciphertexts and plaintexts generated
             using this encoder.

             :param type: The device type.
             :type type: DeviceType
             :param device_id: The device id. Defaults to 0.
             :type device_id: int
             )",
           py::arg("type"), py::arg("device_id") = 0)
      .def("get_default_device", &Encoder::getDefaultDevice, R"(
             Returns the default device of the ciphertexts and plaintexts generated using this HeContext.

             :rtype: DeviceType, int
             )")
      .def("set_default_scale", &Encoder::setDefaultScale, R"(
             Default scale is a parameter relevant to CKKS-like schemes.
             It is the scale used to encode values into plaintext/ciphertext.
             If left unset, the encoder will use the scheme's default.
             After setting, the encoder will use the given value.
             setDefaultScale sets the scale that the encoder will use henceforth.

             :param scale: The new default scale.
             :type scale: double
             )",
           py::arg("scale"))
      .def("get_default_scale", &Encoder::getDefaultScale, R"(
             Returns the default scale used to encode values at the given chain
             index: the scale set by set_default_scale, or the context's default
             when none was set.

             :param chain_index: The chain index.
             :type chain_index: int
             :rtype: float
             )",
           py::arg("chain_index"))
      .def("restore_default_scale", &Encoder::restoreDefaultScale, R"(
             Restores the default scale to the default scale defined by the HeContext object.
             )")
      .def("set_decrypt_added_noise_enabled", &Encoder::setDecryptAddedNoiseEnabled,
           R"(
             Allows to determine whether to enable the decrypt added noise.
             The default behaviour for libraries that supports this feature is to have it enabled.
             Decrypt added noise is relevant to CKKS scheme for the purpose of ensuring security.
             reference: On the Security of Homomorphic Encryption on Approximate Numbers.

             :param val: A boolean indicating whether to enable the decrypt added noise.
             :type val: bool
             )",
           py::arg("val"))
      .def("get_decrypt_added_noise_enabled", &Encoder::getDecryptAddedNoiseEnabled,
           R"(
             Returns a boolean indicating whether to enable the decrypt added noise.

             :rtype: bool
             )")
      .def("set_decrypt_added_noise_precision",
           &Encoder::setDecryptAddedNoisePrecision, R"(
             Allows to set the level of precision to be preserved in the process of adding
             decrypt noise, if the decrypt added noise is enabled.
             If decrypt added noise is not enabled, this value is ignored.

             :param val: An integer indicating precision to be preserved.
             :type val: int
             :raises RuntimeError: If the undelying library does not support decrypt added noise.
             )")
      .def("get_decrypt_added_noise_precision",
           &Encoder::getDecryptAddedNoisePrecision, R"(
             Returns an integer indicating precision to be preserved.

             :rtype: int
             :raises RuntimeError: If the undelying library does not support decrypt added noise.
             )")
      .def(
          "encode",
          [](const Encoder& encoder, const IntegralScalar& val, int chainIndex) {
            // pybind11 tries overloads in the order they are registered: first all of them without
            // implicit conversion, then with it. As a result, integral scalars are matched before
            // real and complex ones.
            return encodeTile(encoder, val.value, chainIndex);
          },
          ENCODE_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode",
          [](const Encoder& encoder, const RealScalar& val, int chainIndex) {
            // A scalar that does not match as integral can land here; per the docstring, a scalar
            // fills every slot.
            return encodeTile(encoder, val.value, chainIndex);
          },
          ENCODE_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode",
          [](const Encoder& encoder, const ComplexScalar& val, int chainIndex) {
            // Complex scalars come last among the scalar forms.
            return encodeTile(encoder, val.value, chainIndex);
          },
          ENCODE_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode",
          [](const Encoder& encoder, const IntegralArray& val, int chainIndex) {
            // An integer numpy array is converted to a std::vector of ints before encoding.
            return encodeTile(encoder, numpyToIntVector(val.array), chainIndex);
          },
          ENCODE_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode",
          [](const Encoder& encoder, const RealValues& vals, int chainIndex) {
            // RealValues already holds the converted values, so they pass straight through.
            return encodeTile(encoder, vals.values, chainIndex);
          },
          ENCODE_DOC, py::arg("vals"), py::arg("chain_index") = -1)
      .def(
          "encode",
          [](const Encoder& encoder, const ComplexValues<ValsParam>& vals, int chainIndex) {
            // Complex lists are checked under the name vals through ValsParam.
            return encodeTile(encoder, vals.values, chainIndex);
          },
          ENCODE_DOC, py::arg("vals"), py::arg("chain_index") = -1)
      .def(
          "decode_int",
          [](const Encoder& encoder, const PTile& src) {
            // The decoded ints come back as a numpy int32 array.
            return intVectorToNumpy(encoder.decodeInt(src));
          },
          R"(
             Decodes a PTile into an array of integers.

             :param src: The plaintext to decode.
             :type src: PTile
             :rtype: numpy.ndarray[numpy.int32]
             )",
          py::arg("src"))
      .def(
          "decode_double",
          [](const Encoder& encoder, const PTile& src) {
            // The decoded doubles come back as a numpy float64 array.
            return doubleVectorToNumpy(encoder.decodeDouble(src));
          },
          R"(
             Decodes a PTile into an array of doubles.

             :param src: The plaintext to decode.
             :type src: PTile
             :rtype: numpy.ndarray[numpy.float64]
             )",
          py::arg("src"))
      .def(
          "decode_complex",
          [](const Encoder& encoder, const PTile& src) {
            // The decoded complex values come back as a numpy complex128 array.
            return complexVectorToNumpy(encoder.decodeComplex(src));
          },
          R"(
             Decodes a PTile into an array of complex numbers.

             :param src: The plaintext to decode.
             :type src: PTile
             :rtype: numpy.ndarray[numpy.complex128]
             )",
          py::arg("src"))
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const IntegralScalar& val, int chainIndex) {
            // The encode_encrypt overloads mirror encode in argument types and order, but return a
            // tied CTile instead of a PTile.
            return encodeEncryptTile(encoder, val.value, chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const RealScalar& val, int chainIndex) {
            return encodeEncryptTile(encoder, val.value, chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const ComplexScalar& val, int chainIndex) {
            return encodeEncryptTile(encoder, val.value, chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("val"), py::arg("chain_index") = -1)
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const IntegralArray& vals, int chainIndex) {
            // Uses the same int conversion as encode before encrypting.
            return encodeEncryptTile(encoder, numpyToIntVector(vals.array), chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("vals"), py::arg("chain_index") = -1)
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const RealValues& vals, int chainIndex) {
            return encodeEncryptTile(encoder, vals.values, chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("vals"), py::arg("chain_index") = -1)
      .def(
          "encode_encrypt",
          [](const Encoder& encoder, const ComplexValues<ValsParam>& vals, int chainIndex) {
            return encodeEncryptTile(encoder, vals.values, chainIndex);
          },
          ENCODE_ENCRYPT_DOC, py::arg("vals"), py::arg("chain_index") = -1)
      .def(
          "encrypt_tile",
          [](const Encoder& encoder, const Tile& src) {
            // Any Tile is accepted. Per the docstring, a PTile is encrypted and a CTile is copied,
            // and either way the result is a new CTile on the encoder's context.
            const HeContext& he = encoder.getImpl().getHeContext();
            auto res = std::make_shared<CTile>(he);
            encoder.encryptTile(*res, src);
            // Tied to the context in the same way as the tiles from encodeTile.
            return ContextLifetime::tie(std::move(res), he);
          },
          R"(
             Encrypts a PTile into a new CTile, or copies a CTile into a new one.

             :param src: The tile to encrypt.
             :type src: Tile
             :rtype: CTile
             )",
          py::arg("src"))
      .def(
          "decrypt_decode_tile_double",
          [](const Encoder& encoder, const Tile& src) {
            // Takes the base Tile, so one call serves both plaintexts and ciphertexts.
            return doubleVectorToNumpy(encoder.decryptDecodeTileDouble(src));
          },
          R"(
             Decrypts and decodes a CTile, or decodes a PTile, into an array of doubles.

             :param src: The tile to decode.
             :type src: Tile
             :rtype: numpy.ndarray[numpy.float64]
             )",
          py::arg("src"))
      .def(
          "decrypt_decode_double",
          [](const Encoder& encoder, const CTile& ctxt) {
            // Only a CTile binds here; a PTile goes to decode_double or decrypt_decode_tile_double
            // instead.
            return doubleVectorToNumpy(encoder.decryptDecodeDouble(ctxt));
          },
          R"(
             Decrypts and decodes a CTile into an array of doubles.

             :param ctxt: The ciphertext to decrypt.
             :type ctxt: CTile
             :rtype: numpy.ndarray[numpy.float64]
             )",
          py::arg("ctxt"))
      .def(
          "decrypt_decode_int",
          [](const Encoder& encoder, const CTile& ctxt) {
            // Returns the decrypted ints as a numpy int32 array.
            return intVectorToNumpy(encoder.decryptDecodeInt(ctxt));
          },
          R"(
             Decrypts and decodes a CTile into an array of integers.

             :param ctxt: The ciphertext to decrypt.
             :type ctxt: CTile
             :rtype: numpy.ndarray[numpy.int32]
             )",
          py::arg("ctxt"))
      .def(
          "decrypt_decode_complex",
          [](const Encoder& encoder, const CTile& ctxt) {
            // Returns the decrypted complex values as a numpy complex128 array.
            return complexVectorToNumpy(encoder.decryptDecodeComplex(ctxt));
          },
          R"(
             Decrypts and decodes a CTile into an array of complex numbers.

             :param ctxt: The ciphertext to decrypt.
             :type ctxt: CTile
             :rtype: numpy.ndarray[numpy.complex128]
             )",
          py::arg("ctxt"))
      .def(
          "print_error_stats",
          [](const Encoder& encoder, CTile& actual,
             const CheckedRealArray<ExpectedZParam>& expected, bool asCsv) {
            // The statistics are written to a TextStream and returned as a Python str rather than
            // printed.
            TextStream out;
            // Per the docstring, expected_z must hold at least one value per slot, and as_csv
            // selects a single comma-separated line.
            encoder.printErrorStats(actual, numpyToDoubleVector(expected.array), out, asCsv);
            return out.str();
          },
          realValuesDoc(R"(
             Returns statistics of the difference between the decrypted content of
             actual_c and expected_z.

             :param actual_c: The ciphertext to check.
             :type actual_c: CTile
             :param expected_z: The expected values, at least one per slot.
             :type expected_z: numpy.ndarray[numpy.float64]
             :param as_csv: Whether to return one comma-separated line. Defaults to false.
             :type as_csv: bool
             :rtype: str
             :raises ValueError: If expected_z holds fewer values than there are slots.
             )",
                        "expected_z")
              .c_str(),
          py::arg("actual_c"), py::arg("expected_z"), py::arg("as_csv") = false)
      .def(
          "assert_equals",
          [](const Encoder& encoder, const CTile& c, const std::string& title,
             const IntegralArray& expected, double eps, bool percent) {
            // Integer expectations are converted to a vector of ints; per the docstring, the
            // returned float is the largest difference found.
            return encoder.assertEquals(c, title, numpyToIntVector(expected.array), eps,
                                        percent);
          },
          ASSERT_EQUALS_DOC, py::arg("c"), py::arg("title"), py::arg("expected_vals"),
          py::arg("eps") = 1e-6, py::arg("percent") = false)
      .def(
          "assert_equals",
          [](const Encoder& encoder, const CTile& c, const std::string& title,
             const RealArray& expected, double eps, bool percent) {
            // Real expectations are converted to doubles, and eps and percent pass through
            // unchanged.
            return encoder.assertEquals(c, title, numpyToDoubleVector(expected.array),
                                        eps, percent);
          },
          ASSERT_EQUALS_DOC, py::arg("c"), py::arg("title"), py::arg("expected_vals"),
          py::arg("eps") = 1e-6, py::arg("percent") = false)
      .def(
          "assert_equals",
          [](const Encoder& encoder, const CTile& c, const std::string& title,
             const CheckedComplexArray<ExpectedValsParam>& expected, double eps,
             bool percent) {
            // Complex expectations are checked under the name expected_vals and converted to
            // complex values before the comparison.
            return encoder.assertEquals(c, title, numpyToComplexVector(expected.array), eps,
                                        percent);
          },
          ASSERT_EQUALS_DOC, py::arg("c"), py::arg("title"), py::arg("expected_vals"),
          py::arg("eps") = 1e-6, py::arg("percent") = false);
}

} // namespace vantelis
