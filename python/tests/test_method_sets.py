"""The Python surface of the core classes: every method under its Python name,
with its argument names, types, defaults and overload order, and its docstring.

pybind11 writes each overload's signature at the head of the docstring; the
tables below state what every method must accept, in registration order (the
order decides which overload a call reaches)."""
import re

import pytest

import pyvantelis as pv
from signature_text import split_top_level

# Device results have no class of their own: every binding returns a
# (DeviceType, id) pair.
DEVICE = "Tuple[DeviceType, int]"
I32 = "numpy.ndarray[numpy.int32]"
F64 = "numpy.ndarray[numpy.float64]"
C128 = "numpy.ndarray[numpy.complex128]"
# The multi-party configuration class comes with a later subsystem; only the
# argument's name is fixed until then.
ANY = "*"

SIGNATURES = {
    "CTile": {
        "__init__": ["(he: HeContext) -> None", "(src: CTile) -> None"],
        "__copy__": ["() -> CTile"],
        "__deepcopy__": ["(arg0: dict) -> CTile"],
        "conjugate": ["() -> None"],
        "get_conjugate": ["() -> CTile"],
        "conjugate_raw": ["() -> None"],
        "add": ["(other: CTile) -> None"],
        "add_raw": ["(other: CTile) -> None"],
        "add_tile": ["(other: Tile) -> None"],
        "add_tile_raw": ["(other: Tile) -> None"],
        "sub_tile": ["(other: Tile) -> None"],
        "sub_tile_raw": ["(other: Tile) -> None"],
        "multiply_tile": ["(other: Tile) -> None"],
        "multiply_tile_raw": ["(other: Tile) -> None"],
        "multiply": ["(other: CTile) -> None"],
        "multiply_raw": ["(other: CTile) -> None"],
        "get_multiply": ["(other: CTile) -> CTile"],
        "get_multiply_raw": ["(other: CTile) -> CTile"],
        "sub": ["(other: CTile) -> None"],
        "sub_raw": ["(other: CTile) -> None"],
        "add_plain": ["(other: PTile) -> None"],
        "add_plain_raw": ["(other: PTile) -> None"],
        "sub_plain": ["(other: PTile) -> None"],
        "sub_plain_raw": ["(other: PTile) -> None"],
        "multiply_plain": ["(other: PTile) -> None"],
        "multiply_plain_raw": ["(other: PTile) -> None"],
        "get_multiply_plain": ["(other: PTile) -> CTile"],
        "get_multiply_plain_raw": ["(other: PTile) -> CTile"],
        "square": ["() -> None"],
        "square_raw": ["() -> None"],
        "rotate": ["(n: int) -> None"],
        "multiply_by_changing_scale": ["(factor: float) -> None"],
        "add_scalar": ["(scalar: complex) -> None", "(scalar: float) -> None",
                       "(scalar: int) -> None"],
        "multiply_scalar": ["(scalar: int) -> None", "(scalar: complex) -> None",
                            "(scalar: float) -> None"],
        "multiply_scalar_raw": ["(scalar: complex) -> None", "(scalar: float) -> None"],
        "multiply_imaginary_unit": ["() -> None"],
        "nullify_imaginary_part": ["() -> None"],
        "relinearize": ["() -> None"],
        "rescale": ["() -> None"],
        "rescale_raw": ["() -> None"],
        "negate": ["() -> None"],
        "inner_sum": ["() -> None", "(rot1: int, rot2: int, reverse: bool = False) -> None"],
        "sum_exp_by_squaring_left_to_right": ["(n: int) -> None"],
        "sum_exp_by_squaring_right_to_left": ["(n: int) -> None"],
        "clear_last_n_slots": ["(arg0: int) -> None"],
        "bootstrap": ["(bootstrap_config: Optional[BootstrapConfig] = None) -> None"],
        "to_device": ["(type: DeviceType, device_id: int = 0) -> None"],
        "get_current_device": ["() -> " + DEVICE],
        "get_size": ["() -> int"],
        "is_empty": ["() -> bool"],
        "get_estimated_memory_usage_bytes": ["() -> int"],
        "get_he_context": ["() -> HeContext"],
        "assert_correct_scale": ["(message: str = '', warn_epsilon: float = 1e-20, "
                                 "error_epsilon: float = 1e-10, fix: bool = True, "
                                 "target_scale: float = -1) -> None"],
    },
    "PTile": {
        "__init__": ["(he: HeContext) -> None", "(src: PTile) -> None"],
        "add": ["(other: PTile) -> None"],
        "to_device": ["(type: DeviceType, device_id: int = 0) -> None"],
        "get_current_device": ["() -> " + DEVICE],
        "is_all_zeroes": ["() -> bool"],
        "__copy__": ["() -> PTile"],
        "__deepcopy__": ["(memo: dict) -> PTile"],
    },
    "Tile": {
        "set_scale": ["(scale: float) -> None"],
        "get_scale": ["() -> float"],
        "reduce_chain_index": ["() -> None"],
        "set_chain_index": ["(chain_index: int) -> None"],
        "get_chain_index": ["() -> int"],
        "slot_count": ["() -> int"],
    },
    "DebugContext": {
        "__init__": ["(he1: HeContext, he2: HeContext, diff_threshold: float = 1e-05) -> None"],
        "init": ["(req: HeConfigRequirement) -> None"],
    },
    "Encoder": {
        "__init__": ["(he: HeContext) -> None"],
        "set_default_device": ["(type: DeviceType, device_id: int = 0) -> None"],
        "get_default_device": ["() -> " + DEVICE],
        "set_default_scale": ["(scale: float) -> None"],
        "get_default_scale": ["(chain_index: int) -> float"],
        "restore_default_scale": ["() -> None"],
        "set_decrypt_added_noise_enabled": ["(val: bool) -> None"],
        "get_decrypt_added_noise_enabled": ["() -> bool"],
        "set_decrypt_added_noise_precision": ["(arg0: int) -> None"],
        "get_decrypt_added_noise_precision": ["() -> int"],
        "encode": ["(val: int, chain_index: int = -1) -> PTile",
                   "(val: float, chain_index: int = -1) -> PTile",
                   "(val: complex, chain_index: int = -1) -> PTile",
                   "(val: %s, chain_index: int = -1) -> PTile" % I32,
                   "(vals: List[float], chain_index: int = -1) -> PTile",
                   "(vals: List[complex], chain_index: int = -1) -> PTile"],
        "decode_int": ["(src: PTile) -> " + I32],
        "decode_double": ["(src: PTile) -> " + F64],
        "decode_complex": ["(src: PTile) -> " + C128],
        "encode_encrypt": ["(val: int, chain_index: int = -1) -> CTile",
                           "(val: float, chain_index: int = -1) -> CTile",
                           "(val: complex, chain_index: int = -1) -> CTile",
                           "(vals: %s, chain_index: int = -1) -> CTile" % I32,
                           "(vals: List[float], chain_index: int = -1) -> CTile",
                           "(vals: List[complex], chain_index: int = -1) -> CTile"],
        "encrypt_tile": ["(src: Tile) -> CTile"],
        "decrypt_decode_tile_double": ["(src: Tile) -> " + F64],
        "decrypt_decode_double": ["(ctxt: CTile) -> " + F64],
        "decrypt_decode_int": ["(ctxt: CTile) -> " + I32],
        "decrypt_decode_complex": ["(ctxt: CTile) -> " + C128],
        "print_error_stats": ["(actual_c: CTile, expected_z: %s, as_csv: bool = False) -> str" % F64],
        "assert_equals": [
            "(c: CTile, title: str, expected_vals: %s, eps: float = 1e-06, percent: bool = False)"
            " -> float" % t for t in (I32, F64, C128)],
    },
    "HeConfigRequirement": {
        "__init__": ["(num_slots: int, multiplication_depth: int, fractional_part_precision: int, "
                     "integer_part_precision: int, security_level: int = 128) -> None"],
        "insecure": ["(num_slots: int, multiplication_depth: int, "
                     "fractional_part_precision: int = -1, integer_part_precision: int = -1)"
                     " -> HeConfigRequirement"],
        "set_multi_party_config": ["(mp_config: *) -> None"],
        "get_multi_party_config": ["() -> *"],
    },
    "HeContext": {
        "create": ["(context_name: str, req: HeConfigRequirement) -> HeContext",
                   "(prioritized_context_names: List[str]) -> HeContext"],
        "clone": ["() -> HeContext"],
        "init_for_generic_packing": ["(light: bool = False) -> None"],
        "has_secret_key": ["() -> bool"],
        "slot_count": ["() -> int"],
        "get_context_id": ["() -> int"],
        "get_top_chain_index": ["() -> int"],
        "get_security_level": ["() -> int"],
        "print_signature": ["() -> str"],
        "get_modulus_chain": ["() -> numpy.ndarray[numpy.uint64]"],
        "get_traits": ["() -> HeTraits"],
        "save_secret_key_to_file": ["(file_name: str, seed_only: bool = False) -> None"],
        "load_secret_key_from_file": ["(file_name: str, seed_only: bool = False) -> None"],
        "get_num_devices_of_type": ["(type: DeviceType) -> int"],
        "get_default_device": ["() -> " + DEVICE],
        "get_hybrid_device_utilization": ["() -> bool"],
        "set_default_device": ["(type: DeviceType, device_id: int = 0, "
                               "hybrid_utilization: bool = False) -> None"],
        "get_default_scale": ["() -> float"],
        "set_default_scale": ["(v: float) -> None"],
        "get_automatic_bootstrapping": ["() -> bool"],
        "set_automatic_bootstrapping": ["(v: bool) -> None"],
        "get_signature": ["() -> str"],
        "save_secret_key": ["(seed_only: bool = False) -> bytes"],
        "load_secret_key": ["(buf: bytes, seed_only: bool = False) -> None"],
        "get_library_name": ["() -> str"],
        "get_scheme_name": ["() -> str"],
        "save_to_file": ["(file_name: str) -> int",
                         "(file_name: str, public_fuctions: PublicFunctions) -> int"],
        "load_from_file": ["(file_name: str) -> int"],
        "save_to_buffer": ["() -> bytes", "(public_functions: PublicFunctions) -> bytes"],
        "load_from_buffer": ["(buf: bytes) -> None"],
        "public_functions_supported": ["(public_functions: PublicFunctions) -> bool"],
        "get_public_functions": ["() -> PublicFunctions"],
        "get_he_config_requirement": ["() -> HeConfigRequirement"],
        "get_min_feasible_num_slots": ["(req: HeConfigRequirement) -> int"],
        "is_registered_context": ["(context_name: str) -> bool"],
    },
    "TrackingContext": {
        "get_stats_and_clear": ["() -> str"],
        "start_operation_count_track": ["() -> None"],
    },
    "SealCkksContext": {
        "__init__": ["() -> None"],
        "init": ["(req: HeConfigRequirement) -> None"],
        "set_use_accurate_scaling": ["(use_accurate_scaling: bool) -> None"],
        "get_use_accurate_scaling": ["() -> bool"],
        "get_accurate_scale": ["(chain_index: int) -> float"],
    },
    "Printable": {
        "to_string": ["(verbosity: Verbosity = <Verbosity.VERBOSITY_REGULAR: 2>) -> str"],
        "__repr__": ["() -> str"],
    },
    "PublicFunctions": {
        "__init__": ["() -> None"],
        "set_rotation_steps": ["(rotation_steps: %s) -> None" % I32],
        "get_rotation_steps": ["() -> " + I32],
        "clear": ["() -> None"],
    },
    "SaveableBasic": {
        "save_to_buffer": ["() -> bytes"],
        "load_from_buffer": ["(buf: bytes) -> None"],
    },
    "Saveable": {
        "get_class_name": ["() -> str"],
        "save_to_file": ["(file_name: str) -> int"],
        "load_from_file": ["(file_name: str) -> int"],
        "attach_input_storage": ["(storage: *) -> None"],
        "attach_output_storage": ["(storage: *) -> None"],
        "flush_to_storage": ["() -> None"],
    },
    "Storage": {
        "save": ["(arg0: Saveable, arg1: str) -> None"],
        "load": ["(arg0: HeContext, arg1: str) -> Saveable"],
    },
    "FileStorage": {
        "__init__": ["(root_path: str, create: int = False) -> None"],
    },
    "PythonBackedStorage": {
        "__init__": ["(arg0: object) -> None"],
    },
    "JsonBasedParameters": {
        "save": ["(file_name: str) -> None"],
        "load": ["(file_name: str) -> None"],
        "parse": ["(key: str, text: str) -> None"],
        "help": ["(key: str = '') -> None"],
        "set_bool": ["(key: str, value: bool) -> None"],
        "get_bool": ["(key: str) -> bool"],
        "set_int": ["(key: str, value: int) -> None"],
        "get_int": ["(key: str) -> int"],
        "set_string": ["(key: str, value: str) -> None"],
        "get_string": ["(key: str) -> str"],
    },
    "BootstrapConfig": {
        "__init__": ["() -> None"],
    },
    "module": {
        "get_print_options": ["() -> PrintOptions"],
        "load_he_context": ["(buf: bytes) -> HeContext"],
    },
}

