import os
import sys

# Keep compiled files out of the source tree.
sys.dont_write_bytecode = True

# Several tests start interpreters in other folders, where a relative search
# path would no longer find the package.
os.environ["PYTHONPATH"] = os.pathsep.join(
    os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)

import numpy as np
import pytest

import pyvantelis as pv

SLOTS = 16
MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
SEAL = pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME


def mockup_requirement():
    return pv.HeConfigRequirement.insecure(SLOTS, 4, 40, 10)


def seal_requirement():
    """The smallest SEAL CKKS setup that multiplies once, with few rotation keys."""
    req = pv.HeConfigRequirement(4096, 2, 30, 10)
    req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    req.public_functions.set_rotation_steps([1, -1, 3])
    return req


@pytest.fixture
def mockup():
    """An initialised mockup context of SLOTS slots."""
    return pv.HeContext.create(MOCKUP, mockup_requirement())


@pytest.fixture
def mockup_encoder(mockup):
    return pv.Encoder(mockup)


@pytest.fixture(scope="module")
def seal():
    return pv.HeContext.create(SEAL, seal_requirement())


@pytest.fixture(params=["mockup", "seal"])
def backend(request):
    """A context of each backend and the tolerance of its results."""
    if request.param == "mockup":
        return pv.HeContext.create(MOCKUP, mockup_requirement()), 1e-9
    return request.getfixturevalue("seal"), 1e-2


def values(n=SLOTS, offset=0.0):
    """Distinct real test values, one per slot."""
    return np.arange(n, dtype=np.float64) * 0.5 - 3.0 + offset
