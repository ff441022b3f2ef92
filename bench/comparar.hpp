#pragma once
// Two ways of doing one thing, timed one after the other in every iteration so that both see the same
// machine: the benchmark reports the first, with the second's mean and the ratio of the two as counters.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

namespace zunvela::medidas {

template <typename F> double segundos(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Register with ->UseManualTime(). `preparar` runs untimed before each of the two.
template <typename A, typename B, typename P>
void comparar(benchmark::State& state, const std::string& nombre_b, const std::string& razon, A&& a, B&& b,
              P&& preparar) {
    double total_a = 0, total_b = 0;
    for (auto _ : state) {
        preparar();
        const double ta = segundos(a);
        preparar();
        const double tb = segundos(b);
        state.SetIterationTime(ta);
        total_a += ta;
        total_b += tb;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters[nombre_b + "_ms"] = n > 0 ? total_b / n * 1e3 : 0;
    state.counters[razon] = total_b > 0 ? total_a / total_b : 0;
}

template <typename A, typename B>
void comparar(benchmark::State& state, const std::string& nombre_b, const std::string& razon, A&& a, B&& b) {
    comparar(state, nombre_b, razon, a, b, [] {});
}

// What the two columns of a compared benchmark hold, for the run's context.
inline void anotar_tiempo_manual() {
    benchmark::AddCustomContext("manual_time",
                                "Time: lo medido solo; CPU: la vuelta entera, con la referencia y "
                                "lo que se prepara antes de cada medida");
}

} // namespace zunvela::medidas
