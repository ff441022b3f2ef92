// SHA256_Transform, for the floor: the compressions a derivation cannot do without, and nothing else.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "comparar.hpp"
#include "crypto/cifrado.hpp"

namespace {

using namespace zunvela;
using medidas::comparar;

const Bytes SALT = bytes_aleatorios(LARGO_SALT);

void derivar(ViaPbkdf2 via) {
    benchmark::DoNotOptimize(derivar_clave("una clave maestra", SALT, PBKDF2_ITER, via));
}

// Two compressions per iteration, each depending on the last, as in the derivation.
void piso() {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    unsigned char bloque[SHA256_CBLOCK] = {};
    for (int i = 0; i < 2 * PBKDF2_ITER; ++i)
        SHA256_Transform(&ctx, bloque);
    benchmark::DoNotOptimize(ctx.h);
}

void BM_derivar_clave_vs_referencia(benchmark::State& state) {
    comparar(
        state, "ref", "x_ref", [] { derivar(ViaPbkdf2::automatica); },
        [] { derivar(ViaPbkdf2::referencia); });
}
BENCHMARK(BM_derivar_clave_vs_referencia)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_derivar_clave_vs_piso(benchmark::State& state) {
    comparar(
        state, "piso", "x_piso", [] { derivar(ViaPbkdf2::automatica); }, piso);
}
BENCHMARK(BM_derivar_clave_vs_piso)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
