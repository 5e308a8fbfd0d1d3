/*
 * Binds the protocol type enumeration, the Protocol base with its round-by-round execution, and
 * the InitProtocol and DecryptProtocol subclasses, whose decrypted results are returned as NumPy
 * arrays. A caller builds a protocol from a context and repeatedly calls execute_next_round, which
 * reads one message list and fills another. For decryption, one of three set_input overloads picks
 * the kind of input, and the output getter matching that kind reads the result.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "hebase/CTile.h"
#include "hebase/DecryptProtocol.h"
#include "hebase/HeContext.h"
#include "hebase/InitProtocol.h"
#include "hebase/Protocol.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "python/ContextLifetime.h"
#include "python/NumpyUtils.h"
#include "python/ProtocolMessageList.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// A float64 array of the tensor's shape holding its values in C order.
DoubleArray toNumpy(const DoubleTensor& tensor)
{
  // The shape is copied extent by extent into the signed sizes NumPy uses; e.g. a 2 by 3 tensor
  // gives a 2x3 array filled from its 6 flattened values.
  std::vector<py::ssize_t> shape;
  for (int extent : tensor.getShape())
    shape.push_back(extent);
  DoubleArray res(shape);
  std::vector<double> vals = tensor.getFlattened(false);
  // The array is sized from the shape and the flattened values are copied into it one to one, so
  // their count must equal the product of the extents.
  std::copy(vals.begin(), vals.end(), res.mutable_data());
  return res;
}

} // namespace

void bindProtocols(py::module_& m)
{
  // export_values makes PROTOCOL_INIT and PROTOCOL_DECRYPT usable at module scope as well.
  py::enum_<ProtocolType>(m, "ProtocolType", "An enum specifying the protocol type.")
      .value("PROTOCOL_INIT", PROTOCOL_INIT)
      .value("PROTOCOL_DECRYPT", PROTOCOL_DECRYPT)
      .export_values();

  // Printable must be bound first; through it every protocol gets to_string and repr, and the
  // shared_ptr holder matches that base.
  py::class_<Protocol, Printable, std::shared_ptr<Protocol>>(m, "Protocol", R"(
             A Protocol for Multi-Party operations between multiple parties.
           )")
      .def(
          "execute_next_round",
          [](Protocol& protocol, ProtocolMessageList& output,
             const ProtocolMessageList& input) {
            // The protocol may reorder or replace the output list; the
            // Python objects reading it must not follow it there.
            output.detachAll();
            // Left uninitialized: each branch of the try assigns it, and a throw leaves through
            // the rethrow, so it is never read unset.
            bool done;
            try {
              // Compares addresses, so it catches the very same list passed as both arguments,
              // e.g. execute_next_round(msgs, msgs).
              if (&output == &input) {
                // The protocol clears its output before reading its input.
                std::vector<ProtocolMessage> inputCopy = input.messages;
                // The copy made before the call is what the round reads while output.messages, the
                // same vector, is cleared and refilled.
                done = protocol.executeNextRound(output.messages, inputCopy);
              } else {
                done = protocol.executeNextRound(output.messages, input.messages);
              }
            } catch (...) {
              // A failed round may have written some messages already.
              output.holdContexts();
              // Rethrows the original exception, so Python sees the same error the protocol
              // raised.
              throw;
            }
            // Runs on the success path too, so every exit leaves holdContexts called on whatever
            // the output now holds.
            output.holdContexts();
            return done;
          },
          R"(
             Execute the next round of this protocol and generate output messages for the next round for all parties.

             :param output_messages: The output messages of the round.
             :type output_messages: Vector of ProtocolMessage objects.
             :param input_messages: The input messages for the round.
             :type input_messages: Vector of ProtocolMessage objects.
             :return: A boolean value indicates whether the protocol received all the needed messages to execute the next round successfully.
             :rtype: bool.
             :raises RuntimeError: if the given input messages are not valid.
           )",
          py::arg("output_messages"), py::arg("input_messages"))
      .def("needs_another_round", &Protocol::needsAnotherRound, R"(
             :return: Returns true iff this protocol needs another round.
             :rtype: bool.
           )")
      .def("get_current_round", &Protocol::getCurrentRound, R"(
             :return: Returns the current round number.
             :rtype: int.
           )")
      .def("get_total_number_of_rounds", &Protocol::getTotalNumberOfRounds, R"(
             :return: Returns the total number of rounds in the protocol.
             :rtype: int.
           )")
      .def("get_roles", &Protocol::getRoles, R"(
             :return: Returns the roles in the protocol of the current participant.
             :rtype: Set of integers.
           )")
      .def("is_role", &Protocol::isRole, R"(
             :param role: The role to check.
             :type role: MultiPartyRole.
             :return: Return true if the current participant has the given role in the protocol.
             :rtype: bool.
           )",
           py::arg("role"))
      .def("is_input_message_valid_for_current_round",
           &Protocol::isInputMessageValidForCurrentRound, R"(
             :param input_message: The input message to check.
             :type input_message: ProtocolMessage.
             :return: Returns true if the given message is a valid input message for the current round (e.g., that the destination role of the message matches the role of the current participant).
             :rtype: bool.
           )",
           py::arg("input_message"))
      .def("get_protocol_type", &Protocol::getProtocolType, R"(
             :return: Returns the protocol type of this protocol.
             :rtype: ProtocolType.
           )")
      .def("reset_protocol", &Protocol::resetProtocol, R"(
             Reset the protocol prior to another use.
           )")
      .def("set_verbosity", &Protocol::setVerbosity, R"(
             Sets the verbosity level.

             :param verbosity: The verbosity level.
             :type verbosity: Verbosity.
           )",
           py::arg("verbosity"));

  py::class_<InitProtocol, Protocol, std::shared_ptr<InitProtocol>>(m, "InitProtocol", R"(
             Protocol for initialization of multi-party setting.
           )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // Built through ContextLifetime::make from the shared context, as ProtocolMessage
             // construction is.
             return ContextLifetime::make<InitProtocol>(he);
           }),
           R"(
             Constructor for InitProtocol.

             :param he: The heContext.
           )",
           py::arg("he"));

  py::class_<DecryptProtocol, Protocol, std::shared_ptr<DecryptProtocol>>(
      m, "DecryptProtocol", R"(
             Protocol for multi-party decryption.
           )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // Same construction path as InitProtocol, so both protocol kinds are built from a
             // context in the same way.
             return ContextLifetime::make<DecryptProtocol>(he);
           }),
           R"(
             Constructor for DecryptProtocol.

             :param he: The heContext.
           )",
           py::arg("he"))
      .def(
          "set_plaintext_aggregator_id",
          [](DecryptProtocol& protocol, ParticipantId id) {
            // Python passes a ParticipantId; only its id member reaches the protocol.
            protocol.setPlaintextAggregatorId(id.id);
          },
          R"(
             Sets the ID of the plaintext-aggregator for the next run of the protocol (see MultiPartyRole::MP_PLAINTEXT_AGGREGATOR).

             :param input: The ID.
             :type input: int.
           )",
           py::arg("id"))
      .def("get_plaintext_aggregator_id", &DecryptProtocol::getPlaintextAggregatorId, R"(
             :return: Returns the ID of the plaintext-aggregator for the next run of the protocol (see MultiPartyRole::MP_PLAINTEXT_AGGREGATOR).
             :rtype: int.
           )")
      .def("set_input",
           static_cast<void (DecryptProtocol::*)(const EncryptedData&)>(
               &DecryptProtocol::setInput),
           R"(
             Set the encrypted input to decrypt.

             :param input: The encrypted input to decrypt.
             :type input: EncryptedData.
           )",
           py::arg("input"))
      .def("set_input",
           static_cast<void (DecryptProtocol::*)(const CTileTensor&)>(
               &DecryptProtocol::setInput),
           R"(
             Set the encrypted input to decrypt.

             :param input: The encrypted input to decrypt.
             :type input: CTileTensor.
           )",
           py::arg("input"))
      .def("set_input",
           static_cast<void (DecryptProtocol::*)(const CTile&)>(&DecryptProtocol::setInput),
           R"(
             Set the encrypted input to decrypt.

             :param input: The encrypted input to decrypt.
             :type input: CTile.
           )",
           py::arg("input"))
      .def(
          "get_output_vector_double_tensor",
          [](const DecryptProtocol& protocol) {
            // One pointer per decrypted tensor; each is dereferenced only when converted below.
            auto tensors = protocol.getOutputVectorDoubleTensorCPtr();
            // PyList_New is called directly so that a failed allocation can be checked; the
            // pending Python error is cleared and replaced by a C++ runtime_error.
            PyObject* rawList = PyList_New(0);
            if (rawList == nullptr) {
              PyErr_Clear();
              throw std::runtime_error("Could not allocate list object!");
            }
            // reinterpret_steal takes over the new reference, so the list is released if an append
            // or a conversion throws.
            py::list res = py::reinterpret_steal<py::list>(rawList);
            // One array per tensor in the protocol's order; no tensors gives an empty list.
            for (const auto& tensor : tensors)
              res.append(toNumpy(*tensor));
            return res;
          },
          R"(
             Get the decrypted output. Should be used only if the input was set using set_input(EncryptedData).

             :return: The decrypted output.
             :rtype: list of numpy.array.
           )")
      .def(
          "get_output_double_tensor",
          [](const DecryptProtocol& protocol) {
            // Converted by toNumpy, so Python receives a float64 array shaped like the decrypted
            // tensor.
            return toNumpy(protocol.getOutputDoubleTensor());
          },
          R"(
             Get the decrypted output. Should be used only if the input was set using set_input(CTileTensor).

             :return: The decrypted output.
             :rtype: DoubleTensor.
           )")
      .def(
          "get_output_vector_double",
          [](const DecryptProtocol& protocol) {
            // The flat decrypted vector is converted with the shared NumPy helper.
            return doubleVectorToNumpy(protocol.getOutputVectorDouble());
          },
          R"(
             Get the decrypted output. Should be used only if the input was set using set_input(CTile).

             :return: The decrypted output.
             :rtype: numpy.array.
           )");
}

} // namespace vantelis
