#include <benchmark/benchmark.h>

#include "comparar.hpp"
#include "crypto/cifrado.hpp"
#include "crypto/sobres.hpp"
#include "store/claves_usuario.hpp"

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

// What a login now adds to the one it did: the private key opened and checked against the public one, and the
// vault key opened from the wrap to it, twice (the login and its bringing up to date); against the key
// derivation a login does anyway, at the real iteration count.
void BM_claves_de_login_vs_derivacion(benchmark::State& state) {
    const Secreto kek = secreto_aleatorio(LARGO_CLAVE);
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    RegistroUsuario r = Json::object();
    dar_par(r, "ana", kek, clave, 0);
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    medidas::comparar(
        state, "derivacion", "x_derivacion",
        [&] {
            const auto privada = abrir_privada(r, "ana", kek);
            benchmark::DoNotOptimize(abrir_boveda_publica(r, "ana", *privada));
            benchmark::DoNotOptimize(abrir_boveda_publica(r, "ana", *privada));
        },
        [&] { benchmark::DoNotOptimize(derivar_clave("Clave-de-Ana-2024", salt)); });
}
BENCHMARK(BM_claves_de_login_vs_derivacion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace
