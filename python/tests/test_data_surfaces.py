"""The Python surface of the encrypted data sets, number formats, AES keys,
data loaders and multi-party classes: every method under its Python name with
its arguments, defaults and overload order, and its docstring with its exact
layout of white space."""
import re

import pytest

import pyvantelis as pv

PREFIXES = (pv.CTile.__module__ + ".",)
F64 = "numpy.ndarray[numpy.float64]"
I32 = "numpy.ndarray[numpy.int32]"

SIGNATURES = {
    "MultiPartyConfig": {
        "__init__": ["() -> None"],
        "set_key_owners_ids": ["(arg0: %s) -> None" % I32],
        "get_key_owners_ids": ["() -> %s" % I32],
        "num_key_owners": ["() -> int"],
        "is_key_owner": ["() -> bool"],
        "is_initiator": ["() -> bool"],
        "is_aggregator": ["() -> bool"],
        "is_id_key_owner": ["(id: int) -> bool"],
    },
    "Protocol": {
        "execute_next_round": ["(output_messages: ProtocolMessageVector, "
                               "input_messages: ProtocolMessageVector) -> bool"],
        "needs_another_round": ["() -> bool"],
        "get_current_round": ["() -> int"],
        "get_total_number_of_rounds": ["() -> int"],
        "get_roles": ["() -> Set[MultiPartyRole]"],
        "is_role": ["(role: MultiPartyRole) -> bool"],
        "is_input_message_valid_for_current_round": ["(input_message: ProtocolMessage) -> bool"],
        "get_protocol_type": ["() -> ProtocolType"],
        "reset_protocol": ["() -> None"],
        "set_verbosity": ["(verbosity: Verbosity) -> None"],
    },
    "InitProtocol": {"__init__": ["(he: HeContext) -> None"]},
    "DecryptProtocol": {
        "__init__": ["(he: HeContext) -> None"],
        "set_plaintext_aggregator_id": ["(id: int) -> None"],
        "get_plaintext_aggregator_id": ["() -> int"],
        "set_input": ["(input: EncryptedData) -> None", "(input: CTileTensor) -> None",
                      "(input: CTile) -> None"],
        "get_output_vector_double_tensor": ["() -> list"],
        "get_output_double_tensor": ["() -> " + F64],
        "get_output_vector_double": ["() -> " + F64],
    },
    "ProtocolMessageVector": {
        "__init__": ["() -> None", "(arg0: ProtocolMessageVector) -> None", "(arg0: Iterable) -> None"],
        "__repr__": ["() -> str"],
        "append": ["(x: ProtocolMessage) -> None"],
        "clear": ["() -> None"],
        "extend": ["(L: ProtocolMessageVector) -> None", "(L: Iterable) -> None"],
        "insert": ["(i: int, x: ProtocolMessage) -> None"],
        "pop": ["() -> ProtocolMessage", "(i: int) -> ProtocolMessage"],
        "__setitem__": ["(arg0: int, arg1: ProtocolMessage) -> None",
                        "(arg0: slice, arg1: ProtocolMessageVector) -> None"],
        "__getitem__": ["(s: slice) -> ProtocolMessageVector", "(arg0: int) -> ProtocolMessage"],
        "__delitem__": ["(arg0: int) -> None", "(arg0: slice) -> None"],
        "__iter__": ["() -> *"],
        "__bool__": ["() -> bool"],
        "__len__": ["() -> int"],
    },
    "ProtocolMessage": {
        "__init__": ["(he: HeContext) -> None"],
        "get_protocol_type": ["() -> ProtocolType"],
        "get_source_participant_id": ["() -> int"],
        "get_destination_role": ["() -> MultiPartyRole"],
        "get_to_be_received_on_round": ["() -> int"],
        "get_metadata_as_string": ["(single_line: bool) -> str"],
    },
    "EncryptedBatch": {
        "__init__": ["(he: HeContext) -> None"],
        "get_num_items": ["() -> int"],
        "get_item": ["(i: int) -> CTileTensor"],
        "add_item": ["(item: CTileTensor) -> None"],
    },
    "EncryptedData": {
        "__init__": ["(he: HeContext) -> None"],
        "get_num_batches": ["() -> int"],
        "get_batch": ["(i: int) -> EncryptedBatch"],
        "add_batch": ["(batch: EncryptedBatch) -> None"],
        "add_encrypted_data": ["(other: EncryptedData) -> None"],
    },
    "NumberConfig": {
        "__init__": ["() -> None"],
        "bit": ["() -> NumberConfig"],
        "integer": ["(size: NumberSize, sign: NumberSigned) -> NumberConfig"],
        "fixed_point": ["(size: NumberSize, sign: NumberSigned, fractional_part_bits: int) -> NumberConfig"],
        "floating_point": ["(size: NumberSize) -> NumberConfig"],
    },
    "DataPacking": {},
    "AesKey": {
        "__init__": ["(he: HeContext) -> None"],
        "he_encrypt": ["(plain_key: bytes, compress: bool = True) -> None"],
    },
    "module": {
        "load_encrypted_data": ["(context: HeContext, buf: bytes) -> EncryptedData"],
        "load_encrypted_data_from_file": ["(context: HeContext, file_name: str) -> EncryptedData"],
        "load_ctiletensor": ["(context: HeContext, buf: bytes) -> CTileTensor"],
        "load_ctiletensor_from_file": ["(context: HeContext, file_name: str) -> CTileTensor"],
        "prepare_default_plain_blocks_for_aes_encryption": [
            "(inputs: List[%s], number_config: NumberConfig) -> List[List[int]]" % F64],
        "decrypt_default_aes_encrypted_blocks_under_fhe": [
            "(res: EncryptedData, encrypted_blocks: List[bytes], aes_key: AesKey, iv: bytes, "
            "number_config: NumberConfig, data_packing: DataPacking) -> None"],
        "make_data_packing": ["(shapes: List[list], original_sizes: List[List[List[int]]]) -> DataPacking"],
    },
}