# Read-write properties, in the order each class lists them.
PROPERTIES = {
    "DebugContext": ["diff_threshold"],
    "HeConfigRequirement": ["num_slots", "multiplication_depth", "fractional_part_precision",
                            "plaintext_modulus", "integer_part_precision", "security_level",
                            "bootstrappable", "automatic_bootstrapping", "public_functions",
                            "bootstrap_config"],
    "HeTraits": ["supports_bootstrap_utils", "supports_bootstrapping", "supports_explicit_rescale",
                 "automatically_match_chain_indices_reduce",
                 "automatically_match_chain_indices_increase_PTile",
                 "arithmetic_requires_default_scale", "defers_rescale",
                 "supports_explicit_chain_indices", "supports_complex_numbers",
                 "supports_bitwise_operations", "is_modular_arithmetic", "supports_scaled_encoding",
                 "arithmetic_modulus", "is_debug_empty", "supports_decrypt_added_noise",
                 "supports_sec_key_seed", "supports_gpu", "has_gpu_measures",
                 "supports_handle_transparent_ciphertexts", "supports_get_size"],
    "PrintOptions": ["num_printed_elements", "num_printed_last_elements", "print_complex_numbers",
                     "use_scientific_notation", "precision", "table_cell_width", "factor",
                     "print_encrypted_content", "tt_demo_tiles"],
    "PublicFunctions": ["encrypt", "relinearize", "rotate", "conjugate"],
    "BootstrapConfig": ["support_complex_data", "duplicate_real_input", "target_chain_index",
                        "verbose", "store_enc_matrices", "load_enc_matrices", "range"],
}

