#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/cifrado.hpp"

namespace {

using namespace zunvela;

const Bytes SALT = bytes_aleatorios(LARGO_SALT);

void BM_derivar_clave(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(derivar_clave("una clave maestra", SALT));
}
BENCHMARK(BM_derivar_clave)->Unit(benchmark::kMillisecond);

// The bare OpenSSL call, to show what derivar_clave adds on top.
void BM_pbkdf2_referencia(benchmark::State& state) {
    constexpr std::string_view pwd = "una clave maestra";
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(pwd.data(), static_cast<int>(pwd.size()), SALT.data(),
                          static_cast<int>(SALT.size()), PBKDF2_ITER, EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_pbkdf2_referencia)->Unit(benchmark::kMillisecond);

constexpr std::size_t MIB = 1 << 20;

void BM_cifrar_1MiB(benchmark::State& state) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const Bytes datos = bytes_aleatorios(MIB);
    for (auto _ : state)
        benchmark::DoNotOptimize(cifrar(clave, datos));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MIB));
}
BENCHMARK(BM_cifrar_1MiB)->Unit(benchmark::kMillisecond);

void BM_descifrar_1MiB(benchmark::State& state) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const std::string blob = cifrar(clave, bytes_aleatorios(MIB));
    for (auto _ : state)
        benchmark::DoNotOptimize(descifrar(clave, blob));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MIB));
}
BENCHMARK(BM_descifrar_1MiB)->Unit(benchmark::kMillisecond);

} // namespace
