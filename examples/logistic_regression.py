"""Encrypted logistic-regression inference: a client encrypts its samples, the
model scores them without seeing them, and only the client can read the
predicted probabilities.

Run from a build tree with
    PYTHONPATH=<build>/python /usr/bin/python3 examples/logistic_regression.py
"""
import numpy as np

import pyvantelis as pv


def main():
    rng = np.random.default_rng(7)
    num_samples, num_features = 32, 8
    samples = rng.normal(0.0, 0.5, size=(num_samples, num_features))
    weights = rng.normal(0.0, 0.8, size=num_features)
    bias = 0.25

    # Depth: one product, two for the degree-3 sigmoid, one spare.
    req = pv.HeConfigRequirement(num_slots=4096, multiplication_depth=4,
                                 fractional_part_precision=30, integer_part_precision=10)
    he = pv.HeContext.create(pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME, req)
    encoder = pv.TTEncoder(he)

    # Samples along dim 0, features along dim 1; the weights are duplicated
    # along dim 0, so that one elementwise product scores every sample.
    tiles = pv.TTShape([he.slot_count() // 8, 8])
    enc_samples = encoder.encode_encrypt(tiles, samples)
    enc_weights = encoder.encode_encrypt(tiles.get_with_duplicated_dim(0),
                                         weights.reshape(1, num_features))

    # z = X w + b: multiply and sum over the features.
    scores = enc_samples.get_multiply_and_sum(enc_weights, 1)
    scores.add_scalar(bias)

    # The sigmoid, by a polynomial that holds on [-7, 7].
    pv.TTFunctionEvaluator(he).sigmoid_in_place(scores, pv.SigmoidType.SIGMOID_DEGREE_3_POLYNOMIAL)

    probabilities = encoder.decrypt_decode_double(scores).reshape(num_samples)
    z = samples @ weights + bias
    expected = 1.0 / (1.0 + np.exp(-z))
    labels, expected_labels = probabilities > 0.5, expected > 0.5
    print("Encrypted scores (first 6):", np.round(probabilities[:6], 3))
    print("Plain sigmoid    (first 6):", np.round(expected[:6], 3))
    print("Largest difference to the exact sigmoid: %.3f" % np.max(np.abs(probabilities - expected)))
    print("Predicted labels agree with numpy: %d of %d" %
          (int(np.sum(labels == expected_labels)), num_samples))
    # The degree-3 polynomial itself is within about 0.1 of the sigmoid.
    assert np.max(np.abs(probabilities - expected)) < 0.15
    assert np.array_equal(labels, expected_labels)


if __name__ == "__main__":
    main()
