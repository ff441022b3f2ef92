/*
 * Measures the throughput of cifrar and descifrar on 1 MiB of random data, with keys and inputs
 * prepared outside the timed loops.
 */
#include <benchmark/benchmark.h>

#include "crypto/cifrado.hpp"

namespace {

using namespace zunvela;

constexpr std::size_t MIB = 1 << 20;

void BM_cifrar_1MiB(benchmark::State& state) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const Bytes datos = bytes_aleatorios(MIB);
    for (auto _ : state)
        benchmark::DoNotOptimize(cifrar(clave, datos));
    // Counts plaintext bytes, not the size of the blob, so both benchmarks report comparable
    // rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MIB));
}
BENCHMARK(BM_cifrar_1MiB)->Unit(benchmark::kMillisecond);

void BM_descifrar_1MiB(benchmark::State& state) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    // Sealed once here, so the loop times only the opening.
    const std::string blob = cifrar(clave, bytes_aleatorios(MIB));
    for (auto _ : state)
        benchmark::DoNotOptimize(descifrar(clave, blob));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MIB));
}
BENCHMARK(BM_descifrar_1MiB)->Unit(benchmark::kMillisecond);

} // namespace