PROPERTIES = {"MultiPartyConfig": [("participant_id", "Id of this participant."),
                                   ("initiator_id", "The ID of the initiator (see MultiPartyRole::MP_INITIATOR)."),
                                   ("aggregator_id", "The ID of the aggregator (see MultiPartyRole::MP_AGGREGATOR).")]}

BASES = {"MultiPartyConfig": "pybind11_object", "Protocol": "Printable", "InitProtocol": "Protocol",
         "DecryptProtocol": "Protocol", "ProtocolMessageVector": "pybind11_object",
         "ProtocolMessage": "Saveable", "EncryptedBatch": "Saveable", "EncryptedData": "Saveable",
         "NumberConfig": "SaveableBasic", "AesKey": "Saveable", "DataPacking": "pybind11_object"}


def _clean(text):
    for prefix in PREFIXES:
        text = text.replace(prefix, "")
    return text


def _function(owner, name):
    return getattr(pv if owner == "module" else getattr(pv, owner), name)


def _overloads(func, name):
    """(signature, docstring) of each overload, as pybind11 wrote them."""
    doc = _clean(func.__doc__ or "")
    heads = list(re.finditer(r"^(?:\d+\. )?%s(\(.*\) -> .+)$" % re.escape(name), doc, re.M))
    res = []
    for i, head in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(doc)
        body = doc[head.end():end]
        # pybind11 puts a blank line between a signature and its docstring and
        # ends each docstring with a newline.
        body = body[2:] if body.startswith("\n\n") else ""
        if i + 1 < len(heads):
            body = body[:-2] if body.endswith("\n\n") else body
        else:
            body = body[:-1] if body.endswith("\n") else body
        res.append((head.group(1), body))
    return res


def _matches(expected, actual):
    pattern = re.escape(expected).replace(r"\*", r"[^,()]+")
    return re.fullmatch(pattern.replace("self, ", ""), re.sub(r"self: \w+(, )?", "", actual)) is not None


CASES = [(owner, name, sigs) for owner, methods in SIGNATURES.items() for name, sigs in methods.items()]


@pytest.mark.parametrize("owner, name, expected", CASES, ids=["%s.%s" % c[:2] for c in CASES])
def test_signatures_in_registration_order(owner, name, expected):
    actual = [sig for sig, _ in _overloads(_function(owner, name), name)]
    assert len(actual) == len(expected), actual
    for exp, act in zip(expected, actual):
        assert _matches(exp, act), (exp, act)


@pytest.mark.parametrize("owner", [o for o in SIGNATURES if o != "module"])
def test_each_class_defines_only_the_listed_methods(owner):
    cls = getattr(pv, owner)
    defined = {k for k, v in vars(cls).items() if not isinstance(v, property) and callable(getattr(cls, k))
               and (not k.startswith("__") or k in SIGNATURES[owner])}
    assert defined == set(SIGNATURES[owner])


