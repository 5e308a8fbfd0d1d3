"""The Python surface of the tile-tensor classes and evaluators: every method
under its Python name, with its keyword names, types, defaults and overload
order (the order decides which overload a call reaches), and the enums with
their values."""
import pytest

import pyvantelis as pv

from test_method_sets import I32, F64, MODULE_PREFIX, _overloads, _parse

# A default the framework prints by address.
ANY_DEFAULT = "*"

SIGNATURES = {
    "DoubleTensor": {
        "__init__": ["(arg0: " + F64 + ") -> None"],
        "to_numpy": ["() -> " + F64 + ""],
        "add_scalar": ["(val: float) -> None"],
        "assert_equals": ["(other: DoubleTensor, title: str, eps: float = 1e-05, relative: bool = False) -> float"],
    },
    "TTDim": {
        "__init__": ["(original_size: int, tile_size: int, num_duplicated: int = 1, are_unused_slots_unkown: bool = False, is_interleaved: bool = False, is_complex_packed: bool = False) -> None"],
        "is_incomplete": ["() -> bool"],
        "is_compatible": ["(other: TTDim, action_type: ActionType = <ActionType.OTHER_ACTION_TYPE: 2>) -> bool"],
        "apply_compatibility_adjustments": ["(other: TTDim, actionType: ActionType) -> None"],
        "reduce_original_size": ["(new_original_size: int, new_interleaved_external_size: int = False) -> TTDim"],
        "set_original_size": ["(size: int, keep_interleaved_external_size: bool = False) -> TTDim"],
        "set_tile_size": ["(size: int) -> TTDim"],
        "set_num_duplicated": ["(num: int) -> TTDim"],
        "set_are_unused_slots_unknown": ["(are_unknown: bool) -> TTDim"],
        "set_unused_slots_unknown": ["() -> TTDim"],
        "set_interleaved": ["(is_interleaved: bool, external_size_divisor: int = 1) -> TTDim"],
        "set_interleaved_external_size": ["(new_size: int) -> TTDim"],
        "set_is_complex_packed": ["(val: bool) -> TTDim"],
        "set_incomplete": ["() -> None"],
        "duplicate": ["(dup: int = -1) -> None"],
        "get_are_unused_slots_unknown": ["() -> bool"],
        "is_fully_duplicated": ["() -> bool"],
        "get_original_size": ["() -> int"],
        "get_original_size_slots": ["() -> int"],
        "get_tile_size": ["() -> int"],
        "get_num_duplicated": ["() -> int"],
        "get_num_duplicated_slots": ["() -> int"],
        "get_is_complex_packed": ["() -> bool"],
        "get_external_size": ["() -> int"],
        "get_num_used_slots": ["() -> int"],
        "get_num_unused_slots": ["() -> int"],
        "is_degenerate_tile": ["() -> bool"],
        "is_interleaved": ["() -> bool"],
        "get_max_used_slots_in_tile": ["() -> int"],
        "is_equal_on_original_slots": ["(other: TTDim, enforceInterleavedExternalSize: bool = True) -> bool"],
        # Anything but a TTDim compares unequal rather than raising.
        "__eq__": ["(arg0: object) -> object"],
    },
    "TTShape": {
        "__init__": ["() -> None", "(tshape: " + I32 + ") -> None", "(src: TTShape) -> None"],
        "__copy__": ["() -> TTShape"],
        "__deepcopy__": ["(arg0: dict) -> TTShape"],
        "add_dim": ["(dim: TTDim, place: int = -1) -> None", "(original_size: int, tile_size: int, num_duplicated: int = 1, are_unused_slots_unkown: bool = False, is_interleaved: bool = False, is_complex_packed: bool = False) -> None"],
        "get_dim": ["(dim: int) -> TTDim"],
        "get_sub_shape": ["(first: int, last: int) -> TTShape"],
        "get_original_sizes": ["(include_duplications: bool = False) -> " + I32 + ""],
        "get_tile_sizes": ["() -> " + I32 + ""],
        "get_external_sizes": ["() -> " + I32 + ""],
        "get_with_duplicated_dim": ["(dim: int) -> TTShape"],
        "get_with_duplicated_dims": ["(dims_to_duplicate: " + I32 + ") -> TTShape"],
        "get_incomplete_tile_sizes_and_interleaved": ["() -> TTShape"],
        "set_original_sizes": ["(org_sizes: " + I32 + ", keep_interleaved_external_sizes: bool = False) -> None"],
        "is_incomplete": ["() -> bool"],
        "are_all_dims_incomplete": ["() -> bool"],
        "is_diagonalized": ["() -> bool"],
        "set_diagonalized": ["(val: bool) -> None"],
        "is_compatible": ["(other: TTShape, actionType: ActionType = <ActionType.OTHER_ACTION_TYPE: 2>) -> bool"],
        "assert_compatible": [
            "(other: TTShape, action_type: ActionType = <ActionType.OTHER_ACTION_TYPE: 2>, "
            "text: str = '') -> None"],
        "apply_compatibility_adjustments": ["(other: TTShape, action_type: ActionType) -> None"],
        "tile_layout_to_string": ["() -> str"],
        "get_num_used_tiles": ["() -> int"],
        "get_num_slots_in_tile": ["() -> int"],
        "get_num_dims": ["() -> int"],
        "get_rotate_offset_of_dim": ["(i: int) -> int"],
        "contains_unknown_unused_slots": ["() -> bool"],
        "clear_unknowns": ["() -> None"],
        "set_all_unused_slots_unknown": ["() -> None"],
        "insert_dim_at": ["(dim: TTDim, pos: int) -> None"],
        "is_rotatable": ["(dim: int) -> bool"],
        "is_degenerate_tile_dim": ["(dim: int) -> bool"],
    },
    "TileTensor": {
        
        "validate_packed": ["() -> None"],
        "get_shape": ["() -> TTShape"],
        "get_tile_at": ["(arg0: " + I32 + ") -> object"],
        "get_tile_by_flat_index": ["(ind: int) -> object"],
        "get_num_used_tiles": ["() -> int"],
        "get_multiply": ["(other: CTileTensor) -> CTileTensor"],
        "get_multiply_raw": ["(other: CTileTensor) -> CTileTensor"],
        "get_add": ["(other: CTileTensor) -> CTileTensor"],
        "get_add_raw": ["(other: CTileTensor) -> CTileTensor"],
        "get_multiply_and_sum": ["(other: CTileTensor, dim: int) -> CTileTensor", "(other: CTileTensor, dims: List[int]) -> CTileTensor"],
        "multiply_and_sum_to": ["(other: CTileTensor, dim: int) -> None", "(other: CTileTensor, dims: List[int]) -> None"],
        "to_device": ["(type: DeviceType, device_id: int = 0) -> None"],
        "get_current_device": ["() -> Tuple[DeviceType, int]"],
        "assert_integrity": ["(epsilon: float = 1e-06) -> float"],
        "get_estimated_memory_usage_bytes": ["() -> int"],
    },
    "PTileTensor": {
        "__init__": ["(he: HeContext) -> None", "(src: PTileTensor) -> None"],
        "__copy__": ["() -> PTileTensor"],
        "__deepcopy__": ["(arg0: dict) -> PTileTensor"],
        "reduce_chain_index": ["() -> None"],
        "set_chain_index": ["(other: PTileTensor) -> None", "(chain_index: int) -> None"],
        "get_chain_index": ["() -> int"],
        "get_reduce_chain_index": ["() -> PTileTensor"],
        "get_set_chain_index": ["(other: PTileTensor) -> PTileTensor", "(chain_index: int) -> PTileTensor"],
    },
    "CTileTensor": {
        "__init__": ["(he: HeContext) -> None", "(HeContext: HeContext, s: TTShape) -> None", "(src: CTileTensor) -> None"],
        "__copy__": ["() -> CTileTensor"],
        "__deepcopy__": ["(arg0: dict) -> CTileTensor"],
        "add": ["(other: CTileTensor) -> None"],
        "add_tile_tensor": ["(other: TileTensor) -> None"],
        "add_raw": ["(other: CTileTensor) -> None"],
        "add_tile_tensor_raw": ["(other: TileTensor) -> None"],
        "sub": ["(other: CTileTensor) -> None"],
        "sub_tile_tensor": ["(other: TileTensor) -> None"],
        "sub_raw": ["(other: CTileTensor) -> None"],
        "sub_tile_tensor_raw": ["(other: TileTensor) -> None"],
        "multiply": ["(other: CTileTensor) -> None"],
        "multiply_tile_tensor": ["(other: TileTensor) -> None"],
        "multiply_tile_tensor_raw": ["(other: TileTensor) -> None"],
        "multiply_raw": ["(other: CTileTensor) -> None"],
        "add_plain": ["(other: PTileTensor) -> None"],
        "add_plain_raw": ["(other: PTileTensor) -> None"],
        "sub_plain": ["(other: PTileTensor) -> None"],
        "sub_plain_raw": ["(other: PTileTensor) -> None"],
        "multiply_plain": ["(other: PTileTensor) -> None"],
        "multiply_plain_raw": ["(other: PTileTensor) -> None"],
        "multiply_scalar": ["(scalar: int) -> None", "(scalar: float) -> None"],
        "multiply_scalar_raw": ["(scalar: float) -> None"],
        "add_scalar": ["(scalar: float, keep_unknowns_clear: bool = False) -> None"],
        "square": ["() -> None"],
        "square_raw": ["() -> None"],
        "negate": ["() -> None"],
        "multiply_and_sum": ["(other: CTileTensor, sum_dim: int) -> None", "(other: CTileTensor, sum_dim: List[int]) -> None"],
        "multiply_plain_and_sum": ["(other: PTileTensor, sum_dim: int) -> None", "(other: PTileTensor, sum_dim: List[int]) -> None"],
        "relinearize": ["() -> None"],
        "rescale": ["() -> None"],
        "relinearize_and_rescale": ["() -> None"],
        "rotate_along_dim": ["(dim: int, rot: int) -> None"],
        "pseudo_rotate_along_dim": ["(dim: int, offset: int) -> None"],
        "get_pseudo_rotate_along_dim": ["(dim: int, offset: int) -> CTileTensor"],
        "sum_over_dim": ["(dim: int) -> None", "(dim: List[int]) -> None"],
        "multiply_over_dim": ["(dim: int) -> None"],
        "sum_tiles_over_dim": ["(dim: int) -> None", "(dim: List[int]) -> None"],
        "sum_in_tiles_over_dim": ["(dim: int) -> None", "(dim: List[int]) -> None"],
        "duplicate_over_dim": ["(dim: int) -> None"],
        "clear_unknowns": ["() -> None"],
        "flatten": ["(start_dim: int, end_dim: int) -> None"],
        "reduce_chain_index": ["() -> None"],
        "set_chain_index": ["(other: CTileTensor) -> None", "(chain_index: int) -> None"],
        "adjust_chain_index": ["(chain_index: int) -> None"],
        "get_chain_index": ["() -> int"],
        "get_sub": ["(other: CTileTensor) -> CTileTensor"],
        "get_sub_raw": ["(other: CTileTensor) -> CTileTensor"],
        "get_add_plain": ["(plain: PTileTensor) -> CTileTensor"],
        "get_add_plain_raw": ["(plain: PTileTensor) -> CTileTensor"],
        "get_sub_plain": ["(plain: PTileTensor) -> CTileTensor"],
        "get_sub_plain_raw": ["(plain: PTileTensor) -> CTileTensor"],
        "get_multiply_plain": ["(plain: PTileTensor) -> CTileTensor"],
        "get_multiply_plain_raw": ["(plain: PTileTensor) -> CTileTensor"],
        "get_add_scalar": ["(val: float) -> CTileTensor"],
        "get_multiply_scalar": ["(val: float) -> CTileTensor"],
        "get_square": ["() -> CTileTensor"],
        "get_square_raw": ["() -> CTileTensor"],
        "get_matrix_multiplication": ["(other: TileTensor, sum_dim: int) -> CTileTensor"],
        "get_multiply_and_sum": ["(other: CTileTensor, sum_dim: int) -> CTileTensor", "(other: CTileTensor, sum_dim: List[int]) -> CTileTensor"],
        "get_multiply_plain_and_sum": ["(other: PTileTensor, sum_dim: int) -> CTileTensor"],
        "get_relinearize": ["() -> CTileTensor"],
        "get_rescale": ["() -> CTileTensor"],
        "get_sum_over_dim": ["(dim: int) -> CTileTensor"],
        "get_sum_tiles_over_dim": ["(dim: int) -> CTileTensor"],
        "get_sum_in_tiles_over_dim": ["(dim: int) -> CTileTensor"],
        "get_duplicate_over_dim": ["(dim: int) -> CTileTensor"],
        "get_clear_unknowns": ["() -> CTileTensor"],
        "add_dim": ["(place: int = -1) -> None"],
        "get_reduce_chain_index": ["() -> CTileTensor"],
        "get_set_chain_index": ["(other: CTileTensor) -> CTileTensor", "(chain_index: int) -> CTileTensor"],
        "get_convolution": ["(filters: CTileTensor, biases: Optional[CTileTensor], stride_rows: int, stride_cols: int) -> CTileTensor"],
        "get_slice": ["(dim: int, start_index: int, slice_depth: int = 1) -> CTileTensor"],
        "re_encrypt": ["() -> None"],
        "get_flatten": ["(start_dim: int, end_dim: int) -> CTileTensor"],
    },
    "TTEncoder": {
        "__init__": ["(he: HeContext) -> None"],
        "get_encoder": ["() -> Encoder"],
        "encode": ["(shape: TTShape, vals: " + F64 + ", chain_index: int = -1) -> PTileTensor"],
        "decode_double": ["(src: PTileTensor) -> " + F64 + ""],
        "encrypt": ["(res: CTileTensor, src: PTileTensor) -> None"],
        "decrypt": ["(res: PTileTensor, src: CTileTensor) -> None"],
        "encode_encrypt": ["(shape: TTShape, vals: " + F64 + ", chain_index: int = -1) -> CTileTensor"],
        "encode_encrypt_generic_packing": ["(vals: " + F64 + ", generic_packing_config: GenericPackingConfig = *) -> CTileTensor"],
        "decrypt_decode_double": ["(src: CTileTensor) -> " + F64 + ""],
        "assert_equals": ["(c: CTileTensor, title: str, expected_vals: " + F64 + ", eps: float = 1e-06, percent: bool = False) -> float"],
    },
    "CTileVector": {
        "__init__": ["() -> None", "(arg0: CTileVector) -> None", "(arg0: Iterable) -> None"],
        "__repr__": ["() -> str"],
        "append": ["(x: CTile) -> None"],
        "clear": ["() -> None"],
        "extend": ["(L: CTileVector) -> None", "(L: Iterable) -> None"],
        "insert": ["(i: int, x: CTile) -> None"],
        "pop": ["() -> CTile", "(i: int) -> CTile"],
        "__setitem__": ["(arg0: int, arg1: CTile) -> None", "(arg0: slice, arg1: CTileVector) -> None"],
        "__getitem__": ["(s: slice) -> CTileVector", "(arg0: int) -> CTile"],
        "__delitem__": ["(arg0: int) -> None", "(arg0: slice) -> None"],
        "__iter__": ["() -> Iterator"],
        "__bool__": ["() -> bool"],
        "__len__": ["() -> int"],
    },
    "NativeFunctionEvaluator": {
        "__init__": ["(he: HeContext) -> None"],
        "power_in_place": ["(c: CTile, p: int) -> None"],
        "total_product": ["(v: CTileVector, he: HeContext) -> CTile"],
    },
    "FunctionEvaluator": {
        "__init__": ["(he: HeContext) -> None"],
        "inverse_positive": ["(src: CTile, lower_bound: float, upper_bound: float, bit_resolution: int = 5) -> CTile"],
        "compareInPlace": ["(a: CTile, b: Tile, g_rep: int, f_rep: int, max_possible_abs_of_diff: float) -> None"],
        "compare": ["(a: CTile, b: Tile, g_rep: int, f_rep: int, max_possible_abs_of_diff: float) -> CTile"],
        "sign": ["(a: CTile, g_rep: int, f_rep: int, max_abs_val: float = 1, binary_res: bool = False) -> CTile"],
        "sign_in_place": ["(a: CTile, g_rep: int, f_rep: int, max_abs_val: float = 1, binary_res: bool = False) -> None"],
        "one_hot": ["(src: CTile, possible_values: " + F64 + ") -> CTileVector"],
        "gelu_by_sigmoid": ["(x: CTile, scale: float) -> None"],
        "relu_by_sign15": ["(x: CTile, max_abs_val: float) -> None"],
        "poly_eval_by_roots": ["(src: CTile, roots: List[complex], coef: float, block_size: int = -1) -> CTile"],
        "poly_eval_by_roots_in_place": ["(src: CTile, roots: List[complex], coef: float, block_size: int = -1) -> None"],
        "poly_eval_needs_bs": ["(src: CTile, num_encrypted_coefs: int, normalized: bool) -> bool", "(src: CTile, coeffs: " + F64 + ", type: EvalType) -> bool"],
        "multiply_many": ["(cts: List[CTileTensor]) -> CTileTensor"],
        "sqrt": ["(src: CTile, bit_resolution: int) -> None"],
        "inverse_positive_without_scaling": ["(src: CTile, bit_resolution: int = 5) -> CTile"],
        "inverse_without_scaling": ["(src: CTile, bit_resolution: int = 5) -> CTile"],
        "composite_remez_depth12_sign": ["(src: CTile, max_abs_val: float, binary_res: bool = False) -> CTile"],
        "composite_remez_depth12_sign_in_place": ["(src: CTile, max_abs_val: float, binary_res: bool = False) -> CTile"],
        "min": ["(min_res: CTile, min_indicators: CTileVector, cs: CTileVector, g_rep: int, f_rep: int, max_diff: float = 1) -> None", "(min_res: CTile, min_indicators: CTile, a: CTile, b: CTile, g_rep: int, f_rep: int, max_diff: float = 1, delay_mul_by_half: bool = False) -> None"],
        "abs": ["(a: CTile, g_rep: int, f_rep: int, max_possible_abs_value: float) -> CTile"],
        "sigmoid": ["(res: CTile, src: CTile, type: SigmoidType) -> None"],
        "sigmoid_in_place": ["(src: CTile, type: SigmoidType) -> None"],
        "pow_in_place": ["(c: CTile, degree: int, non_linearized_monomials: bool = False, non_scaled_monomials: bool = False, ci: int = 0) -> None"],
        "pow": ["(res: CTile, src: CTile, degree: int) -> None"],
        "composite_polynomial_evaluation_in_place": ["(src: CTile, polys: List[List[float]], type: EvalType = <EvalType.MIN_DEPTH: 2>) -> None"],
        "composite_polynomial_evaluation": ["(res: CTile, src: CTile, polys: List[List[float]], type: EvalType = <EvalType.MIN_DEPTH: 2>) -> None"],
        "get_poly_eval_mul_depth": ["(num_encrypted_coefs: int, normalized: bool) -> int", "(coefs: List[float], type: EvalType) -> int"],
        "poly_eval_in_place": ["(src: CTile, coefs: CTileVector, normalized: bool = False, ignore_free_coef: bool = False) -> None", "(src: CTile, coefs: CTileVector, required_ci_for_coefs: list, normalized: bool = False, ignore_free_coef: bool = False) -> None", "(src: CTile, coefs: List[float], type: EvalType = <EvalType.MIN_DEPTH: 2>) -> None"],
        "poly_eval": ["(res: CTile, src: CTile, coefs: List[float], type: EvalType = <EvalType.MIN_DEPTH: 2>) -> None"],
    },
    "Padding2d": {
        "__init__": ["() -> None", "(left: int, right: int, up: int, down: int) -> None"],
        "all_zero": ["() -> bool"],
        "set": ["(left: int, right: int, up: int, down: int) -> None"],
        "get_max_left_right": ["() -> int"],
        "get_max_up_down": ["() -> int"],
    },
    "TTFunctionEvaluator": {
        "__init__": ["(he: HeContext) -> None"],
        "inverse_positive": ["(src: CTileTensor, lower_bound: float, upper_bound: float, bit_resolution: int = 5) -> CTileTensor"],
        "poly_eval_in_place": ["(src: CTileTensor, coefs: " + F64 + ", type: EvalType = <EvalType.MIN_DEPTH: 2>) -> None", "(src: CTileTensor, coefs: CTileVector, normalized: bool = False) -> None"],
        "pow_in_place": ["(src: CTileTensor, degree: int) -> None"],
        "sigmoid_in_place": ["(src: CTileTensor, type: SigmoidType) -> None"],
        "sign_in_place": ["(src: CTileTensor, g_rep: int, f_rep: int, max_abs_val: float = 1, binary_res: bool = False) -> None"],
        "compare": ["(a: CTileTensor, b: TileTensor, g_rep: int, f_rep: int, max_diff: float) -> CTileTensor"],
        "power_norm": ["(src: CTileTensor, dim: int, power: int, num_of_iterations: int, epsilon: float, max_denominator: float) -> None"],
        "multiply_many": ["(output: CTileTensor, ctts: List[CTileTensor]) -> None"],
        "sort_along_dim": ["(res: CTileTensor, sort_network: SortNetwork, dim: int, g_rep: int, f_rep: int, max_possible_abs_of_diff: float = 1.0) -> None"],
        "compute_Lagrange_Basis": ["(res: CTileTensor, src: CTileTensor, data: List[float], index: int) -> None"],
        "partial_sums_indicators_get_layer": ["(res: CTileTensor, layer_one: CTileTensor, prev_layer: CTileTensor, len: int) -> None"],
        "partial_sums_indicators_get_layer_one": ["(res: CTileTensor, indicators: CTileTensor) -> None"],
        "partial_sums_indicators_get_layer_zero": ["(res: CTileTensor, indicators: CTileTensor) -> None"],
        "reshape_vector_horizontal_to_vertical": ["(res: CTileTensor, src: CTileTensor) -> None"],
        "sqrt": ["(src: CTileTensor, bit_resolution: int) -> None"],
        "gelu_by_sigmoid": ["(x: CTileTensor, scale: float, composition: str) -> None"],
        "sigmoid_by_sign_scaled": ["(x: CTileTensor, scale: float, composition: str) -> None"],
        "relu": ["(src: CTileTensor, min_val: float, max_val: float) -> None"],
        "goldschmidt_inverse_sqrt": ["(src: CTileTensor, iterations: int, max_abs_val: float = 1, input_scale: float = 1, reuired_output_scale: float = 1) -> None"],
        "sign_by_giant_baby_composition_in_place": ["(src: CTileTensor, composition: str, binary_res: bool) -> None"],
        "bootstrap_ahead_of_uncomposed_computation_of_given_depth": ["(x: CTileTensor, depth: int) -> None"],
    },
    "SortNetwork": {
        "create_batcher_sort": ["(log_n: int) -> SortNetwork"],
        "get_num_stages": ["() -> int"],
        "get_largest_entry": ["() -> int"],
    },
}

