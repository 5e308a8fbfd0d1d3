"""Depth and bootstrapping refusals from Python: each call runs in a fresh
interpreter through the crash-row runner, so a crash fails only its row."""
import textwrap

import pytest

import test_no_crash

ROWS = [
    # goldschmidt_inverse_sqrt once asked every context for its bootstrapping
    # chain index, and a context that cannot bootstrap failed an assertion.
    ("goldschmidt_within_the_depth_of_a_plain_context", """
        he = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(16, 24, 40, 10))
        enc = pv.TTEncoder(he)
        x = np.linspace(0.6, 1, 16).reshape(16, 1)
        c = enc.encode_encrypt(pv.TTShape([16, 1]), x)
        pv.TTFunctionEvaluator(he).goldschmidt_inverse_sqrt(c, 2)
        assert c.get_chain_index() == 24 - 5, c.get_chain_index()
        got = enc.decrypt_decode_double(c).reshape(16, 1)
        assert np.allclose(got, 1 / np.sqrt(x), atol=1e-3), got - 1 / np.sqrt(x)
    """),
    ("goldschmidt_names_the_depth_it_lacks", """
        he = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(16, 4, 40, 10))
        enc = pv.TTEncoder(he)
        x = np.full((16, 1), 0.5)
        c = enc.encode_encrypt(pv.TTShape([16, 1]), x)
        try:
            pv.TTFunctionEvaluator(he).goldschmidt_inverse_sqrt(c, 2)
            raise AssertionError("no refusal")
        except ValueError as e:
            assert "needs a depth of 5, while src is at chain index 4" in str(e), str(e)
        assert c.get_chain_index() == 4
        assert np.allclose(enc.decrypt_decode_double(c).reshape(16, 1), x, atol=1e-6)
    """),
    # A per-call target outside the chain once moved the tile there.
    ("bootstrap_target_outside_the_chain", """
        req = pv.HeConfigRequirement.insecure(16, 8, 40, 10)
        req.bootstrappable = True
        req.bootstrap_config = pv.BootstrapConfig()
        he = pv.HeContext.create(MOCKUP, req)
        enc = pv.Encoder(he)
        for target in (9, -5, -2):
            tile = enc.encode_encrypt([0.5, -0.25], 1)
            config = pv.BootstrapConfig()
            config.target_chain_index = target
            try:
                tile.bootstrap(config)
                raise AssertionError("no refusal of %d" % target)
            except ValueError as e:
                assert "target chain index of %d" % target in str(e), str(e)
                assert "run from 0 to 8" in str(e), str(e)
            assert tile.get_chain_index() == 1
        for target in (-1, 0, 8):
            tile = enc.encode_encrypt([0.5], 1)
            config = pv.BootstrapConfig()
            config.target_chain_index = target
            tile.bootstrap(config)
            assert tile.get_chain_index() == (4 if target == -1 else target)
    """),
    # Iteration counts without end once bootstrapped without end where the
    # context bootstraps by itself; a hundred is the most any precision needs.
    ("iteration_counts_without_end_on_a_bootstrapping_context", """
        req = pv.HeConfigRequirement.insecure(16, 8, 40, 10)
        req.bootstrappable = True
        req.bootstrap_config = pv.BootstrapConfig()
        he = pv.HeContext.create(MOCKUP, req)
        he.set_automatic_bootstrapping(True)
        enc, fe, tfe = pv.Encoder(he), pv.FunctionEvaluator(he), pv.TTFunctionEvaluator(he)
        tile = enc.encode_encrypt([0.5, 1.5])
        tensor = pv.TTEncoder(he).encode_encrypt(pv.TTShape([16, 1]), np.full((16, 1), 0.5))
        for name, call in [
                ("inverse_positive_without_scaling",
                 lambda n: fe.inverse_positive_without_scaling(tile, n)),
                ("inverse_without_scaling", lambda n: fe.inverse_without_scaling(tile, n)),
                ("inverse_positive", lambda n: fe.inverse_positive(tile, 0.25, 2, n)),
                ("sqrt", lambda n: fe.sqrt(enc.encode_encrypt([0.25]), n)),
                ("tensor inverse_positive", lambda n: tfe.inverse_positive(tensor, 0.25, 2, n)),
                ("tensor sqrt", lambda n: tfe.sqrt(tensor.get_add_scalar(0), n)),
                ("goldschmidt_inverse_sqrt",
                 lambda n: tfe.goldschmidt_inverse_sqrt(tensor.get_add_scalar(0), n))]:
            try:
                call(2**31 - 1)
                raise AssertionError("no refusal of " + name)
            except ValueError as e:
                assert "must be at most 100. The given value is 2147483647." in str(e), str(e)
            call(100)
        got = enc.decrypt_decode_double(fe.inverse_positive_without_scaling(tile, 100))
        assert np.allclose(got[:2], [2, 1 / 1.5]), got[:2]
    """),
]


@pytest.mark.parametrize("name,body", ROWS, ids=[row[0] for row in ROWS])
def test_refusal_in_a_fresh_interpreter(name, body):
    test_no_crash.test_call_does_not_crash_the_interpreter(name, body)