@pytest.mark.parametrize("owner, base", sorted(BASES.items()))
def test_python_base_class(owner, base):
    assert [b.__name__ for b in getattr(pv, owner).__bases__] == [base]


def test_properties_in_order_with_their_docstrings():
    for owner, props in PROPERTIES.items():
        cls = getattr(pv, owner)
        assert [(k, v.__doc__) for k, v in vars(cls).items() if isinstance(v, property)] == props
        assert all(vars(cls)[k].fset is not None for k, _ in props)


def test_static_factories():
    for name in ("bit", "integer", "fixed_point", "floating_point"):
        assert isinstance(vars(pv.NumberConfig)[name], staticmethod)


def doc(lines, indent, tail, indents=None):
    """A docstring stored as a newline, its lines indented, and a newline with
    the tail's spaces; an empty line stays empty."""
    indents = indents or {}
    body = [(" " * indents.get(i, indent) + line) if line else "" for i, line in enumerate(lines)]
    return "\n" + "\n".join(body) + "\n" + " " * tail


RUN = [":return: Returns the roles in the protocol of the current participant.", ":rtype: Set of integers."]
SET_INPUT = ["Set the encrypted input to decrypt.", "", ":param input: The encrypted input to decrypt."]
FIXED = ["Builds a configuration describing a fraction represented by fixed", "point.", "",
         ":param size: The size of the number.", ":param sign: Whether the number is signed or not.",
         ":param fractional_part_bits: The number of bits allocated to the fractional", "part of the number."]
MP_DOC = {
    "num_key_owners": ["Returns the number of key-owners (see MultiPartyRole::MP_KEY_OWNER).", "", ":rtype: int."],
    "is_key_owner": ["Whether this participant is a key-owner (see MultiPartyRole::MP_KEY_OWNER).", "",
                     ":rtype: boolean."],
    "is_initiator": ["Whether this participant is the initiator (see MultiPartyRole::MP_INITIATOR).", "",
                     ":rtype: boolean."],
    "is_aggregator": ["Whether this participant is the aggregator (see MultiPartyRole::MP_AGGREGATOR).", "",
                      ":rtype: boolean."],
    "is_id_key_owner": ["Whether the given ID is an ID of a key-owner (seeMultiPartyRole::MP_KEY_OWNER).", "",
                        ":param id: The ID to check.", ":type id: int.", ":rtype: boolean."],
}

