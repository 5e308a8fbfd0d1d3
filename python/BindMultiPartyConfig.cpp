/*
 * Exposes the multi-party roles as a Python enum and MultiPartyConfig as a class with a default
 * constructor. The id setters accept a ParticipantId and store only its id field, while the
 * getters return the stored field directly. Key-owner ids enter as a CheckedIntArray governed by
 * KeyOwnerIdRule and leave as an array built by intVectorToNumpy.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/MultiPartyConfig.h"
#include "hebase/MultiPartyTypes.h"
#include "python/NumpyUtils.h"

#include <string>

namespace py = pybind11;

namespace vantelis {

// Key owner ids are refused in the words of ids.
struct KeyOwnerIdRule
{
  // These three strings are handed to CheckedIntArray through KeyOwnerIds. The first, "vals", is
  // the name that set_key_owners_ids' docstring gives its array.
  static IntParamWords words() { return {"vals", "key owner id", "id"}; }
};

using KeyOwnerIds = CheckedIntArray<KeyOwnerIdRule>;

void bindMultiPartyConfig(py::module_& m)
{
  // export_values also places each role directly on the module, so MP_KEY_OWNER works without the
  // MultiPartyRole prefix.
  py::enum_<MultiPartyRole>(m, "MultiPartyRole",
                            "Roles of participants in multi-party protocols.")
      .value("MP_KEY_OWNER", MP_KEY_OWNER)
      .value("MP_INITIATOR", MP_INITIATOR)
      .value("MP_AGGREGATOR", MP_AGGREGATOR)
      .value("MP_CIPHERTEXT_HOLDER", MP_CIPHERTEXT_HOLDER)
      .value("MP_PLAINTEXT_AGGREGATOR", MP_PLAINTEXT_AGGREGATOR)
      .export_values();

  // No holder type is given, so pybind11 uses its default unique_ptr holder and Python solely owns
  // each config it creates.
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
            // Replaces the whole stored list with the checked values, so ids from an earlier call
            // are dropped, not merged.
            config.keyOwnersIds = vals.values;
          },
          R"(
            Sets the IDS of key-owners (see
            MultiPartyRole::MP_KEY_OWNER)

            :param vals: list of IDs
          )")
      .def(
          "get_key_owners_ids",
          [](const MultiPartyConfig& config) {
            // Reads keyOwnersIds as it was last set and converts it with intVectorToNumpy, so
            // Python receives an array rather than a list.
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
      .def(
          "is_id_key_owner",
          [](const MultiPartyConfig& config, ParticipantId id) {
            // Unwraps the ParticipantId to its id field before asking isIdKeyOwner, the same way
            // the setters store ids.
            return config.isIdKeyOwner(id.id);
          },
          R"(
             Whether the given ID is an ID of a key-owner (seeMultiPartyRole::MP_KEY_OWNER).

             :param id: The ID to check.
             :type id: int.
             :rtype: boolean.
           )",
           py::arg("id"));
}

} // namespace vantelis
