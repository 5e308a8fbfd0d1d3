#ifndef VANTELIS_HEBASE_BITWISEEVALUATOR_H
#define VANTELIS_HEBASE_BITWISEEVALUATOR_H

namespace vantelis {

/// The evaluator handle that the bitwise operations of encrypted tile tensors
/// take. No backend of this library provides one
/// (HeContext::getBitwiseEvaluator throws), so it has no operations yet.
class BitwiseEvaluator
{
};

} // namespace vantelis

#endif