BASES = {
    "CTile": "Tile", "PTile": "Tile", "Tile": "Saveable", "Saveable": "SaveableBasic",
    "SaveableBasic": "Printable", "DebugContext": "HeContext", "HeContext": "Printable",
    "HeConfigRequirement": "Printable", "TrackingContext": "HeContext",
    "MockupContext": "TrackingContext", "SealCkksContext": "HeContext",
    "PublicFunctions": "JsonBasedParameters", "JsonBasedParameters": "Printable",
    "FileStorage": "Storage", "PythonBackedStorage": "Storage",
}
NO_PYTHON_BASE = ["Encoder", "HeTraits", "Printable", "PrintOptions", "Storage", "BootstrapConfig"]

# Operations of the library that have no Python binding, and names a
# developer might expect by symmetry but that do not exist.
ABSENT = {
    "CTile": ["get_add", "get_sub", "get_square", "multiply_slots", "is_encrypted", "init"],
    "Encoder": ["encrypt", "decrypt", "decode_long", "decrypt_decode_long",
                "validate_chain_index", "__copy__", "__deepcopy__"],
    "HeContext": ["init"],
    "HeConfigRequirement": ["save_to_buffer", "load_from_buffer", "save_to_file"],
    "HeTraits": ["automatically_match_chain_indices_increase_ptile", "is_mockup", "save_to_buffer",
                 "to_string"],
    "BootstrapConfig": ["save_to_buffer", "load_from_buffer", "to_string", "chebyshev_degree"],
}

MODULE_PREFIX = pv.CTile.__module__ + "."


def _parse(signature):
    """'(a: int, b: str = x) -> R' into ([(name, type, default)], R)."""
    match = re.fullmatch(r"\((.*)\) -> (.+)", signature.replace(MODULE_PREFIX, ""))
    assert match, signature
    params = []
    for part in split_top_level(match.group(1)):
        name, _, rest = part.partition(": ")
        type_, _, default = rest.partition(" = ")
        if name == "self":
            continue
        params.append((name, type_, default or None))
    return params, match.group(2)


def _same(expected, actual):
    (exp_params, exp_result), (act_params, act_result) = expected, actual
    if exp_result != ANY and exp_result != act_result:
        return False
    if len(exp_params) != len(act_params):
        return False
    return all(en == an and ed == ad and (et == ANY or et == at)
               for (en, et, ed), (an, at, ad) in zip(exp_params, act_params))


def _function(owner, name):
    return getattr(pv if owner == "module" else getattr(pv, owner), name)


def _overloads(func, name):
    """The signatures pybind11 wrote at the head of the docstring, in order."""
    lines = (func.__doc__ or "").splitlines()
    pattern = re.compile(r"^(?:\d+\. )?%s(\(.*\) -> .+)$" % re.escape(name))
    return [m.group(1) for m in map(pattern.match, lines) if m]


def _body(func, name):
    """The docstring without pybind11's signature lines."""
    lines = [line for line in (func.__doc__ or "").splitlines()
             if not re.match(r"^(?:\d+\. )?%s\(" % re.escape(name), line)
             and line.strip() != "Overloaded function."]
    return " ".join(" ".join(lines).split())


SIGNATURE_CASES = [(owner, name, sigs) for owner, methods in SIGNATURES.items()
                   for name, sigs in methods.items()]


@pytest.mark.parametrize("owner, name, expected", SIGNATURE_CASES,
                         ids=["%s.%s" % case[:2] for case in SIGNATURE_CASES])