ENUMS = {
    "ActionType": {"ADDITIVE_ACTION_TYPE": 0, "MULTIPLICATIVE_ACTION_TYPE": 1,
                   "OTHER_ACTION_TYPE": 2},
    "LazyMode": {"NONE": 0, "LAZY_ENCODING": 1, "LAZY_LOADING": 2},
    "EvalType": {"PATERSONSTOCKMAYER": 0, "EFFICIENT_POWERS": 1, "MIN_DEPTH": 2,
                 "NUMERICAL_STABILITY": 3},
    "SigmoidType": {"SIGMOID_DEGREE_3_POLYNOMIAL": 0, "SIGMOID_DEGREE_7_POLYNOMIAL": 1,
                    "SIGMOID_DEGREE_9_POLYNOMIAL": 2},
}

BASES = {"TTDim": "SaveableBasic", "TTShape": "SaveableBasic", "PlainShape": "SaveableBasic",
         "TileTensor": "Saveable", "CTileTensor": "TileTensor", "PTileTensor": "TileTensor",
         "Padding2d": "Printable"}
NO_PYTHON_BASE = ["DoubleTensor", "TTEncoder", "FunctionEvaluator", "NativeFunctionEvaluator",
                  "CTileVector", "TTFunctionEvaluator", "SortNetwork"]

