/*
 * Binds Python functions that load EncryptedData and CTileTensor objects, arrange numpy inputs
 * into plain blocks for AES encryption, decrypt AES-encrypted blocks under FHE, and build a
 * DataPacking from nested lists. Numpy arrays become shared DoubleTensor objects, and Python bytes
 * become byte vectors, before the library calls. make_data_packing checks the shapes and original
 * sizes batch by batch and item by item. It then fills each TensorPacking, sets the slot count for
 * each item and validates the result. The small Param structs supply the argument name that the
 * checked list and array wrappers use.
 */
#include "python/PyvantelisBindings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "hebase/HeContext.h"
#include "math/CTileTensor.h"
#include "math/DataPacking.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTShape.h"
#include "math/aes/AesKey.h"
#include "math/aes/AesTtPacker.h"
#include "math/aes/NumberConfig.h"
#include "python/ContextBoundLoaders.h"
#include "python/NumpyUtils.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// The array's shape and its values in C order.
std::shared_ptr<const DoubleTensor> toDoubleTensor(const DoubleArray& array)
{
  // The dimensions are copied from the numpy header, so a 2-by-3 array gives shape {2, 3}.
  std::vector<int> shape(array.shape(), array.shape() + array.ndim());
  auto tensor = std::make_shared<DoubleTensor>(shape);
  tensor->init(numpyToDoubleVector(array), false);
  return tensor;
}

// Copying through std::string keeps every byte, including zero bytes, and each char then becomes
// one uint8_t.
std::vector<std::uint8_t> toByteVector(const py::bytes& bytes)
{
  std::string content(bytes);
  return std::vector<std::uint8_t>(content.begin(), content.end());
}

// Gives CheckedIntList the parameter word original_sizes for the nested lists of
// make_data_packing.
struct PackedOriginalSizesParam
{
  static IntParamWords words() { return {"original_sizes"}; }
};

using PackedOriginalSizes = std::vector<std::vector<CheckedIntList<PackedOriginalSizesParam>>>;

// Gives CheckedRealArray the parameter word inputs for
// prepare_default_plain_blocks_for_aes_encryption.
struct InputsParam
{
  static RealParamWords words() { return {"inputs"}; }
};

using Inputs = std::vector<CheckedRealArray<InputsParam>>;

// A shape given as a TTShape, or as the tile sizes of one; an incomplete
// shape is completed with the sizes of the item's original tensor.
TTShape packingShape(const py::handle& given, const std::vector<int>& originalSizes)
{
  TTShape shape;
  py::detail::make_caster<TTShape> shapeCaster;
  // With conversion off, only an actual TTShape object loads here. Any other value is read as a
  // list of int32 tile sizes, and the words passed in name the argument when that read fails.
  if (shapeCaster.load(given, false))
    shape = py::detail::cast_op<const TTShape&>(shapeCaster);
  else
    shape = TTShape(int32ListOf(given, {"shapes"}, "a TTShape or a list of tile sizes"));
  // A complete shape keeps its own original sizes; only an incomplete one takes the item's sizes.
  if (shape.isIncomplete())
    shape.setOriginalSizes(originalSizes, false);
  return shape;
}

std::shared_ptr<DataPacking> makeDataPacking(const std::vector<py::list>& shapes,
                                             const PackedOriginalSizes& sizes)
{
  // This check must come before sizes.front(), which has no element to read when the lists are
  // empty.
  if (shapes.empty() || shapes.size() != sizes.size())
    throw std::invalid_argument("shapes and original_sizes must give the same "
                                "non-zero number of data batches");
  // The first batch fixes the item count that every batch is checked against. For example, two
  // batches of three items each give a DataPacking of 3 items by 2 batches.
  const std::size_t numItems = sizes.front().size();
  auto packing = std::make_shared<DataPacking>(numItems, shapes.size());
  for (std::size_t b = 0; b < shapes.size(); ++b) {
    // A batch whose shape list or size list has a different length from the first batch is
    // rejected here, which keeps at(n, b) below in range.
    if (shapes[b].size() != numItems || sizes[b].size() != numItems)
      throw std::invalid_argument("Every data batch must give a shape and original sizes "
                                  "for each of the " +
                                  std::to_string(numItems) + " items");
    for (std::size_t n = 0; n < numItems; ++n) {
      TensorPacking& tp = packing->at(n, b);
      // The original sizes are stored first because packingShape completes an incomplete shape
      // from them.
      tp.origShape = sizes[b][n].values;
      tp.shape = packingShape(shapes[b][n], tp.origShape);
    }
  }
  // Slot counts come from the first batch only; the docstring requires every batch to give an item
  // the same number of elements.
  for (std::size_t n = 0; n < numItems; ++n)
    packing->setNumSlotsInOrigTensor(DataPacking::countElements(sizes.front()[n].values), n);
  // Runs after every TensorPacking and every slot count is set, so it checks the finished packing.
  packing->validate();
  return packing;
}

} // namespace