def test_method_has_the_listed_overloads_in_order(owner, name, expected):
    actual = _overloads(_function(owner, name), name)
    assert len(actual) == len(expected), "%s.%s overloads: %s" % (owner, name, actual)
    for i, (exp, act) in enumerate(zip(expected, actual)):
        assert _same(_parse(exp), _parse(act)), "%s.%s overload %d: expected %s, got %s" % (
            owner, name, i + 1, exp, act)


def test_each_class_defines_only_the_listed_methods():
    for owner, methods in SIGNATURES.items():
        if owner == "module":
            continue
        cls = getattr(pv, owner)
        defined = {k for k, v in vars(cls).items()
                   if not isinstance(v, property) and callable(getattr(cls, k))
                   and (not k.startswith("__") or k in ("__copy__", "__deepcopy__", "__repr__"))}
        assert defined == set(methods) - {"__init__"}, owner


@pytest.mark.parametrize("owner", sorted(PROPERTIES))
def test_properties_are_read_write_in_order(owner):
    cls = getattr(pv, owner)
    props = [k for k, v in vars(cls).items() if isinstance(v, property)]
    assert props == PROPERTIES[owner]
    assert all(vars(cls)[p].fset is not None for p in props)


@pytest.mark.parametrize("owner, base", sorted(BASES.items()))
def test_python_base_class(owner, base):
    assert [b.__name__ for b in getattr(pv, owner).__bases__] == [base]


@pytest.mark.parametrize("owner", NO_PYTHON_BASE)
def test_classes_without_a_python_base(owner):
    assert getattr(pv, owner).__bases__[0].__name__ == "pybind11_object"


@pytest.mark.parametrize("owner, names", sorted(ABSENT.items()))
def test_unbound_operations_stay_unbound(owner, names):
    cls = getattr(pv, owner)
    assert [n for n in names if hasattr(cls, n)] == []


@pytest.mark.parametrize("owner, name", [("HeContext", "create"), ("HeContext", "is_registered_context"),
                                         ("HeConfigRequirement", "insecure")])
def test_static_methods(owner, name):
    assert isinstance(vars(getattr(pv, owner))[name], staticmethod)


