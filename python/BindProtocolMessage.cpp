/*
 * Exposes to Python a list type over a vector of protocol messages, with list methods, indexing,
 * slicing and iteration, and the protocol message class. Each change to the vector follows one
 * order of calls on ProtocolMessageList: detachFrom or detachAll while the affected elements still
 * exist, prepareGrowth before the vector may grow, and holdContexts once new messages are in
 * place. Indexing and iteration hand Python references into the vector tied to the list, while pop
 * and slicing return copies.
 */
#include "python/PyvantelisBindings.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/utils/DecimalText.h"
#include "python/ContextLifetime.h"
#include "python/ProtocolMessageList.h"

namespace py = pybind11;

namespace vantelis {

namespace {

using List = ProtocolMessageList;

// Walks a list by position, so that a list changed during the walk is never
// read through a stale iterator.
struct ProtocolMessageListIterator
{
  // Holding the Python object keeps the list alive for as long as the iterator exists.
  py::object list;
  std::size_t pos = 0;
};

// Python-style index check: with n = 3, -1 becomes 2, while 3 or -4 raise IndexError; insert does
// its own check because it also accepts n.
std::size_t wrapIndex(py::ssize_t i, std::size_t n)
{
  if (i < 0)
    i += static_cast<py::ssize_t>(n);
  if (i < 0 || static_cast<std::size_t>(i) >= n)
    throw py::index_error();
  return static_cast<std::size_t>(i);
}

// A message made from a context keeps that context alive.
std::shared_ptr<ProtocolMessage> share(ProtocolMessage&& message)
{
  // The context is read before the message is moved into its shared copy on the next line.
  const HeContext& he = message.getHeContext();
  return ContextLifetime::tie(std::make_shared<ProtocolMessage>(std::move(message)), he);
}

// Copies every item, so that nothing is added when one of them is no message.
std::vector<ProtocolMessage> copyItems(const py::iterable& items)
{
  std::vector<ProtocolMessage> res;
  for (py::handle item : items)
    res.push_back(item.cast<const ProtocolMessage&>());
  return res;
}

void appendAll(List& list, std::vector<ProtocolMessage>&& items)
{
  // Told where the new items start, the current end, and how many there are, before push_back may
  // reallocate the vector.
  list.prepareGrowth(list.messages.size(), items.size());
  for (ProtocolMessage& item : items)
    list.messages.push_back(std::move(item));
  list.holdContexts();
}

void eraseAt(List& list, std::size_t i)
{
  // Called with the index before erase shifts the later elements down by one.
  list.detachFrom(i);
  list.messages.erase(list.messages.begin() + static_cast<std::ptrdiff_t>(i));
}

std::vector<std::size_t> sliceIndices(const py::slice& slice, std::size_t n)
{
  std::size_t start = 0, stop = 0, step = 0, length = 0;
  // compute returns false with a Python error already set, which error_already_set carries back to
  // Python.
  if (!slice.compute(n, &start, &stop, &step, &length))
    throw py::error_already_set();
  std::vector<std::size_t> res;
  // Signed because step may be negative: a reversed slice over 4 items gives start 3, step -1,
  // length 4, so indices 3, 2, 1, 0.
  auto pos = static_cast<py::ssize_t>(start);
  for (std::size_t k = 0; k < length; ++k) {
    res.push_back(static_cast<std::size_t>(pos));
    pos += static_cast<py::ssize_t>(step);
  }
  return res;
}

// The Python object of a list that Python holds.
py::object pythonObjectOf(const List& list)
{
  // With the reference policy pybind11 returns the Python object already registered for this list
  // instead of making a new owning one.
  return py::cast(&list, py::return_value_policy::reference);
}

py::object elementAt(const py::object& list, std::size_t i)
{
  List& self = list.cast<List&>();
  // reference_internal makes the list the element's parent: the list stays alive while the
  // element's Python object does, and the element is not copied, so changes through it reach the
  // stored message.
  return py::cast(self.messages[i], py::return_value_policy::reference_internal, list);
}

} // namespace

void bindProtocolMessage(py::module_& m)
{
  // Given an empty scope and module_local, so the helper type is registered for this module only
  // and not added to it as an attribute.
  py::class_<ProtocolMessageListIterator>(py::handle(), "iterator", py::module_local())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](ProtocolMessageListIterator& it) {
        // The size is read afresh on each step, so items appended during iteration are visited and
        // deletions end the walk early instead of reading past the end.
        const List& list = it.list.cast<const List&>();
        if (it.pos >= list.messages.size())
          throw py::stop_iteration();
        return elementAt(it.list, it.pos++);
      });

  // unique_ptr holder: each list has a single owner, its Python object, and the bindings that
  // build new lists return them as unique_ptr.
  py::class_<List, std::unique_ptr<List>>(m, "ProtocolMessageVector",
                                          "A vector (list) of ProtocolMessage objects.")
      .def(py::init<>())
      .def(py::init<const List&>(), "Copy constructor")
      .def(
          "__repr__",
          [](const List& list) {
            TextStream out;
            out << "ProtocolMessageVector[";
            for (std::size_t i = 0; i < list.messages.size(); ++i) {
              if (i > 0)
                out << ", ";
              list.messages[i].debugPrint("", VERBOSITY_REGULAR, out);
            }
            out << "]";
            return out.str();
          },
          "Return the canonical string representation of this list.")
      .def(
          "append",
          [](List& list, const ProtocolMessage& x) {
            // Wrapped in a vector so that append goes through appendAll and keeps the same
            // prepareGrowth and holdContexts order as extend.
            std::vector<ProtocolMessage> items{x};
            appendAll(list, std::move(items));
          },
          py::arg("x"), "Add an item to the end of the list")
      .def(py::init([](const py::iterable& items) {
        auto list = std::make_unique<List>();
        // All items are converted before the list is returned, so one bad item raises without
        // producing a list.
        list->messages = copyItems(items);
        list->holdContexts();
        return list;
      }))
      .def(
          "clear",
          [](List& list) {
            list.detachAll();
            list.messages.clear();
          },
          "Clear the contents")
      .def(
          "extend",
          [](List& list, const List& other) {
            // Copied first, so extending a list by itself reads a stable copy: 2 items become 4.
            std::vector<ProtocolMessage> items = other.messages;
            appendAll(list, std::move(items));
          },
          py::arg("L"), "Extend the list by appending all the items in the given list")
      .def(
          "extend",
          [](List& list, const py::iterable& items) { appendAll(list, copyItems(items)); },
          py::arg("L"), "Extend the list by appending all the items in the given list")
      .def(
          "insert",
          [](List& list, py::ssize_t i, const ProtocolMessage& x) {
            std::size_t n = list.messages.size();
            if (i < 0)
              i += static_cast<py::ssize_t>(n);
            // Here i == n is allowed and appends: with n = 3, -1 inserts before the last item, 3
            // appends, and 4 or -4 raise IndexError.
            if (i < 0 || static_cast<std::size_t>(i) > n)
              throw py::index_error();
            // x is copied before the vector changes, as it may refer to an element of this same
            // list that growth could move.
            ProtocolMessage copy(x);
            list.prepareGrowth(static_cast<std::size_t>(i), 1);
            list.messages.insert(list.messages.begin() + i, std::move(copy));
            list.holdContexts();
          },
          py::arg("i"), py::arg("x"), "Insert an item at a given position.")
      .def(
          "pop",
          [](List& list) {
            if (list.messages.empty())
              throw py::index_error();
            std::size_t last = list.messages.size() - 1;
            // detachFrom runs before the last message is moved out and removed; share then turns
            // it into a standalone shared object for Python.
            list.detachFrom(last);
            ProtocolMessage res(std::move(list.messages[last]));
            list.messages.pop_back();
            return share(std::move(res));
          },
          "Remove and return the last item")
      .def(
          "pop",
          [](List& list, py::ssize_t i) {
            std::size_t at = wrapIndex(i, list.messages.size());
            list.detachFrom(at);
            ProtocolMessage res(std::move(list.messages[at]));
            list.messages.erase(list.messages.begin() + static_cast<std::ptrdiff_t>(at));
            return share(std::move(res));
          },
          py::arg("i"), "Remove and return the item at index ``i``")
      .def("__setitem__",
           [](List& list, py::ssize_t i, const ProtocolMessage& x) {
             // Assigns a fresh copy of x, so l[0] = l[1] stores a value and not an alias.
             list.messages[wrapIndex(i, list.messages.size())] = ProtocolMessage(x);
             list.holdContexts();
           })
      .def(
          "__getitem__",
          [](const List& list, const py::slice& slice) {
            auto res = std::make_unique<List>();
            for (std::size_t i : sliceIndices(slice, list.messages.size()))
              res->messages.push_back(list.messages[i]);
            // Copies the source's whole contexts member instead of calling holdContexts on the new
            // list.
            res->contexts = list.contexts;
            return res;
          },
          py::arg("s"), "Retrieve list elements using a slice object")
      .def(
          "__setitem__",
          [](List& list, const py::slice& slice, const List& value) {
            std::vector<std::size_t> indices = sliceIndices(slice, list.messages.size());
            // The lengths must match for every slice, including simple ones: l[::2] = v over 5
            // items needs exactly 3 messages in v.
            if (indices.size() != value.messages.size())
              throw std::runtime_error(
                  "Left and right hand size of slice assignment have different sizes!");
            std::vector<ProtocolMessage> items = value.messages;
            for (std::size_t k = 0; k < indices.size(); ++k)
              list.messages[indices[k]] = std::move(items[k]);
            list.holdContexts();
          },
          "Assign list elements using a slice object")
      .def(
          "__delitem__",
          [](List& list, py::ssize_t i) { eraseAt(list, wrapIndex(i, list.messages.size())); },
          "Delete the list elements at index ``i``")
      .def(
          "__delitem__",
          [](List& list, const py::slice& slice) {
            std::vector<std::size_t> indices = sliceIndices(slice, list.messages.size());
            // From the back, so that each index still names its message
            // whatever the slice's direction.
            std::sort(indices.rbegin(), indices.rend());
            // Sorted descending: for l[0:5:2], indices 0, 2, 4 are erased as 4, 2, 0.
            for (std::size_t i : indices)
              eraseAt(list, i);
          },
          "Delete list elements using a slice object")
      .def(
          "__getitem__",
          [](List& list, py::ssize_t i) -> ProtocolMessage& {
            // Returned by reference_internal: Python gets a view into the vector that keeps the
            // list alive, not a copy.
            return list.messages[wrapIndex(i, list.messages.size())];
          },
          py::return_value_policy::reference_internal)
      .def("__iter__",
           [](const List& list) {
             return ProtocolMessageListIterator{pythonObjectOf(list), 0};
           })
      .def(
          "__bool__", [](const List& list) { return !list.messages.empty(); },
          "Check whether the list is nonempty")
      .def("__len__", [](const List& list) { return list.messages.size(); });

  // Saveable must already be bound in this module; the shared_ptr holder is what lets pop return
  // its shared results to Python.
  py::class_<ProtocolMessage, Saveable, std::shared_ptr<ProtocolMessage>>(
      m, "ProtocolMessage", R"(
             A message in a multi-party protocol.
           )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // Created through ContextLifetime::make from the shared context, the same path the
             // protocol constructors use.
             return ContextLifetime::make<ProtocolMessage>(he);
           }),
           R"(
             Construct an empty ProtocolMessage.

             :param he: The heContext.
           )",
           py::arg("he"))
      .def("get_protocol_type", &ProtocolMessage::getProtocolType, R"(
             Get the protocol type of the protocol of this message.

             :return: The protocol type.
             :rtype: ProtocolType.
           )")
      .def("get_source_participant_id", &ProtocolMessage::getSourceParticipantId, R"(
             Get the source participant ID of this message.

             :return: The source participant ID.
             :rtype: int.
           )")
      .def("get_destination_role", &ProtocolMessage::getDestinationRole, R"(
             Get the destination role of this message.

             :return: The destination role.
             :rtype: MultiPartyRole.
           )")
      .def("get_to_be_received_on_round", &ProtocolMessage::getToBeReceivedOnRound, R"(
             Get the round number in which this message is to be received by the destination.

             :return: The round number.
             :rtype: int.
           )")
      .def("get_metadata_as_string", &ProtocolMessage::getMetadataAsString, R"(
             :param single_line: Whether to print the metadata in a single line.
             :type single_line: bool.
             :return: Returns the metadata of this protocol message object as a string.
             :rtype: str.
           )",
           py::arg("single_line"));
}

} // namespace vantelis
