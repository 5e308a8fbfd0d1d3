#include "python/PyvantelisBindings.h"

#include "hebase/MultiPartyConfig.h"
#include "hebase/MultiPartyTypes.h"
#include "python/NumpyUtils.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace vantelis {

/// The key owner ids of an array-like, every one of which fits an int32.
struct KeyOwnerIds
{
  std::vector<int> ids;
};

/// One participant id, which fits an int32.
struct ParticipantId
{
  int id = 0;
};

// An id is an int32 on every stream and in every comparison: a wider value
// would be stored with its high bits dropped and could equal another id, so
// it is no id at all.
bool toId(const py::handle& value, int& id)
{
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index)
    throw py::error_already_set();
  int overflow = 0;
  const long long wide = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (wide == -1 && PyErr_Occurred())
    throw py::error_already_set();
  if (overflow != 0 || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max())
    return false;
  id = static_cast<int>(wide);
  return true;
}

} // namespace vantelis

namespace pybind11 {
namespace detail {

// Converts as the int32 array it is shown as, then checks the given values.
template <>
struct type_caster<vantelis::KeyOwnerIds>
{
  PYBIND11_TYPE_CASTER(vantelis::KeyOwnerIds, make_caster<vantelis::IntArray>::name);

  bool load(handle src, bool convert)
  {
    make_caster<vantelis::IntArray> array;
    // Checked in the words of ids before the array conversion, which
    // applies the same check; a fraction is cut toward zero as it always was.
    if (convert && !src.is_none() &&
        !vantelis::checkInt32Values(src, vantelis::IntFractions::Truncate,
                                    {"key owner id", "id"}))
      return false;
    if (!array.load(src, convert))
      return false;
    value.ids = vantelis::numpyToIntVector(cast_op<vantelis::IntArray&>(array));
    return true;
  }
};

// Takes what an int takes (an integer, or an object with __index__; never a
// float). A value beyond 32 bits is no int either: it is not taken, so the
// assignment fails with the TypeError of any other value an int refuses,
// instead of being stored with its high bits dropped.
template <>
struct type_caster<vantelis::ParticipantId>
{
  PYBIND11_TYPE_CASTER(vantelis::ParticipantId, make_caster<int>::name);

  bool load(handle src, bool)
  {
    if (!src || PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr()))
      return false;
    return vantelis::toId(src, value.id);
  }
};

} // namespace detail
} // namespace pybind11

namespace vantelis {

void bindMultiPartyConfig(py::module_& m)
{
  py::enum_<MultiPartyRole>(m, "MultiPartyRole",
                            "Roles of participants in multi-party protocols.")
      .value("MP_KEY_OWNER", MP_KEY_OWNER)
      .value("MP_INITIATOR", MP_INITIATOR)
      .value("MP_AGGREGATOR", MP_AGGREGATOR)
      .value("MP_CIPHERTEXT_HOLDER", MP_CIPHERTEXT_HOLDER)
      .value("MP_PLAINTEXT_AGGREGATOR", MP_PLAINTEXT_AGGREGATOR)
      .export_values();

  py::class_<MultiPartyConfig>(m, "MultiPartyConfig", R"(
             A configuration of the Multi-Party setup via various parameters.
           )")
      .def(py::init<>())
      .def_property(
          "participant_id", [](const MultiPartyConfig& c) { return c.participantId; },
          [](MultiPartyConfig& c, ParticipantId v) { c.participantId = v.id; },
                     "Id of this participant.")
      // The array is taken positionally only: the docstring names it, the
      // binding gives it no keyword.
      .def(
          "set_key_owners_ids",
          [](MultiPartyConfig& config, const KeyOwnerIds& vals) {
            config.keyOwnersIds = vals.ids;
          },
          R"(
            Sets the IDS of key-owners (see
            MultiPartyRole::MP_KEY_OWNER)

            :param vals: list of IDs
          )")
      .def(
          "get_key_owners_ids",
          [](const MultiPartyConfig& config) {
            return intVectorToNumpy(config.keyOwnersIds);
          },
          R"(
            Returns the IDS of key-owners (see
            MultiPartyRole::MP_KEY_OWNER)
          )")
      .def_property(
          "initiator_id", [](const MultiPartyConfig& c) { return c.initiatorId; },
          [](MultiPartyConfig& c, ParticipantId v) { c.initiatorId = v.id; },
                     "The ID of the initiator (see MultiPartyRole::MP_INITIATOR).")
      .def_property(
          "aggregator_id", [](const MultiPartyConfig& c) { return c.aggregatorId; },
          [](MultiPartyConfig& c, ParticipantId v) { c.aggregatorId = v.id; },
                     "The ID of the aggregator (see MultiPartyRole::MP_AGGREGATOR).")
      .def("num_key_owners", &MultiPartyConfig::numKeyOwners, R"(
             Returns the number of key-owners (see MultiPartyRole::MP_KEY_OWNER).

             :rtype: int.
           )")
      .def("is_key_owner", &MultiPartyConfig::isKeyOwner, R"(
             Whether this participant is a key-owner (see MultiPartyRole::MP_KEY_OWNER).

             :rtype: boolean.
           )")
      .def("is_initiator", &MultiPartyConfig::isInitiator, R"(
             Whether this participant is the initiator (see MultiPartyRole::MP_INITIATOR).

             :rtype: boolean.
           )")
      .def("is_aggregator", &MultiPartyConfig::isAggregator, R"(
             Whether this participant is the aggregator (see MultiPartyRole::MP_AGGREGATOR).

             :rtype: boolean.
           )")
      .def("is_id_key_owner", &MultiPartyConfig::isIdKeyOwner, R"(
             Whether the given ID is an ID of a key-owner (seeMultiPartyRole::MP_KEY_OWNER).

             :param id: The ID to check.
             :type id: int.
             :rtype: boolean.
           )",
           py::arg("id"));
}

} // namespace vantelis