SPECIAL = ("__init__", "__copy__", "__deepcopy__", "__repr__", "__eq__", "__getitem__",
           "__setitem__", "__delitem__", "__iter__", "__bool__", "__len__")


def _matches(expected, actual):
    (exp_params, exp_result), (act_params, act_result) = _parse(expected), _parse(actual)
    return exp_result == act_result and len(exp_params) == len(act_params) and all(
        en == an and et == at and (ed == ad or ed == ANY_DEFAULT)
        for (en, et, ed), (an, at, ad) in zip(exp_params, act_params))


CASES = [(owner, name, sigs) for owner, methods in SIGNATURES.items()
         for name, sigs in methods.items()]


@pytest.mark.parametrize("owner, name, expected", CASES, ids=["%s.%s" % c[:2] for c in CASES])
def test_method_has_the_listed_overloads_in_order(owner, name, expected):
    actual = [s.replace(MODULE_PREFIX, "") for s in
              _overloads(getattr(getattr(pv, owner), name), name)]
    actual = [s.replace("(self: %s, " % owner, "(").replace("(self: %s)" % owner, "()")
              for s in actual]
    assert len(actual) == len(expected), actual
    for exp, act in zip(expected, actual):
        assert _matches(exp, act), (exp, act)


@pytest.mark.parametrize("owner", sorted(SIGNATURES))
def test_each_class_defines_only_the_listed_methods(owner):
    cls = getattr(pv, owner)
    defined = {k for k, v in vars(cls).items()
               if not isinstance(v, property) and callable(getattr(cls, k))
               and (not k.startswith("__") or k in SPECIAL)}
    defined.discard("__init__")
    assert defined == set(SIGNATURES[owner]) - {"__init__"}


