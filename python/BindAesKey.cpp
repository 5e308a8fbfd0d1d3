/*
 * Exposes AesKey to Python with a shared_ptr holder and Saveable as its base. The constructor
 * builds the key on the given HeContext through ContextLifetime. he_encrypt turns the Python bytes
 * into the byte vector that heEncrypt takes.
 */
#include "python/PyvantelisBindings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hebase/HeContext.h"
#include "math/aes/AesKey.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindAesKey(py::module_& m)
{
  py::class_<AesKey, Saveable, std::shared_ptr<AesKey>>(m, "AesKey", R"(
          A class to hold the AES secret key encrypted under FHE, required for
          decryption of AES ciphertexts under FHE.
           )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // Built through ContextLifetime, like the other objects these bindings make from a
             // context, instead of a plain make_shared.
             return ContextLifetime::make<AesKey>(he, VERBOSITY_NONE);
           }),
           R"(
             Construct a new AES key object.

             :param he: The HE context.
           )",
           py::arg("he"))
      .def(
          "he_encrypt",
          [](AesKey& key, const py::bytes& plainKey, bool compress) {
            // Converting py::bytes to std::string keeps every raw byte, embedded zeros included.
            // The bytes are then copied one by one into a uint8_t vector, and their length is
            // passed on unchanged.
            std::string bytes(plainKey);
            key.heEncrypt(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), compress);
          },
          R"(
            Encrypt the given plaintext AES key under FHE.

            :param plain_key: The plaintext AES key, of size 128, 192 or 256 bits (16, 24
                              or 32 bytes, respectively).
            :param compress: Whether to store the key in a compressed fashion
                             (recommended). This will result in much smaller object
                             when saving to binary, but will require more time to
                             uncompress when loading the key.
           )",
          py::arg("plain_key"), py::arg("compress") = true);
}

} // namespace vantelis
