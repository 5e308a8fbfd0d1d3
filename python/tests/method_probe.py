"""Calls every method and property of one class of the module with a self
that is no object: None, or an instance whose __init__ never ran.

Run as a script in a fresh interpreter (a crash must not take the test run
down): `method_probe.py CLASS`. It names each call on stderr before making it, so that a crash names its
call, and exits with 1 when a call does not raise the expected error.
"""
import re
import sys

import numpy as np

import pyvantelis as pv
from signature_text import split_top_level

cpp = pv._cpp

# pybind11 writes each overload's signature as the first line of its
# docstring, or as "N. name(...) -> ..." lines under "Overloaded function."
SIGNATURE = re.compile(r"^(?:\d+\. )?\w*\((.*)\) -> ", re.M)

SIMPLE = {"int": 1, "float": 1.0, "bool": False, "str": "x", "bytes": b"", "complex": 1j,
          "object": 1, "dict": {}, "handle": 1}


def mockup():
    return pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME,
                               pv.HeConfigRequirement.insecure(16, 2, 30, 10))


def real_objects():
    """Valid arguments of the library's types, by class name."""
    he = mockup()
    enc = pv.Encoder(he)
    tile = enc.encode_encrypt([1.0])
    objects = {"HeContext": he, "MockupContext": he, "Encoder": enc, "CTile": tile,
               "Tile": tile, "PTile": enc.encode([1.0]),
               "HeConfigRequirement": pv.HeConfigRequirement.insecure(16, 2, 30, 10),
               "Storage": pv.FileStorage("."), "FileStorage": pv.FileStorage(".")}
    for name, cls in vars(cpp).items():
        if isinstance(cls, type) and name not in objects:
            if hasattr(cls, "__members__"):
                objects[name] = next(iter(cls.__members__.values()))
            else:
                try:
                    objects[name] = cls()
                except Exception:
                    pass
    return objects


OBJECTS = real_objects()


def sample(annotation):
    if annotation in SIMPLE:
        return SIMPLE[annotation]
    if annotation.startswith("List["):
        return []
    if annotation.startswith("numpy.ndarray"):
        return np.zeros(1)
    if annotation.startswith("Tuple[DeviceType"):
        return (pv.DEVICE_CPU, 0)
    return OBJECTS.get(annotation.rsplit(".", 1)[-1])


def argument_lists(function):
    """One list of arguments after self for each overload: its parameters
    without a default, each given a value of its declared type."""
    lists = []
    for params in SIGNATURE.findall(function.__doc__ or ""):
        args = []
        for param in split_top_level(params)[1:]:
            if "=" in param or param.startswith("*"):
                continue
            args.append(sample(param.split(":", 1)[1].strip()))
        lists.append(args)
    return lists or [[]]


# They make the object, so they are the one thing an uninitialised instance
# may be given to; __setstate__ is the constructor that unpickling calls.
CONSTRUCTORS = ("__init__", "__new__", "__setstate__")


def calls(cls):
    """(label, function) for every method and property accessor that takes
    a self, the inherited ones included."""
    for name in sorted(dir(cls)):
        if name in CONSTRUCTORS:
            continue
        owner = next(c for c in cls.__mro__ if name in vars(c))
        attr = vars(owner)[name]
        # A static property's accessor takes the class, never an instance.
        if type(attr).__name__ == "pybind11_static_property":
            continue
        if type(attr).__name__ == "instancemethod":
            yield name, attr.__func__
        elif isinstance(attr, property):
            yield name + ".fget", attr.fget
            if attr.fset is not None:
                yield name + ".fset", attr.fset


def expect_refusal(label, call, kinds, needle):
    sys.stderr.write(label + "\n")
    sys.stderr.flush()
    try:
        call()
    except kinds as error:
        if needle not in str(error):
            return "%s raised %s without %r: %s" % (label, type(error).__name__, needle, error)
        return None
    except Exception as error:
        return "%s raised %s: %s" % (label, type(error).__name__, error)
    return "%s did not raise" % label


def probe(cls, mode):
    """The failures of one mode: "none" or "uninitialised"."""
    failures = []
    if mode == "none":
        # The framework's own methods of enums take self as a plain object and
        # fail on None with AttributeError; the library's methods refuse it
        # with TypeError.
        enum = hasattr(cls, "__members__")
        self, kinds, needle = None, (TypeError, AttributeError) if enum else TypeError, ""
        for name in ("__init__", "__setstate__"):
            if type(vars(cls).get(name)).__name__ == "instancemethod":
                failures.append(expect_refusal("%s(None)" % name,
                                               lambda: getattr(cls, name)(None, 1), TypeError, ""))
    else:
        self, kinds, needle = cls.__new__(cls), TypeError, "not initialised"
        if type(getattr(cls, "__repr__")).__name__ == "builtin_function_or_method":
            failures.append(expect_refusal("repr", lambda: repr(self), kinds, needle))
    for label, function in calls(cls):
        for args in argument_lists(function):
            failures.append(expect_refusal(
                "%s: %s.%s(self, %d more)" % (mode, cls.__name__, label, len(args)),
                lambda: function(self, *args), kinds, needle))
    return [f for f in failures if f]


def main():
    cls = getattr(cpp, sys.argv[1])
    # Comparisons look at self only when the other operand is of its type.
    SIMPLE["object"] = OBJECTS.get(sys.argv[1], 1)
    failures = probe(cls, "none") + probe(cls, "uninitialised")
    print("\n".join(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