@pytest.mark.parametrize("name, members", sorted(ENUMS.items()))
def test_enum_values(name, members):
    enum = getattr(pv, name)
    assert {k: int(v) for k, v in enum.__members__.items()} == members
    # Only ActionType puts its values in the module.
    exported = [k for k in members if hasattr(pv._cpp, k)]
    assert exported == (list(members) if name == "ActionType" else [])


@pytest.mark.parametrize("owner, base", sorted(BASES.items()))
def test_python_base_class(owner, base):
    assert [b.__name__ for b in getattr(pv, owner).__bases__] == [base]


@pytest.mark.parametrize("owner", NO_PYTHON_BASE)
def test_classes_without_a_python_base(owner):
    assert getattr(pv, owner).__bases__[0].__name__ == "pybind11_object"


@pytest.mark.parametrize("owner, name", [
    ("FunctionEvaluator", "get_poly_eval_mul_depth"),
    ("TTFunctionEvaluator", "bootstrap_ahead_of_uncomposed_computation_of_given_depth"),
    ("SortNetwork", "create_batcher_sort")])
def test_static_methods(owner, name):
    assert isinstance(vars(getattr(pv, owner))[name], staticmethod)


def test_padding_attributes_are_read_write_in_order():
    props = [k for k, v in vars(pv.Padding2d).items() if isinstance(v, property)]
    assert props == ["left", "right", "up", "down"]


def test_tile_tensor_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        pv.TileTensor()