DOCSTRINGS = [
    ("MultiPartyConfig", "set_key_owners_ids", 0, doc(["Sets the IDS of key-owners (see",
                                                       "MultiPartyRole::MP_KEY_OWNER)", "",
                                                       ":param vals: list of IDs"], 12, 10)),
    ("MultiPartyConfig", "get_key_owners_ids", 0, doc(["Returns the IDS of key-owners (see",
                                                       "MultiPartyRole::MP_KEY_OWNER)"], 12, 10)),
    ("MultiPartyConfig", "__init__", 0, ""),
] + [("MultiPartyConfig", name, 0, doc(lines, 13, 11)) for name, lines in MP_DOC.items()] + [
    ("Protocol", "execute_next_round", 0, doc([
        "Execute the next round of this protocol and generate output messages for the next round for all parties.",
        "", ":param output_messages: The output messages of the round.",
        ":type output_messages: Vector of ProtocolMessage objects.",
        ":param input_messages: The input messages for the round.",
        ":type input_messages: Vector of ProtocolMessage objects.",
        ":return: A boolean value indicates whether the protocol received all the needed messages to execute "
        "the next round successfully.", ":rtype: bool.",
        ":raises RuntimeError: if the given input messages are not valid."], 13, 11)),
    ("Protocol", "needs_another_round", 0, doc([":return: Returns true iff this protocol needs another round.",
                                                ":rtype: bool."], 13, 11)),
    ("Protocol", "get_current_round", 0, doc([":return: Returns the current round number.", ":rtype: int."], 13, 11)),
    ("Protocol", "get_total_number_of_rounds", 0, doc([
        ":return: Returns the total number of rounds in the protocol.", ":rtype: int."], 13, 11)),
    ("Protocol", "get_roles", 0, doc(RUN, 13, 11)),
    ("Protocol", "is_role", 0, doc([":param role: The role to check.", ":type role: MultiPartyRole.",
                                    ":return: Return true if the current participant has the given role in the "
                                    "protocol.", ":rtype: bool."], 13, 11)),
    ("Protocol", "is_input_message_valid_for_current_round", 0, doc([
        ":param input_message: The input message to check.", ":type input_message: ProtocolMessage.",
        ":return: Returns true if the given message is a valid input message for the current round (e.g., that "
        "the destination role of the message matches the role of the current participant).",
        ":rtype: bool."], 13, 11)),
    ("Protocol", "get_protocol_type", 0, doc([":return: Returns the protocol type of this protocol.",
                                              ":rtype: ProtocolType."], 13, 11)),
    ("Protocol", "reset_protocol", 0, doc(["Reset the protocol prior to another use."], 13, 11)),
    ("Protocol", "set_verbosity", 0, doc(["Sets the verbosity level.", "", ":param verbosity: The verbosity level.",
                                          ":type verbosity: Verbosity."], 13, 11)),
    ("InitProtocol", "__init__", 0, doc(["Constructor for InitProtocol.", "", ":param he: The heContext."], 13, 11)),
    ("DecryptProtocol", "__init__", 0, doc(["Constructor for DecryptProtocol.", "", ":param he: The heContext."],
                                           13, 11)),
    ("DecryptProtocol", "set_plaintext_aggregator_id", 0, doc([
        "Sets the ID of the plaintext-aggregator for the next run of the protocol (see "
        "MultiPartyRole::MP_PLAINTEXT_AGGREGATOR).", "", ":param input: The ID.", ":type input: int."], 13, 11)),
    ("DecryptProtocol", "get_plaintext_aggregator_id", 0, doc([
        ":return: Returns the ID of the plaintext-aggregator for the next run of the protocol (see "
        "MultiPartyRole::MP_PLAINTEXT_AGGREGATOR).", ":rtype: int."], 13, 11)),
    ("DecryptProtocol", "set_input", 0, doc(SET_INPUT + [":type input: EncryptedData."], 13, 11)),
    ("DecryptProtocol", "set_input", 1, doc(SET_INPUT + [":type input: CTileTensor."], 13, 11)),
    ("DecryptProtocol", "set_input", 2, doc(SET_INPUT + [":type input: CTile."], 13, 11)),
    ("DecryptProtocol", "get_output_vector_double_tensor", 0, doc([
        "Get the decrypted output. Should be used only if the input was set using set_input(EncryptedData).", "",
        ":return: The decrypted output.", ":rtype: list of numpy.array."], 13, 11)),
    ("DecryptProtocol", "get_output_double_tensor", 0, doc([
        "Get the decrypted output. Should be used only if the input was set using set_input(CTileTensor).", "",
        ":return: The decrypted output.", ":rtype: DoubleTensor."], 13, 11)),
    ("DecryptProtocol", "get_output_vector_double", 0, doc([
        "Get the decrypted output. Should be used only if the input was set using set_input(CTile).", "",
        ":return: The decrypted output.", ":rtype: numpy.array."], 13, 11)),
    ("ProtocolMessageVector", "__init__", 0, ""),
    ("ProtocolMessageVector", "__init__", 1, "Copy constructor"),
    ("ProtocolMessageVector", "__init__", 2, ""),
    ("ProtocolMessageVector", "__repr__", 0, "Return the canonical string representation of this list."),
    ("ProtocolMessageVector", "append", 0, "Add an item to the end of the list"),
    ("ProtocolMessageVector", "clear", 0, "Clear the contents"),
    ("ProtocolMessageVector", "extend", 0, "Extend the list by appending all the items in the given list"),
    ("ProtocolMessageVector", "extend", 1, "Extend the list by appending all the items in the given list"),
    ("ProtocolMessageVector", "insert", 0, "Insert an item at a given position."),
    ("ProtocolMessageVector", "pop", 0, "Remove and return the last item"),
    ("ProtocolMessageVector", "pop", 1, "Remove and return the item at index ``i``"),
    ("ProtocolMessageVector", "__setitem__", 0, ""),
    ("ProtocolMessageVector", "__getitem__", 0, "Retrieve list elements using a slice object"),
    ("ProtocolMessageVector", "__setitem__", 1, "Assign list elements using a slice object"),
    ("ProtocolMessageVector", "__delitem__", 0, "Delete the list elements at index ``i``"),
    ("ProtocolMessageVector", "__delitem__", 1, "Delete list elements using a slice object"),
    ("ProtocolMessageVector", "__getitem__", 1, ""),
    ("ProtocolMessageVector", "__iter__", 0, ""),
    ("ProtocolMessageVector", "__bool__", 0, "Check whether the list is nonempty"),
    ("ProtocolMessageVector", "__len__", 0, ""),
    ("ProtocolMessage", "__init__", 0, doc(["Construct an empty ProtocolMessage.", "", ":param he: The heContext."],
                                           13, 11)),
    ("ProtocolMessage", "get_protocol_type", 0, doc(["Get the protocol type of the protocol of this message.", "",
                                                     ":return: The protocol type.", ":rtype: ProtocolType."], 13, 11)),
    ("ProtocolMessage", "get_source_participant_id", 0, doc([
        "Get the source participant ID of this message.", "", ":return: The source participant ID.",
        ":rtype: int."], 13, 11)),
    ("ProtocolMessage", "get_destination_role", 0, doc([
        "Get the destination role of this message.", "", ":return: The destination role.",
        ":rtype: MultiPartyRole."], 13, 11)),
    ("ProtocolMessage", "get_to_be_received_on_round", 0, doc([
        "Get the round number in which this message is to be received by the destination.", "",
        ":return: The round number.", ":rtype: int."], 13, 11)),
    ("ProtocolMessage", "get_metadata_as_string", 0, doc([
        ":param single_line: Whether to print the metadata in a single line.", ":type single_line: bool.",
        ":return: Returns the metadata of this protocol message object as a string.", ":rtype: str."], 13, 11)),
    ("EncryptedBatch", "__init__", 0, doc(["A constructor from HeContext, constructs an empty object.", "",
                                           ":param he: The HE context."], 13, 11)),
    ("EncryptedBatch", "get_num_items", 0, doc(["Returns the number of different items in the batch."], 12, 11)),
    ("EncryptedBatch", "get_item", 0, doc(["Returns a specific item of the batch.", "",
                                           ":param i: The index of item to get."], 12, 11)),
    ("EncryptedBatch", "add_item", 0, doc(["Adds an item to the batch.", ":param item: The item to add."], 12, 11)),
    ("EncryptedData", "__init__", 0, doc(["A constructor from HeContext, constructs an empty object.", "",
                                          ":param he: The HE context."], 13, 11)),
    ("EncryptedData", "get_num_batches", 0, doc(["Returns the number of batches."], 12, 11)),
    ("EncryptedData", "get_batch", 0, doc(["Returns a specific batch.", "", ":param i: The index of batch to get."],
                                          12, 11)),
    ("EncryptedData", "add_batch", 0, doc(["Adds a batch.", ":param batch: The batch to add."], 12, 11)),
    ("EncryptedData", "add_encrypted_data", 0, doc(["Adds the batches of the other EncryptedData to this object.",
                                                    "", ":param other: The other EncryptedData object."], 12, 11)),
    ("NumberConfig", "__init__", 0, ""),
    ("NumberConfig", "bit", 0, doc(["Builds a configuration describing a 1-bit number."], 20, 11)),
    ("NumberConfig", "integer", 0, doc(["Builds a configuration describing an integer.", "",
                                        ":param size: The size of the number.",
                                        ":param sign: Whether the number is signed or not."], 20, 11)),
    ("NumberConfig", "fixed_point", 0, doc(FIXED, 20, 11, {6: 22})),
    ("NumberConfig", "floating_point", 0, doc(["Builds a configuration describing a fraction represented by floating",
                                               "point.", "", ":param size: The size of the number."], 20, 11)),
    ("AesKey", "__init__", 0, doc(["Construct a new AES key object.", "", ":param he: The HE context."], 13, 11)),
    ("AesKey", "he_encrypt", 0, doc([
        "Encrypt the given plaintext AES key under FHE.", "",
        ":param plain_key: The plaintext AES key, of size 128, 192 or 256 bits (16, 24",
        "or 32 bytes, respectively).", ":param compress: Whether to store the key in a compressed fashion",
        "(recommended). This will result in much smaller object", "when saving to binary, but will require more time to",
        "uncompress when loading the key."], 12, 11, {3: 30, 5: 29, 6: 29, 7: 29})),
    ("module", "load_encrypted_data", 0, doc([
        "Loads encrypted data from the given buffer.", " " * 0, ":param context: The HeContext to initialize the "
        "EncryptedData with.", ":param buf: The buffer to load from.",
        ":raises RuntimeError: If the given buffer does not contain an",
        "EncryptedData object, or if the object was saved with a mismatching", "Vantelis version.", ""],
        9, 7, {4: 9, 5: 11, 6: 11}).replace("buffer.\n\n", "buffer.\n" + " " * 9 + "\n")
        .replace("version.\n\n", "version.\n \n")),
    ("module", "load_ctiletensor", 0, doc([
        "Loads CTileTensor from the given buffer.", "", ":param context: The HeContext to initialize the "
        "CTileTensor with.", ":param buf: The buffer to load from.",
        ":raises RuntimeError: If the given buffer does not contain an",
        "CTileTensor object, or if the object was saved with a mismatching", "Vantelis version.", ""],
        9, 7, {5: 11, 6: 11}).replace("buffer.\n\n", "buffer.\n" + " " * 9 + "\n")
        .replace("version.\n\n", "version.\n \n")),
    ("module", "prepare_default_plain_blocks_for_aes_encryption", 0, doc([
        "Arranges the given inputs, containing tensors with numbers, into",
        "blocks of bytes to be encrypted under AES. Returns a default arrangement",
        "that does not consider how the data will be packed and used after decrypting", "the AES.", "",
        ":param inputs: The inputs to arrange into blocks.",
        ":param number_config: The number configuration describing the numbers."], 9, 7)
        .replace("AES.\n\n", "AES.\n \n")),
    ("module", "decrypt_default_aes_encrypted_blocks_under_fhe", 0, doc([
        "Decrypts the given AES-encrypted blocks, running the AES-decryption",
        "under FHE given an FHE-encrypted AES secret key. Supports the AES counter",
        "(CTR) mode of operation. Assumes the original tensors of numbers were",
        "arranged into blocks according to a default arrangement.", "",
        ":param res: The result encrypted data object to populate.",
        ":param encrypted_blocks: The AES-encrypted blocks.",
        ":param aes_key: The AES secret key, encrypted under FHE.",
        ":param iv: The counter mode initialization vector (IV), should contain 16", "bytes (128 bits).",
        ":param number_config: The number configuration describing the numbers.",
        ":param data_packing: The desired data packing to pack the numbers into."], 9, 7, {9: 20})
        .replace("arrangement.\n\n", "arrangement.\n \n")),
    ("module", "load_encrypted_data_from_file", 0, "\n" + " " * 9 + "\n" + " " * 7),
    ("module", "load_ctiletensor_from_file", 0, "\n" + " " * 9 + "\n" + " " * 7),
]


