// Timings of the CKKS engine's basic operations at three ring degrees, one
// thread each. Keys and inputs are made once per degree, outside the timed loops.

#include "seal/seal.h"
#include "seal/util/ntt.h"
#include "seal/util/polyarithsmallmod.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

using namespace seal;

namespace {

// Bit sizes of the coefficient-modulus primes per ring degree. 8192 gets 60+40+40+60 = 200 bits;
// any degree other than 8192 and 16384 gets the last list, 60 + 15 × 40 + 60 = 720 bits. The prime
// at index 1 is 40 bits in every list.
std::vector<int> bitSizes(std::size_t n)
{
  switch (n) {
  case 8192:
    return { 60, 40, 40, 60 };
  case 16384:
    return { 50, 40, 40, 40, 40, 40, 40, 40, 40, 50 }; // depth 8, 420 bits
  default:
    return std::vector<int>{ 60, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 60 }; // depth 15
  }
}

struct Setup
{
  // Members are built in declaration order, and each of context, keygen, encoder and evaluator
  // needs the one declared before it, so the fields must keep this order.
  explicit Setup(std::size_t n)
    : parms(makeParms(n)), context(parms), keygen(context), encoder(context), evaluator(context)
  {
    keygen.create_public_key(public_key);
    keygen.create_relin_keys(relin_keys);
    // Step 1 gives the one-step rotation key; step 0 asks SEAL for the conjugation key used by
    // BM_Conjugate.
    keygen.create_galois_keys(std::vector<int>{ 1, 0 }, galois_keys);
    // A separate key set with one key per listed step, used only by
    // BM_RotateSeveralStepsOfOneCiphertext.
    keygen.create_galois_keys(std::vector<int>(std::begin(rotation_steps), std::end(rotation_steps)), step_keys);
    encryptor = std::make_unique<Encryptor>(context, public_key);
    decryptor = std::make_unique<Decryptor>(context, keygen.secret_key());

    // A fixed seed makes the inputs the same on every run.
    std::mt19937_64 engine(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // slot_count is half the degree, so 8192 gives 4096 complex values.
    values.resize(encoder.slot_count());
    for (auto &v : values) {
      v = { dist(engine), dist(engine) };
    }
    // A scale of 2^40 matches the 40-bit middle primes, so that rescaling divides by about the
    // scale.
    scale = std::pow(2.0, 40);
    encoder.encode(values, scale, plain);
    // x and y are two encryptions of the same plaintext.
    encryptor->encrypt(plain, x);
    encryptor->encrypt(plain, y);
    std::stringstream stream;
    // The uncompressed bytes are kept for BM_LoadCiphertext.
    x.save(stream, compr_mode_type::none);
    saved = stream.str();
  }

  static EncryptionParameters makeParms(std::size_t n)
  {
    EncryptionParameters p(scheme_type::ckks);
    p.set_poly_modulus_degree(n);
    p.set_coeff_modulus(CoeffModulus::Create(n, bitSizes(n)));
    return p;
  }

  EncryptionParameters parms;
  SEALContext context;
  KeyGenerator keygen;
  CKKSEncoder encoder;
  Evaluator evaluator;
  PublicKey public_key;
  RelinKeys relin_keys;
  GaloisKeys galois_keys;
  // The steps a tile tensor's sums rotate one ciphertext by, each with its own key.
  static constexpr int rotation_steps[] = { 1, 2, 4 };
  GaloisKeys step_keys;
  std::unique_ptr<Encryptor> encryptor;
  std::unique_ptr<Decryptor> decryptor;
  std::vector<std::complex<double>> values;
  double scale = 1.0;
  Plaintext plain;
  Ciphertext x;
  Ciphertext y;
  std::string saved;
};

Setup &setup(std::size_t n)
{
  // One Setup per degree, built on first request and kept until exit. The first request comes
  // before a benchmark's timed loop, so key generation is never timed. An empty pointer marks a
  // degree not yet built.
  static std::map<std::size_t, std::unique_ptr<Setup>> cache;
  auto &entry = cache[n];
  if (!entry) {
    entry = std::make_unique<Setup>(n);
  }
  return *entry;
}

std::size_t degree(const benchmark::State &state)
{
  return static_cast<std::size_t>(state.range(0));
}

// Times transform on one block of a fresh ciphertext, transformed again and
// again in place.
template <typename Transform>
void timeNtt(benchmark::State &state, Transform transform, std::size_t prime = 0)
{
  Setup &s = setup(degree(state));
  // NTT tables of the first data level; prime picks which prime's tables.
  const util::NTTTables &tables = s.context.first_context_data()->small_ntt_tables()[prime];
  // The first n words of x serve as the input block: the residues of x's first polynomial for its
  // first prime.
  std::vector<std::uint64_t> poly(s.x.data(), s.x.data() + degree(state));
  for (auto _ : state) {
    // Each run transforms the previous run's output; forward and inverse never alternate.
    transform(poly.data(), tables);
    benchmark::DoNotOptimize(poly.data());
  }
}

// Times operation(setup, output), the output object being reused across runs.
template <typename Output, typename Operation>
void timeOperation(benchmark::State &state, Operation operation)
{
  Setup &s = setup(degree(state));
  // The output is made once, so after the first run its storage is reused and the time is mostly
  // the operation itself.
  Output output;
  for (auto _ : state) {
    operation(s, output);
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_NttForward(benchmark::State &state)
{
  timeNtt(state, [](std::uint64_t *poly, const util::NTTTables &tables) { util::ntt_negacyclic_harvey(poly, tables); });
}

void BM_NttInverse(benchmark::State &state)
{
  timeNtt(state, [](std::uint64_t *poly, const util::NTTTables &tables) {
    util::inverse_ntt_negacyclic_harvey(poly, tables);
  });
}

// The same with the second prime, of 40 bits at every degree.
void BM_NttForward40(benchmark::State &state)
{
  timeNtt(
    state, [](std::uint64_t *poly, const util::NTTTables &tables) { util::ntt_negacyclic_harvey(poly, tables); }, 1);
}

void BM_NttInverse40(benchmark::State &state)
{
  timeNtt(
    state,
    [](std::uint64_t *poly, const util::NTTTables &tables) { util::inverse_ntt_negacyclic_harvey(poly, tables); },
    1);
}

void BM_Encode(benchmark::State &state)
{
  timeOperation<Plaintext>(state, [](Setup &s, Plaintext &plain) { s.encoder.encode(s.values, s.scale, plain); });
}

void BM_Encrypt(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &encrypted) { s.encryptor->encrypt(s.plain, encrypted); });
}

void BM_Decrypt(benchmark::State &state)
{
  timeOperation<Plaintext>(state, [](Setup &s, Plaintext &plain) { s.decryptor->decrypt(s.x, plain); });
}

void BM_Add(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &sum) { s.evaluator.add(s.x, s.y, sum); });
}

void BM_MultiplyPlain(benchmark::State &state)
{
  timeOperation<Ciphertext>(
    state, [](Setup &s, Ciphertext &product) { s.evaluator.multiply_plain(s.x, s.plain, product); });
}

void BM_Multiply(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &product) { s.evaluator.multiply(s.x, s.y, product); });
}

void BM_Square(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &product) { s.evaluator.square(s.x, product); });
}

void BM_Negate(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &negated) { s.evaluator.negate(s.x, negated); });
}

void BM_Rescale(benchmark::State &state)
{
  // x is at the first data level, so one prime is dropped.
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &rescaled) { s.evaluator.rescale_to_next(s.x, rescaled); });
}

// The element-wise kernels on one whole polynomial of the first data level.
template <typename Kernel>
void timeKernel(benchmark::State &state, Kernel kernel)
{
  Setup &s = setup(degree(state));
  // The primes of the first data level; for 8192 that is 3 blocks, for 16384 it is 9 and for 32768
  // it is 16.
  const auto &modulus = s.context.first_context_data()->parms().coeff_modulus();
  const std::size_t blocks = modulus.size();
  // The output starts as a copy of x's second polynomial, so it has the right size and holds valid
  // residues for the accumulate kernel to add to.
  std::vector<std::uint64_t> out(s.x.data(1), s.x.data(1) + blocks * degree(state));
  for (auto _ : state) {
    kernel(s.x.data(0), s.y.data(0), blocks, degree(state), modulus.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Two inputs and one output of blocks × n words of 8 bytes: for 8192, 3 × 3 × 8192 × 8 = 589,824
  // bytes per run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * blocks * degree(state) * 8));
}

void BM_KernelAdd(benchmark::State &state)
{
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *b, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    util::add_poly_coeffmod(a, b, blocks, n, modulus, out);
  });
}