# Docstring texts that are part of the interface: first sentences and the
# documented defaults and errors.
DOCSTRINGS = [
    ("CTile", "assert_correct_scale", ["Defaults to an empty string", "Defaults to 1e-20.",
                                       "Defaults to 1e-10.", "True", "-1"]),
    ("CTile", "inner_sum", ["Computes the inner sum of all of the ciphertext's slots.",
                            "Defaults to false."]),
    ("CTile", "clear_last_n_slots", [
        "Sets the last n slots of this CTile to 0, by multiplying it with a relevant mask.",
        ":raises ValueError: If n is negative or greater than the number of", "If n is 0, does nothing."]),
    ("CTile", "bootstrap", [":raises RuntimeError: If the HeContext used to create this CTile is"]),
    ("CTile", "multiply_by_changing_scale", [":raises RuntimeError: If not supported."]),
    ("CTile", "conjugate", ["Conjugates contents of this CTile in place, elementwise.",
                            "Use conjugate_raw() to get the scheme's raw conjugate operation."]),
    ("CTile", "get_conjugate", ["Returns the result of conjugating contents of this CTile, elementwise."]),
    ("CTile", "conjugate_raw", ["See conjugate()."]),
    ("CTile", "add", ["Add content of another ciphertext to this one, elementwise.",
                      "Result is stored in place.", "Other ciphertext to add."]),
    ("CTile", "add_raw", ["See add().", "Other ciphertext to add."]),
    ("CTile", "add_tile", ["Calls add(CTile) or add_plain(PTile) depending on argument type.",
                           "Other object to add."]),
    ("CTile", "multiply_tile", ["Calls multiply(CTile) or multiply_plain(PTile) depending on argument type.",
                                "Other object to multiply."]),
    ("CTile", "get_multiply_raw", ["Returns the result of raw multiplication of this and other CTile.",
                                   "Relies on CTile::multiplyRaw()."]),
    ("CTile", "sub_raw", ["See sub().", "Other ciphertext to sub."]),
    ("CTile", "add_plain_raw", ["See add_plain().", "Other PTile to add."]),
    ("CTile", "sub_plain_raw", ["See sub_plain().", "Other PTile to sub."]),
    ("CTile", "get_multiply_plain", ["Returns the result of multiplication of this and a PTile.",
                                     "Relies on CTile::multiplyPlain()."]),
    ("CTile", "square", ["squares contents of this CTile in place, elementwise."]),
    ("CTile", "square_raw", ["See square()."]),
    ("CTile", "add_scalar", ["Adds a complex scalar value to all slots in this ciphertext.",
                             "Adds a double scalar value to all slots in this ciphertext.",
                             "Adds an integer scalar value to all slots in this ciphertext."]),
    ("CTile", "multiply_scalar", ["Multiplies all slots in this ciphertext with a double scalar value."]),
    ("CTile", "multiply_imaginary_unit", ["Multiplies all slots in this ciphertext with the imaginary unit (i)."]),
    ("CTile", "nullify_imaginary_part", ["Nullify the imaginary part of each slot in this ciphertext."]),
    ("CTile", "negate", ["Negates content of this ciphertext."]),
    ("CTile", "rotate", ["Rotate left.", "For an offset of n, the element at slots 10 will move to slot 10-n.",
                         "Rotate offset."]),
    ("CTile", "sum_exp_by_squaring_left_to_right", [
        "Sums n slots of this ciphertext.", "left-to-right repeated squaring algorithm."]),
    ("CTile", "sum_exp_by_squaring_right_to_left", [
        "Sums n slots of this ciphertext.", "right-to-left repeated squaring algorithm."]),
    ("CTile", "relinearize", ["Performs a relinearize operation (reducing ciphertext size after multiplication)",
                              "Ignored if not needed or not supported."]),
    ("CTile", "rescale", ["Performs a rescale operation (reducing ciphertext modulus bits and attached meta data scale).",
                          "Ignored if not needed or not supported."]),
    ("CTile", "rescale_raw", ["See rescale()."]),
    ("CTile", "get_current_device", ["Returns the current device of this CTile.", ":rtype: DeviceType, int"]),
    ("CTile", "get_size", ["Returns the number of polynomials in the ciphertext (as reduced via relinearization)."]),
    ("CTile", "is_empty", ["Returns true if this CTile does not include an encryption of any value, and false otherwise."]),
    ("CTile", "get_estimated_memory_usage_bytes", ["Returns an estimation of the memory usage, or -1 if not supported."]),
    ("CTile", "get_he_context", ["Returns the HE context used to initialize this CTile."]),
    ("PTile", "__init__", ["A constructor from HeContext, constructs an empty object.", "Copy constructor."]),
    ("PTile", "add", ["Add content of another plaintext to this one, elementwise. Result is stored in place."]),
    ("PTile", "to_device", ["Move this PTile to another device."]),
    ("PTile", "get_current_device", ["Returns the current device of this PTile.", ":rtype: DeviceType, int"]),
    ("PTile", "is_all_zeroes", ["Returns true if this PTile encodes all zeroes plaintext, and false otherwise."]),
    ("Tile", "set_scale", ["Sets the attached meta data scale of the plaintext / ciphertext."]),
    ("Tile", "get_scale", ["Returns the attached meta data scale of the plaintext / ciphertext."]),
    ("Tile", "reduce_chain_index", ["Reduces the chain-index property of the plaintext / ciphertext by 1."]),
    ("Tile", "set_chain_index", ["Sets the chain-index property of this object to equal the specified value.",
                                 "The target value to set the chain index to."]),
    ("Tile", "get_chain_index", ["Returns the value of the chain-index property of this object, "
                                 "which is a non-negative integer.", "Returns a negative value if not supported."]),
    ("Tile", "slot_count", ["A Tile represents a plaintext / ciphertext consisting of multiple slots."]),
    ("DebugContext", "__init__", ["by activating the two given contexts and comparing the", "Defaults to 1e-5."]),
    ("DebugContext", "init", [":raises RuntimeError: If it is not possible to fulfill the given"]),
    ("Encoder", "get_default_device", [
        "Returns the default device of the ciphertexts and plaintexts generated using this HeContext.",
        ":rtype: DeviceType, int"]),
    ("Encoder", "set_default_scale", ["Default scale is a parameter relevant to CKKS-like schemes.",
                                      "setDefaultScale sets the scale that the encoder will use henceforth."]),
    ("Encoder", "restore_default_scale", [
        "Restores the default scale to the default scale defined by the HeContext object."]),
    ("Encoder", "set_decrypt_added_noise_enabled", [
        "Allows to determine whether to enable the decrypt added noise.",
        "On the Security of Homomorphic Encryption on Approximate Numbers"]),
    ("Encoder", "get_decrypt_added_noise_enabled", [
        "Returns a boolean indicating whether to enable the decrypt added noise."]),
    ("Encoder", "set_decrypt_added_noise_precision", [
        "Allows to set the level of precision to be preserved in the process of adding decrypt noise, "
        "if the decrypt added noise is enabled.",
        "If the undelying library does not support decrypt added noise."]),
    ("Encoder", "get_decrypt_added_noise_precision", [
        "Returns an integer indicating precision to be preserved.",
        "If the undelying library does not support decrypt added noise."]),
    ("Encoder", "encode", ["Defaults to -1."]),
    ("Encoder", "encode_encrypt", ["Defaults to -1."]),
    ("Encoder", "print_error_stats", ["Defaults to false."]),
    ("Encoder", "assert_equals", ["Defaults to 1e-6."]),
    ("HeContext", "create", ["Creates and returns an initialized HE context given a context name and config requirement.",
                             "Creates an HE context instance from the first available context name.",
                             ":raise ValueError: If no matching context is found."]),
    ("HeContext", "is_registered_context", [
        "Returns indication to whether a registered context exists under a given context name."]),
    ("HeContext", "clone", ["Returns an uninitialized context of the same type."]),
    ("HeContext", "get_security_level", ["Returns the security level supplied by this context."]),
    ("HeContext", "print_signature", ["Prints a summary of library details and configuration params."]),
    ("HeContext", "get_hybrid_device_utilization", [
        "Returns indication for whether a policy of hybrid utilization of devices of different types is applied."]),
    ("HeContext", "get_default_scale", ["Returns default scale used in encoding (where applicable)."]),
    ("HeContext", "get_library_name", ["Returns the name of the underlying library."]),
    ("HeContext", "get_scheme_name", ["Returns the name of the underlying scheme."]),
    ("HeContext", "save_to_buffer", ["Saves this HeContext into a buffer.",
                                     "a memory buffer containing the saved object."]),
    ("HeContext", "load_from_buffer", ["Loads this HeContext from a buffer.",
                                       "a memory buffer to load the object from."]),
    ("HeContext", "get_he_config_requirement", [
        "Returns the actual HeConfigRequirement object used by this HeContext, obtained by applying "
        "getActualConfigRequirement over the HeConfigRequirement object provided when initializing this HeContext."]),
    ("TrackingContext", "get_stats_and_clear", ["Returns an overview of current statistics, and clears stats."]),
    ("TrackingContext", "start_operation_count_track", ["Start the CPU time tracking from 0"]),
    ("SealCkksContext", "init", ["Initializes this SealCkksContext according the given requirement.",
                                 "if it is not possible to fulfill the given requirement."]),
    ("SealCkksContext", "set_use_accurate_scaling", [
        "Sets whether to enable the accurate scaling mode or not (default: enabled).",
        "Cannot be called after the context is initialized."]),
    ("SealCkksContext", "get_use_accurate_scaling", ["Returns whether accurate scaling mode is enabled or not."]),
    ("SealCkksContext", "get_accurate_scale", ["Returns the accurate scale to be used for a given chain index.",
                                               "The chain index to get the scale of."]),
    ("Printable", "to_string", ["Convert object to string.",
                                ":param verbosity: Verbosity level (default=VERBOSITY_REGULAR)"]),
    ("PublicFunctions", "__init__", ["A constructor.",
                                     "Creates a PublicFunctions with support for default functionalities."]),
    ("PublicFunctions", "set_rotation_steps", [
        "Sets the set of rotation offsets that can be performed with ones step.",
        'Setting a non-empty set is only supported if "rotate" is equal to CUSTOM_ROTATIONS.']),
    ("PublicFunctions", "get_rotation_steps", [
        'In case "rotate" member is equal to "CUSTOM_ROTATIONS", this function returns the set of '
        "rotation offsets that can be performed with one step."]),
    ("PublicFunctions", "clear", ["Turns off support for all functionalities."]),
    ("SaveableBasic", "save_to_buffer", ["Saves this Saveable object into a buffer."]),
    ("SaveableBasic", "load_from_buffer", ["Loads this Saveable object from a buffer."]),
    ("Saveable", "get_class_name", ["Returns the class name of the Saveable object."]),
    ("Saveable", "save_to_file", ["Saves this Saveable object to a file in binary form.", "File to write to."]),
    ("Saveable", "load_from_file", ["Loads this Saveable object from a file saved by save_to_file().",
                                    "File to load from."]),
    ("Saveable", "attach_input_storage", ["Attaches an input Storage to this object.", "The Storage object."]),
    ("Saveable", "attach_output_storage", ["Attaches an output Storage to this object.",
                                           "It immediately writes a header to the storage."]),
    ("Saveable", "flush_to_storage", [
        "For object that is attached to an output storage, flushes some remaining data into the storage."]),
    ("Storage", "save", ["Saves a Saveable object into a buffer"]),
    ("Storage", "load", ["Loads a Saveable object from a buffer"]),
    ("FileStorage", "__init__", ["Construct a new FileStorage object.", "The folder where to data is stored."]),
    ("PythonBackedStorage", "__init__", ["Constructs a new PythonBackedStorage using a handler object.",
                                         "The handler object"]),
    ("JsonBasedParameters", "save", ["Saves the JSON data to a file in JSON form.", "name of file to write to."]),
    ("JsonBasedParameters", "load", ["Loads the JSON data from a JSON file."]),
    ("JsonBasedParameters", "parse", [
        "Parses the given string to the appropriate type according to the scheme, "
        "and sets the parsed value to the given key.", "The text to parse."]),
    ("JsonBasedParameters", "help", ["Prints information about the given key.",
                                     "If no key is given prints information of all keys."]),
    ("JsonBasedParameters", "set_bool", ["Sets a Boolean value to a given key.", "Boolean value to set"]),
    ("JsonBasedParameters", "get_bool", ["Gets the Boolean value of the given key."]),
    ("JsonBasedParameters", "set_int", ["Sets a integer value to a given key.", "Integer value to set"]),
    ("JsonBasedParameters", "get_int", ["Gets the integer value of the given key."]),
    ("JsonBasedParameters", "set_string", ["Sets a string value to a given key.", "String value to set"]),
    ("JsonBasedParameters", "get_string", ["Gets the string value of the given key."]),
    ("module", "get_print_options", [
        "Returns the singleton PrintOptions object which controls the print settings."]),
    ("module", "load_he_context", ["Loads a context object from the given buffer."]),
]


