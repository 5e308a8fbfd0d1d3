/*
 * Exposes encrypted batches and encrypted data sets to Python. Both are held by shared_ptr and
 * created through ContextLifetime::make, so each new object is bound to the HeContext given to its
 * constructor. An EncryptedData is a list of EncryptedBatch objects, and each batch is a list of
 * CTileTensor items. Objects handed back to Python go through ContextLifetime::tie with the
 * context they belong to.
 */
#include "python/PyvantelisBindings.h"

#include <memory>

#include "hebase/HeContext.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// The batch's own tensor, shared with Python and keeping its context alive;
// Python sees the same object as long as one is alive for the tensor.
std::shared_ptr<CTileTensor> shareItem(const EncryptedBatch& batch, std::size_t i)
{
  // getItem yields a pointer to const. The cast keeps that same tensor rather than copying it, so
  // a Python caller that changes the returned tensor changes the one stored in the batch.
  std::shared_ptr<const CTileTensor> item = batch.getItem(i);
  // The tensor's own context is used, not one passed in, so the tie follows whichever context the
  // item was built on.
  return ContextLifetime::tie(std::const_pointer_cast<CTileTensor>(item),
                              item->getHeContext());
}

} // namespace

void bindEncryptedData(py::module_& m)
{
  py::class_<EncryptedBatch, Saveable, std::shared_ptr<EncryptedBatch>>(m, "EncryptedBatch", R"(
        A class to hold an encrypted batch of element. Each batch may have
        multiple items (for example, an item for "samples" and an item for
        "labels"). All items must have the same number of elements along the batch
        dimension.
      )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             return ContextLifetime::make<EncryptedBatch>(he);
           }),
           R"(
             A constructor from HeContext, constructs an empty object.

             :param he: The HE context.
           )",
           py::arg("he"))
      .def("get_num_items", &EncryptedBatch::getNumItems, R"(
            Returns the number of different items in the batch.
           )")
      .def("get_item", &shareItem, R"(
            Returns a specific item of the batch.

            :param i: The index of item to get.
           )",
           py::arg("i"))
      .def(
          "add_item",
          [](EncryptedBatch& batch, const CTileTensor& item) {
            // A new const tensor is copy-constructed from the argument, so the batch holds its own
            // object and not the Python one passed in.
            batch.addItem(std::make_shared<const CTileTensor>(item));
          },
          R"(
            Adds an item to the batch.
            :param item: The item to add.
           )",
          py::arg("item"));

  py::class_<EncryptedData, Saveable, std::shared_ptr<EncryptedData>>(m, "EncryptedData", R"(
             A class to hold encrypted data. Each data object may have multiple
             batches.
           )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             return ContextLifetime::make<EncryptedData>(he);
           }),
           R"(
             A constructor from HeContext, constructs an empty object.

             :param he: The HE context.
           )",
           py::arg("he"))
      .def("get_num_batches", &EncryptedData::getNumBatches, R"(
            Returns the number of batches.
           )")
      .def(
          "get_batch",
          [](const EncryptedData& data, std::size_t i) {
            // Unlike get_item, a new EncryptedBatch is built from the stored one. Python gets a
            // separate object tied to the data's context rather than a handle into data.
            return ContextLifetime::tie(std::make_shared<EncryptedBatch>(data.getBatch(i)),
                                        data.getHeContext());
          },
          R"(
            Returns a specific batch.

            :param i: The index of batch to get.
           )",
          py::arg("i"))
      .def("add_batch", &EncryptedData::addBatch, R"(
            Adds a batch.
            :param batch: The batch to add.
           )",
           py::arg("batch"))
      .def("add_encrypted_data", &EncryptedData::addEncryptedData, R"(
            Adds the batches of the other EncryptedData to this object.

            :param other: The other EncryptedData object.
           )",
           py::arg("other"));
}

} // namespace vantelis