void BM_KernelSub(benchmark::State &state)
{
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *b, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    util::sub_poly_coeffmod(a, b, blocks, n, modulus, out);
  });
}

void BM_KernelNegate(benchmark::State &state)
{
  // Negation reads only a, so b is ignored.
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    util::negate_poly_coeffmod(a, blocks, n, modulus, out);
  });
}

void BM_KernelDyadicProduct(benchmark::State &state)
{
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *b, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    util::dyadic_product_coeffmod(a, b, blocks, n, modulus, out);
  });
}

void BM_KernelDyadicProductAccumulate(benchmark::State &state)
{
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *b, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    // This kernel takes one prime at a time, so each block is addressed at offset j × n with its
    // own modulus.
    for (std::size_t j = 0; j < blocks; j++) {
      util::dyadic_product_accumulate_coeffmod(a + j * n, b + j * n, n, modulus[j], out + j * n);
    }
  });
}

void BM_KernelMultiplyScalar(benchmark::State &state)
{
  timeKernel(state, [](const std::uint64_t *a, const std::uint64_t *, std::size_t blocks, std::size_t n,
                       const Modulus *modulus, std::uint64_t *out) {
    for (std::size_t j = 0; j < blocks; j++) {
      // Also one prime at a time, with the same constant scalar for each block.
      util::multiply_poly_scalar_coeffmod(a + j * n, n, 123456789u, modulus[j], out + j * n);
    }
  });
}

void BM_MultiplyRelinearizeRescale(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &product) {
    // Multiplying gives three polynomials; relinearizing brings them back to two before rescaling
    // drops a prime.
    s.evaluator.multiply(s.x, s.y, product);
    s.evaluator.relinearize_inplace(product, s.relin_keys);
    s.evaluator.rescale_to_next_inplace(product);
  });
}

void BM_RotateOneStep(benchmark::State &state)
{
  timeOperation<Ciphertext>(
    state, [](Setup &s, Ciphertext &rotated) { s.evaluator.rotate_vector(s.x, 1, s.galois_keys, rotated); });
}

// One ciphertext rotated by several steps, as a tile tensor's sums and
// replications do: the work the rotations share (taking the input apart for
// key switching) is what hoisting would save.
void BM_RotateSeveralStepsOfOneCiphertext(benchmark::State &state)
{
  Setup &s = setup(degree(state));
  // One reused output per step.
  std::vector<Ciphertext> rotated(std::size(Setup::rotation_steps));
  for (auto _ : state) {
    for (std::size_t k = 0; k < rotated.size(); k++) {
      // step_keys holds a key for each listed step, so each rotation uses its own key.
      s.evaluator.rotate_vector(s.x, Setup::rotation_steps[k], s.step_keys, rotated[k]);
    }
    benchmark::DoNotOptimize(rotated.back().data());
  }
}

