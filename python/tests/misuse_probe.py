"""Calls every method of one class of the module on real objects with the
arguments a user gets wrong: out-of-range indices, empty inputs, None, and
objects in the wrong state (a tile at chain index 0, a tensor that was never
packed, a view whose owner replaced its part, a context never initialised).

Each call may fail, but never in the words of the C++ runtime or of an inner
helper, and never with a NaN where an error belongs. Run as a script in a
fresh interpreter (a crash must not take the test run down), in a folder of
its own (some calls write files): `misuse_probe.py CLASS`. It names each
call on stderr before making it, so that a crash or a hang names its call;
it writes one line per finding to findings.txt in that folder (standard
output is the library's, which prints reports of its own) and exits with 1
when there is any.
"""
import math
import re
import sys

import numpy as np

import pyvantelis as pv
from method_probe import SIGNATURE, calls, split_top_level

cpp = pv._cpp

# Words that only the C++ runtime or a helper library uses: a message
# holding one tells the user about the library's insides, not their call.
FOREIGN_WORDS = re.compile(
    r"_M_range_check|_M_|basic_extents|ublas|std::|bad_alloc|bad_cast|bad_function_call|"
    r"bad_optional_access|bad_variant|\bstoi\b|\bstol\b|\bstod\b|map::at|vector::|"
    r"basic_string|__n \(which is|this->size\(\)|Unable to (?:cast|convert)|"
    r"nlohmann|json\.exception|\[json\.|end of modulus switching chain|scale out of bounds")

# Costly on purpose (seconds and gigabytes), or waiting for other parties:
# not misuse a probe can make quickly.
SKIPPED = {"init_for_generic_packing", "bootstrap", "bootstrap_real", "bootstrap_in_place"}

MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME


def mockup():
    return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 30, 10))


def seal():
    return pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(512, 2, 30, 10))


# The mockup warns of every slot outside its range on standard output,
# which the findings are written to.
pv.vantelis_internal_flags().set_bool("mockupOverflowWarning", False)

HE = mockup()
SEAL = seal()
ENC = pv.Encoder(HE)
TT = pv.TTEncoder(HE)
SHAPE = [2, 8]


