"""What help() shows of the module names Python classes, never C++ types:
every signature and docstring of every class, method, property and function
is walked by introspection."""
import inspect
import re

import pytest

import pyvantelis as pv
from signature_text import split_top_level

# Anything qualified by a C++ namespace (namespaces are lower case: the
# library's, std, boost, pybind11, seal ...), naming a C++ library, or a
# const qualifier.
CPP_IN_TEXT = re.compile(r"\b[a-z_][a-z0-9_]*::|\bEigen\b|\bublas\b|\bconst\b")

# C++ spellings that the framework writes for a type it cannot name in Python.
CPP_IN_SIGNATURE = re.compile(
    r"\b(?:unsigned|signed|long|short|char|wchar_t|size_t|u?int\d+_t|const|volatile|"
    r"basic_string|allocator|shared_ptr|unique_ptr|vector|pair)\b"
    r"|\w\s*[&*]+\s*[,)]"      # references and pointers
    r"|[A-Za-z_]\w*<\w")       # template arguments

# pybind11 writes each overload's signature as the first line of its
# docstring, or as "N. name(...) -> ..." lines under "Overloaded function."
SIGNATURE = re.compile(r"^(?:\d+\. )?\w+\(.*\) -> .*$", re.M)


def _documented():
    """(path, object) for the module's public names and everything they hold:
    classes, methods, static methods, properties and their accessors."""
    found, seen = [], set()

    def visit(path, obj):
        if id(obj) in seen:
            return
        seen.add(id(obj))
        found.append((path, obj))
        if not inspect.isclass(obj):
            return
        for name, member in vars(obj).items():
            if name in ("__doc__", "__module__", "__dict__", "__weakref__"):
                continue
            if isinstance(member, (staticmethod, classmethod)):
                member = member.__func__
            if isinstance(member, property):
                visit("%s.%s" % (path, name), member)
                for accessor in (member.fget, member.fset):
                    if accessor is not None:
                        visit("%s.%s" % (path, name), accessor)
            elif inspect.isclass(member) or callable(member):
                visit("%s.%s" % (path, name), member)

    for name in pv.__all__:
        value = getattr(pv, name)
        if inspect.isclass(value) or callable(value):
            visit(name, value)
    # Classes that no module attribute names: the iterators of the lists.
    for name in ("ProtocolMessageVector", "CTileVector"):
        visit("iter(%s)" % name, type(iter(getattr(pv, name)())))
    return found


DOCUMENTED = _documented()


def _texts():
    for path, obj in DOCUMENTED:
        doc = obj.__doc__ if isinstance(getattr(obj, "__doc__", None), str) else ""
        yield path, doc


def test_the_walk_reaches_the_whole_surface():
    paths = {path for path, _ in DOCUMENTED}
    for expected in ("Protocol.execute_next_round", "Saveable.attach_input_storage",
                     "CTileVector.__getitem__", "HeConfigRequirement.bootstrap_config",
                     "load_ctile", "HeContext.create"):
        assert expected in paths, expected


def test_no_docstring_names_a_cpp_type():
    offenders = ["%s: %s" % (path, line.strip()) for path, doc in _texts()
                 for line in doc.splitlines() if CPP_IN_TEXT.search(line)]
    assert offenders == []


def test_no_signature_spells_a_cpp_type():
    offenders = ["%s: %s" % (path, sig) for path, doc in _texts()
                 for sig in SIGNATURE.findall(doc) if CPP_IN_SIGNATURE.search(sig)]
    assert offenders == []


TYPING = {"List", "Tuple", "Optional", "Set", "Dict", "Iterable", "Iterator", "Callable", "Union", "None"}
PYTHON_TYPES = {"int", "float", "bool", "str", "bytes", "complex", "object", "handle", "list", "dict",
                "slice", "tuple", "set", "function", "numpy.ndarray", "numpy.float64", "numpy.int32",
                "numpy.uint64", "numpy.complex128", "pybind11_builtins.iterator"}
SIGNATURE_PARTS = re.compile(r"^(?:\d+\. )?\w+\((.*)\) -> (.*)$", re.M)


def _annotations(doc):
    """The type annotations of every signature in doc, defaults left out."""
    for params, result in SIGNATURE_PARTS.findall(doc):
        yield result
        for param in split_top_level(params):
            if ": " in param:
                yield param.split(": ", 1)[1].split(" = ", 1)[0]


def test_every_type_in_a_signature_is_a_python_type():
    module_classes = {n for n in dir(pv._cpp) if isinstance(getattr(pv._cpp, n), type)}
    prefix = pv._cpp.__name__ + "."
    unknown = set()
    for path, doc in _texts():
        for annotation in _annotations(doc):
            for word in re.findall(r"[A-Za-z_][\w.]*", annotation.replace(prefix, "")):
                if word not in TYPING | PYTHON_TYPES | module_classes:
                    unknown.add("%s: %s" % (path, word))
    assert sorted(unknown) == []


@pytest.mark.parametrize("owner, name, expected", [
    # The classes below are registered after the methods that take them.
    ("Protocol", "execute_next_round",
     "execute_next_round(self: Protocol, output_messages: ProtocolMessageVector, "
     "input_messages: ProtocolMessageVector) -> bool"),
    ("Protocol", "is_input_message_valid_for_current_round",
     "is_input_message_valid_for_current_round(self: Protocol, input_message: ProtocolMessage) -> bool"),
    ("Saveable", "attach_input_storage",
     "attach_input_storage(self: Saveable, storage: Storage) -> None"),
    ("Saveable", "attach_output_storage",
     "attach_output_storage(self: Saveable, storage: Storage) -> None"),
    ("HeConfigRequirement", "get_multi_party_config",
     "get_multi_party_config(self: HeConfigRequirement) -> MultiPartyConfig"),
    ("HeConfigRequirement", "set_multi_party_config",
     "set_multi_party_config(self: HeConfigRequirement, mp_config: MultiPartyConfig) -> None"),
    (None, "load_ctile", "load_ctile(context: HeContext, buf: bytes) -> CTile"),
    (None, "load_ptile_from_file", "load_ptile_from_file(context: HeContext, file_name: str) -> PTile"),
    ("DecryptProtocol", "set_input",
     "1. set_input(self: DecryptProtocol, input: EncryptedData) -> None"),
    # Classes bound under a name other than their C++ name.
    ("ProtocolMessageVector", "append",
     "append(self: ProtocolMessageVector, x: ProtocolMessage) -> None"),
    ("CTileVector", "append", "append(self: CTileVector, x: CTile) -> None"),
    ("FunctionEvaluator", "sign", "sign(self: FunctionEvaluator, a: CTile, "),
])
def test_signature_names_the_python_class(owner, name, expected):
    func = getattr(pv if owner is None else getattr(pv, owner), name)
    assert any(line.startswith(expected) for line in func.__doc__.splitlines()), func.__doc__