// Many ciphertexts multiplied by one unchanged plaintext (a weight applied
// to every tile): what preparing the plaintext once could save.
void BM_MultiplyPlainSamePlaintextEightTimes(benchmark::State &state)
{
  Setup &s = setup(degree(state));
  // Eight copies of x, all multiplied by the same s.plain.
  std::vector<Ciphertext> inputs(8, s.x);
  std::vector<Ciphertext> products(8);
  for (auto _ : state) {
    for (std::size_t k = 0; k < inputs.size(); k++) {
      s.evaluator.multiply_plain(inputs[k], s.plain, products[k]);
    }
    benchmark::DoNotOptimize(products.back().data());
  }
}

void BM_Conjugate(benchmark::State &state)
{
  // Conjugation uses the step-0 key made in the constructor.
  timeOperation<Ciphertext>(
    state, [](Setup &s, Ciphertext &conjugated) { s.evaluator.complex_conjugate(s.x, s.galois_keys, conjugated); });
}

void BM_SaveCiphertext(benchmark::State &state)
{
  Setup &s = setup(degree(state));
  for (auto _ : state) {
    // A new stream each run, so its creation and growth are timed with the save.
    std::stringstream stream;
    s.x.save(stream, compr_mode_type::none);
    benchmark::DoNotOptimize(stream.tellp());
  }
}

void BM_LoadCiphertext(benchmark::State &state)
{
  timeOperation<Ciphertext>(state, [](Setup &s, Ciphertext &loaded) {
    // The stream copies the saved bytes, and that copy is inside the timed region.
    std::istringstream stream(s.saved);
    loaded.load(s.context, stream);
  });
}

// The same load from a std::stringstream that the ciphertext was saved into,
// read again from its start each time.
void BM_LoadCiphertextStringstream(benchmark::State &state)
{
  Setup &s = setup(degree(state));
  std::stringstream stream;
  s.x.save(stream, compr_mode_type::none);
  Ciphertext loaded;
  for (auto _ : state) {
    // Clearing resets any state flags the previous load left, and the seek rewinds, so each run
    // reads the same bytes.
    stream.clear();
    stream.seekg(0);
    loaded.load(s.context, stream);
    benchmark::DoNotOptimize(loaded.data());
  }
}

} // namespace

// Every benchmark below runs at the three degrees, reported in microseconds.
#define CKKS_BENCH(name) BENCHMARK(name)->Arg(8192)->Arg(16384)->Arg(32768)->Unit(benchmark::kMicrosecond)

CKKS_BENCH(BM_NttForward);
CKKS_BENCH(BM_NttInverse);
CKKS_BENCH(BM_NttForward40);
CKKS_BENCH(BM_NttInverse40);
CKKS_BENCH(BM_Encode);
CKKS_BENCH(BM_Encrypt);
CKKS_BENCH(BM_Decrypt);
CKKS_BENCH(BM_Add);
CKKS_BENCH(BM_MultiplyPlain);
CKKS_BENCH(BM_Multiply);
CKKS_BENCH(BM_Square);
CKKS_BENCH(BM_Negate);
CKKS_BENCH(BM_Rescale);
CKKS_BENCH(BM_KernelAdd);
CKKS_BENCH(BM_KernelSub);
CKKS_BENCH(BM_KernelNegate);
CKKS_BENCH(BM_KernelDyadicProduct);
CKKS_BENCH(BM_KernelDyadicProductAccumulate);
CKKS_BENCH(BM_KernelMultiplyScalar);
CKKS_BENCH(BM_MultiplyRelinearizeRescale);
CKKS_BENCH(BM_RotateOneStep);
CKKS_BENCH(BM_RotateSeveralStepsOfOneCiphertext);
CKKS_BENCH(BM_MultiplyPlainSamePlaintextEightTimes);
CKKS_BENCH(BM_Conjugate);
CKKS_BENCH(BM_SaveCiphertext);
CKKS_BENCH(BM_LoadCiphertext);
CKKS_BENCH(BM_LoadCiphertextStringstream);

BENCHMARK_MAIN();