@pytest.mark.parametrize("owner, name, texts", DOCSTRINGS,
                         ids=["%s.%s" % case[:2] for case in DOCSTRINGS])
def test_docstring_states_the_documented_facts(owner, name, texts):
    body = _body(_function(owner, name), name)
    missing = [t for t in texts if " ".join(t.split()) not in body]
    assert missing == [], "%s.%s docstring lacks %s" % (owner, name, missing)


# Every method the tables list carries a docstring of its own, except the
# copy hooks and the constructors the classes register without one.
UNDOCUMENTED = {("CTile", "__copy__"), ("CTile", "__deepcopy__"), ("PTile", "__copy__"),
                ("PTile", "__deepcopy__"), ("Printable", "__repr__"), ("SealCkksContext", "__init__"),
                ("BootstrapConfig", "__init__")}


@pytest.mark.parametrize("owner, name", [c[:2] for c in SIGNATURE_CASES if c[:2] not in UNDOCUMENTED],
                         ids=["%s.%s" % c[:2] for c in SIGNATURE_CASES if c[:2] not in UNDOCUMENTED])
def test_method_has_a_docstring(owner, name):
    assert _body(_function(owner, name), name) != ""


CLASS_DOCSTRINGS = [
    ("CTile", "A class representing a ciphertext."),
    ("PTile", "A class representing an encoded (unencrypted) plaintext."),
    ("Tile", "A class representing a tile: a vector of numbers, either encrypted or encoded."),
    ("Encoder", "encodes, encrypts, decodes and decrypts"),
    ("HeConfigRequirement", "A class used to construct an HeContext with certain requirements."),
    ("HeContext", "OrvaleCkksContext"),
    ("HeTraits", "A set of flags characterizing the underlying HE scheme (for example, whether the scheme "
                 "supports bootstrapping)."),
    ("SealCkksContext", "An implementation of HeContext using the SEAL CKKS backend."),
    ("PublicFunctions", "A struct specifying the functionalities that should be supported by the public keys "
                        "of an HeContext"),
    ("Storage", "An abstract class that allows saving Savable objects to storage and loading them from storage."),
    ("FileStorage", "A file system implementation of Storage"),
    ("PythonBackedStorage", "A class that allows hooking Python code to handle load and save operations to "
                            "implement a custom storage engine."),
    ("JsonBasedParameters", "Class for implementing JSON based parameter classes."),
    ("PrintOptions", "Options affecting printing of vantelis objects for debug purposes."),
    ("BootstrapConfig", "A configuration of the Bootstrap process via various parameter setups."),
    ("Verbosity", "Verbosity levels."),
    ("RotationSetType", "A type describing the set of rotations supported by an HeContext"),
    ("BootstrapRange", "An enum for controlling the range of supported values for bootstrapping"),
]


@pytest.mark.parametrize("owner, text", CLASS_DOCSTRINGS, ids=[c[0] for c in CLASS_DOCSTRINGS])
def test_class_docstring(owner, text):
    assert text in " ".join((getattr(pv, owner).__doc__ or "").split())


@pytest.mark.parametrize("owner", ["DebugContext", "TrackingContext", "Printable"])
def test_classes_without_a_docstring(owner):
    assert not (getattr(pv, owner).__doc__ or "").strip()