def tensor(he=HE):
    return pv.TTEncoder(he).encode_encrypt(pv.TTShape([2, he.slot_count() // 2]),
                                           np.arange(6.0).reshape(3, 2) / 10)


def stale_tile():
    owner = tensor()
    view = owner.get_tile_by_flat_index(0)
    owner.load_from_buffer(tensor().save_to_buffer())
    return view


def stale_dim():
    shape = pv.TTShape(SHAPE)
    view = shape.get_dim(0)
    shape.set_original_sizes([1, 1], False)
    shape.__init__([4, 4])
    return view


class MemoryHandler:
    """A storage handler that keeps its buffers in a dictionary."""

    def __init__(self):
        self.buffers = {}

    def get_buffer_for_read(self, name):
        return self.buffers[name]

    def on_buffer_write_open(self, name):
        pass

    def on_buffer_write_close(self, name, data):
        self.buffers[name] = data


# Objects of the library's classes in a good state, each made afresh per
# call so that one call's change does not reach the next.
GOOD = {
    "HeContext": mockup, "MockupContext": mockup, "TrackingContext": mockup,
    "SealCkksContext": seal,
    "Encoder": lambda: pv.Encoder(HE),
    "CTile": lambda: ENC.encode_encrypt([1.0, 2.0]),
    "Tile": lambda: ENC.encode_encrypt([1.0, 2.0]),
    "PTile": lambda: ENC.encode([1.0, 2.0]),
    "TTShape": lambda: pv.TTShape(SHAPE),
    "TTDim": lambda: pv.TTDim(3, 4),
    "CTileTensor": tensor, "TileTensor": tensor,
    "PTileTensor": lambda: TT.encode(pv.TTShape(SHAPE), np.ones((2, 8))),
    "DoubleTensor": lambda: pv.DoubleTensor(np.arange(6.0).reshape(2, 3)),
    "TTEncoder": lambda: pv.TTEncoder(HE),
    "FunctionEvaluator": lambda: pv.FunctionEvaluator(HE),
    "NativeFunctionEvaluator": lambda: pv.NativeFunctionEvaluator(HE),
    "TTFunctionEvaluator": lambda: pv.TTFunctionEvaluator(HE),
    "CTileVector": lambda: pv.FunctionEvaluator(HE).one_hot(ENC.encode_encrypt([1.0]),
                                                             np.array([1.0, 2.0])),
    "HeConfigRequirement": lambda: pv.HeConfigRequirement.insecure(16, 2, 30, 10),
    "FileStorage": lambda: pv.FileStorage("."), "Storage": lambda: pv.FileStorage("."),
    "EncryptedData": lambda: pv.EncryptedData(HE),
    "EncryptedBatch": lambda: pv.EncryptedBatch(HE),
    "AesKey": lambda: pv.AesKey(HE),
    "InitProtocol": lambda: pv.InitProtocol(HE),
    "DecryptProtocol": lambda: pv.DecryptProtocol(HE),
    "ProtocolMessage": lambda: pv.ProtocolMessage(HE),
    "DebugContext": lambda: pv.DebugContext(mockup(), mockup()),
    "HeTraits": lambda: HE.get_traits(),
    "InternalFlags": pv.vantelis_internal_flags,
    "PrintOptions": pv.get_print_options,
    "JsonBasedParameters": lambda: pv.PublicFunctions(),
    "Printable": tensor, "Saveable": tensor, "SaveableBasic": lambda: pv.TTShape(SHAPE),
    "Protocol": lambda: pv.InitProtocol(HE),
    "SortNetwork": lambda: pv.SortNetwork.create_batcher_sort(4),
    "DataPacking": lambda: pv.make_data_packing([[pv.TTShape(SHAPE)]], [[[2, 8]]]),
    "PythonBackedStorage": lambda: pv.PythonBackedStorage(MemoryHandler()),
}

# The same classes in the states a user reaches by mistake.
WRONG_STATES = {
    "CTile": [("at chain index 0", lambda: ENC.encode_encrypt([1.0, 2.0], 0)),
              ("SEAL at chain index 0", lambda: pv.Encoder(SEAL).encode_encrypt([1.0], 0)),
              ("empty", lambda: pv.CTile(HE)),
              ("view of a replaced tile", stale_tile)],
    "PTile": [("at chain index 0", lambda: ENC.encode([1.0, 2.0], 0)),
              ("empty", lambda: pv.PTile(HE))],
    "CTileTensor": [("not packed", lambda: pv.CTileTensor(HE)),
                    ("shaped, not packed", lambda: pv.CTileTensor(HE, pv.TTShape(SHAPE))),
                    ("at chain index 0", lambda: pv.TTEncoder(HE).encode_encrypt(
                        pv.TTShape(SHAPE), np.ones((2, 8)), 0))],
    "PTileTensor": [("not packed", lambda: pv.PTileTensor(HE))],
    "HeContext": [("not initialised", lambda: pv.SealCkksContext())],
    "SealCkksContext": [("not initialised", lambda: pv.SealCkksContext())],
    "MockupContext": [("not initialised", lambda: pv.MockupContext())],
    "TTDim": [("view of a replaced dim", stale_dim)],
    "CTileVector": [("empty", lambda: pv.CTileVector())],
    "DoubleTensor": [("empty", lambda: pv.DoubleTensor(np.zeros(0)))],
    "EncryptedBatch": [("of another context", lambda: pv.EncryptedBatch(mockup()))],
}

SCALAR_SAMPLES = {"int": 1, "float": 1.0, "bool": False, "str": "x", "bytes": b"",
                  "complex": 1j, "object": 1, "dict": {}, "handle": 1}

# The wrong values, by declared type.
MISUSE = {
    "int": [-1, -2 ** 31, 2 ** 31 - 1],
    "float": [0.0, -1.0, float("nan"), float("inf")],
    "str": [""],
    "bytes": [b"", b"\0" * 7],
    "List": [[], [-1], [2 ** 31 - 1]],
    "numpy.ndarray": [np.zeros(0), np.zeros((0, 3)), None, np.array([-1]),
                      np.array([2 ** 31 - 1])],
}


def library_class(annotation):
    return annotation.rsplit(".", 1)[-1]


def good(annotation):
    if annotation in SCALAR_SAMPLES:
        return SCALAR_SAMPLES[annotation]
    if annotation.startswith("List["):
        inner = annotation[5:-1].strip()
        return [good(inner)] if inner != "List[float]" else [[1.0]]
    if annotation.startswith("numpy.ndarray"):
        # Integer parameters take no reals, not even whole ones.
        return np.ones(2, np.int32 if annotation.endswith("int32]") else np.float64)
    if annotation.startswith("Tuple[DeviceType"):
        return (pv.DEVICE_CPU, 0)
    name = library_class(annotation)
    cls = getattr(cpp, name, None)
    if name in GOOD:
        return GOOD[name]()
    if isinstance(cls, type) and hasattr(cls, "__members__"):
        return next(iter(cls.__members__.values()))
    if isinstance(cls, type):
        try:
            return cls()
        except Exception:
            return None
    return None


def wrong(annotation):
    """(label, value maker) for the wrong values of one declared type."""
    base = "List" if annotation.startswith("List[") else annotation
    base = "numpy.ndarray" if base.startswith("numpy.ndarray") else base
    out = [(repr(v)[:20], (lambda v=v: v)) for v in MISUSE.get(base, [])]
    name = library_class(annotation)
    if isinstance(getattr(cpp, name, None), type) and not hasattr(getattr(cpp, name), "__members__"):
        out.append(("None", lambda: None))
        out.extend(WRONG_STATES.get(name, []))
    return out


def parameters(function):
    """The annotations of the parameters after self, one list per overload."""
    lists = []
    for params in SIGNATURE.findall(function.__doc__ or ""):
        lists.append([p.split(":", 1)[1].split("=", 1)[0].strip()
                      for p in split_top_level(params)[1:]
                      if ":" in p and not p.startswith("*")])
    return lists


def holds_nan(value):
    if isinstance(value, float):
        return math.isnan(value)
    if isinstance(value, np.ndarray) and value.dtype.kind in "fc":
        return bool(np.isnan(value).any())
    return False


def attempt(label, call, findings, nan_given=False):
    sys.stderr.write(label + "\n")
    sys.stderr.flush()
    try:
        result = call()
    except Exception as error:  # every refusal is read for its words
        text = "%s: %s" % (type(error).__name__, error)
        if FOREIGN_WORDS.search(text) or type(error).__name__ == "SystemError":
            findings.append("%s -> %s" % (label, text[:300]))
        return
    # A NaN given may come back; one made from numbers is a fault.
    if holds_nan(result) and not nan_given:
        findings.append("%s -> a NaN result" % label)


def default_made(cls):
    try:
        cls()
    except Exception:
        return None
    return cls


def selves(cls_name):
    yield "good", GOOD.get(cls_name) or default_made(getattr(cpp, cls_name))
    for state, make in WRONG_STATES.get(cls_name, []):
        yield state, make


def probe(cls_name):
    cls = getattr(cpp, cls_name)
    findings = []
    for state, make_self in selves(cls_name):
        if make_self is None:
            continue
        for label, function in calls(cls):
            name = label.split(".")[0]
            if name in SKIPPED or name.startswith("__") and name not in (
                    "__getitem__", "__setitem__", "__delitem__", "__len__", "__iter__"):
                continue
            for annotations in parameters(function):
                # A self in a wrong state gets good arguments only.
                probe_function_with(
                    "%s[%s].%s" % (cls_name, state, label),
                    lambda *args, make_self=make_self, function=function: function(
                        make_self(), *args),
                    annotations, findings, wrong_arguments=state == "good")
    init = vars(cls).get("__init__")
    if type(init).__name__ == "instancemethod":
        # The constructor's signatures name self first, as methods do.
        for annotations in parameters(init):
            probe_function_with(cls_name, lambda *args, cls=cls: cls(*args), annotations,
                                findings)
    for name, attr in sorted(vars(cls).items()):
        if isinstance(attr, staticmethod) and name not in SKIPPED:
            probe_function("%s.%s" % (cls_name, name), attr.__func__, findings)
    return findings


def probe_function(name, function, findings):
    """A function that takes no self: good arguments, then each one wrong."""
    for annotations in parameters_of_function(function):
        probe_function_with(name, function, annotations, findings)


def probe_function_with(name, function, annotations, findings, wrong_arguments=True):
    """Good arguments of the declared types, then (with wrong_arguments)
    each argument in turn replaced by each wrong value of its type."""
    base = [(lambda a=a: good(a)) for a in annotations]
    run = lambda args: (lambda: function(*[a() for a in args]))
    attempt("%s(%d good)" % (name, len(base)), run(base), findings)
    if not wrong_arguments:
        return
    for i, annotation in enumerate(annotations):
        for value_label, value in wrong(annotation):
            args = list(base)
            args[i] = value
            attempt("%s(arg %d = %s)" % (name, i, value_label), run(args), findings,
                    "nan" in value_label)


def probe_functions():
    """The module's own functions, which take no self."""
    findings = []
    for name in sorted(dir(cpp)):
        function = getattr(cpp, name)
        if not isinstance(function, type) and callable(function) and not name.startswith("_"):
            probe_function(name, function, findings)
    return findings


def parameters_of_function(function):
    lists = []
    for params in SIGNATURE.findall(function.__doc__ or ""):
        lists.append([p.split(":", 1)[1].split("=", 1)[0].strip()
                      for p in split_top_level(params)
                      if ":" in p and not p.startswith("*")])
    return lists


def main():
    findings = probe_functions() if sys.argv[1] == "functions" else probe(sys.argv[1])
    with open("findings.txt", "w") as out:
        out.write("".join(line + "\n" for line in findings))
    sys.exit(1 if findings else 0)


if __name__ == "__main__":
    main()