void bindDataLoaders(py::module_& m)
{
  // The file loader gets a blank docstring; the buffer docstring carries the description.
  defContextBoundLoaders<EncryptedData>(m, "load_encrypted_data", &loadEncryptedData,
                                        &loadEncryptedDataFromFile, R"(
         Loads encrypted data from the given buffer.
         
         :param context: The HeContext to initialize the EncryptedData with.
         :param buf: The buffer to load from.
         :raises RuntimeError: If the given buffer does not contain an
           EncryptedData object, or if the object was saved with a mismatching
           Vantelis version.
 
       )",
                                        R"(
         
       )");
  defContextBoundLoaders<CTileTensor>(m, "load_ctiletensor", &loadCTileTensor,
                                      &loadCTileTensorFromFile, R"(
         Loads CTileTensor from the given buffer.
         
         :param context: The HeContext to initialize the CTileTensor with.
         :param buf: The buffer to load from.
         :raises RuntimeError: If the given buffer does not contain an
           CTileTensor object, or if the object was saved with a mismatching
           Vantelis version.
 
       )",
                                      R"(
         
       )");
  m.def(
      "prepare_default_plain_blocks_for_aes_encryption",
      [](const Inputs& inputs, const NumberConfig& numberConfig) {
        // Each input array becomes its own shared DoubleTensor, kept in the order the inputs were
        // given.
        std::vector<std::shared_ptr<const DoubleTensor>> tensors;
        for (const auto& input : inputs)
          tensors.push_back(toDoubleTensor(input.array));
        // Plain blocks go to the client as lists of ints; encrypted blocks
        // come back as bytes.
        std::vector<std::vector<int>> res;
        // Each block's bytes are copied into a vector of ints, which pybind11/stl turns into a
        // Python list of ints.
        for (const AesTtPacker::Block& block :
             prepareDefaultPlainBlocksForAesEncryption(tensors, numberConfig))
          res.emplace_back(block.begin(), block.end());
        return res;
      },
      R"(
         Arranges the given inputs, containing tensors with numbers, into
         blocks of bytes to be encrypted under AES. Returns a default arrangement
         that does not consider how the data will be packed and used after decrypting
         the AES.
 
         :param inputs: The inputs to arrange into blocks.
         :param number_config: The number configuration describing the numbers.
       )",
      py::arg("inputs"), py::arg("number_config"));
  m.def(
      "decrypt_default_aes_encrypted_blocks_under_fhe",
      [](EncryptedData& res, const std::vector<py::bytes>& encryptedBlocks,
         const AesKey& aesKey, const py::bytes& iv, const NumberConfig& numberConfig,
         const DataPacking& dataPacking) {
        // The blocks and the IV arrive as Python bytes and are copied into byte vectors before the
        // call.
        std::vector<AesTtPacker::Block> blocks;
        for (const py::bytes& block : encryptedBlocks)
          blocks.push_back(toByteVector(block));
        // Fills res in place, so the Python call returns None.
        decryptDefaultAesEncryptedBlocksUnderFhe(res, blocks, aesKey, toByteVector(iv),
                                                 numberConfig, dataPacking);
      },
      R"(
         Decrypts the given AES-encrypted blocks, running the AES-decryption
         under FHE given an FHE-encrypted AES secret key. Supports the AES counter
         (CTR) mode of operation. Assumes the original tensors of numbers were
         arranged into blocks according to a default arrangement.
 
         :param res: The result encrypted data object to populate.
         :param encrypted_blocks: The AES-encrypted blocks.
         :param aes_key: The AES secret key, encrypted under FHE.
         :param iv: The counter mode initialization vector (IV), should contain 16
                    bytes (128 bits).
         :param number_config: The number configuration describing the numbers.
         :param data_packing: The desired data packing to pack the numbers into.
       )",
      py::arg("res"), py::arg("encrypted_blocks"), py::arg("aes_key"), py::arg("iv"),
      py::arg("number_config"), py::arg("data_packing"));
  // DataPacking has no constructor of its own; this is how Python builds one.
  m.def("make_data_packing", &makeDataPacking, R"(
         Builds the packing of a data set: how each item of each data batch is
         laid out in a tile tensor.

         :param shapes: For each data batch, for each item, the tile-tensor shape
                        the item is packed into: a TTShape, or a list of tile sizes.
                        A shape without original sizes takes those of the item.
         :param original_sizes: For each data batch, for each item, the sizes of
                                the item's original tensor; every data batch
                                gives an item the same number of elements.
         :rtype: DataPacking
       )",
        py::arg("shapes"), py::arg("original_sizes"));
}

} // namespace vantelis
