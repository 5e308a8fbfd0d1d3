"""Homomorphic encryption of real and complex vectors with the CKKS scheme.

The classes and functions live in the extension module
_pyvantelislite_cppwrappers; this package re-exports all of them.
"""

import importlib.util as _importlib_util
import os as _os


def _find_resources_dir():
    try:
        from ._resources_path import RESOURCES_DIR
        if _os.path.isdir(RESOURCES_DIR):
            return RESOURCES_DIR
    except ImportError:
        pass
    # Without a recorded path, look for a resources folder above the package.
    here = _os.path.dirname(_os.path.abspath(__file__))
    while True:
        candidate = _os.path.join(here, "resources")
        if _os.path.isfile(_os.path.join(candidate, "default_vantelis_config.json")):
            return candidate
        parent = _os.path.dirname(here)
        if parent == here:
            return None
        here = parent


# The library reads its flags from the resources folder when it is loaded, so
# the folder must be known before the extension module is imported.
if not _os.environ.get("VANTELIS_RESOURCES_DIR"):
    _resources = _find_resources_dir()
    if _resources is not None:
        _os.environ["VANTELIS_RESOURCES_DIR"] = _resources

# The extension module sits inside an installed package, and beside the
# package in the build tree.
if _importlib_util.find_spec(__name__ + "._pyvantelislite_cppwrappers") is not None:
    from . import _pyvantelislite_cppwrappers as _cpp  # noqa: E402
else:
    import _pyvantelislite_cppwrappers as _cpp  # noqa: E402

globals().update({name: getattr(_cpp, name) for name in dir(_cpp)
                  if not name.startswith("_")})

__all__ = [name for name in dir(_cpp) if not name.startswith("_")]
__version__ = _cpp.VERSION