@pytest.mark.parametrize("owner, name, overload, expected", DOCSTRINGS,
                         ids=["%s.%s.%d" % c[:3] for c in DOCSTRINGS])
def test_docstring_with_its_layout(owner, name, overload, expected):
    assert _overloads(_function(owner, name), name)[overload][1] == expected


@pytest.mark.parametrize("owner, expected", [
    ("MultiPartyRole", "Roles of participants in multi-party protocols."),
    ("ProtocolType", "An enum specifying the protocol type."),
    ("MultiPartyConfig", doc(["A configuration of the Multi-Party setup via various parameters."], 13, 11)),
    ("Protocol", doc(["A Protocol for Multi-Party operations between multiple parties."], 13, 11)),
    ("InitProtocol", doc(["Protocol for initialization of multi-party setting."], 13, 11)),
    ("DecryptProtocol", doc(["Protocol for multi-party decryption."], 13, 11)),
    ("ProtocolMessageVector", "A vector (list) of ProtocolMessage objects."),
    ("ProtocolMessage", doc(["A message in a multi-party protocol."], 13, 11)),
    ("EncryptedBatch", doc(["A class to hold an encrypted batch of element. Each batch may have",
                            'multiple items (for example, an item for "samples" and an item for',
                            '"labels"). All items must have the same number of elements along the batch',
                            "dimension."], 8, 6)),
    ("EncryptedData", doc(["A class to hold encrypted data. Each data object may have multiple", "batches."],
                          13, 11)),
    ("NumberConfig", doc(["A class to define the configuration of a number when represented in", "memory."],
                         8, 11)),
    ("AesKey", doc(["A class to hold the AES secret key encrypted under FHE, required for",
                    "decryption of AES ciphertexts under FHE."], 10, 11)),
])
def test_class_docstring_with_its_layout(owner, expected):
    # The framework lists an enumeration's members after its docstring.
    assert getattr(pv, owner).__doc__.split("\n\nMembers:")[0] == expected


@pytest.mark.parametrize("owner", ["NumberSize", "NumberSigned"])
def test_number_enums_have_no_docstring_of_their_own(owner):
    enum = getattr(pv, owner)
    assert enum.__doc__.split("Members:")[0].strip() == ""
    assert all(line.strip() in enum.__members__ for line in enum.__doc__.split("Members:")[1].splitlines()
               if line.strip())
