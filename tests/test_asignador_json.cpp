// The records' small pieces: cut from slabs shared by every thread, given back when a slab empties.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/asignador_json.hpp"
#include "store/registros.hpp"

namespace zunvela {
namespace {

struct Pieza {
    unsigned char* p;
    std::size_t bytes;
    unsigned char marca;
};

Pieza tomar_marcada(std::size_t bytes, unsigned char marca) {
    auto* p = static_cast<unsigned char*>(piezas::tomar(bytes));
    std::memset(p, marca, bytes);
    return {p, bytes, marca};
}

bool intacta(const Pieza& q) {
    return std::all_of(q.p, q.p + q.bytes, [&](unsigned char c) { return c == q.marca; });
}

TEST(PiezasJson, CadaTamanoDaBloquesPropiosAlineadosQueSeReutilizanYLasLosasVaciasSeDevuelven) {
    const std::size_t antes = piezas::losas();
    std::vector<Pieza> vivas;
    // Enough of every size to fill several slabs.
    for (int i = 0; i < 40000; ++i)
        for (std::size_t bytes = 1; bytes <= piezas::MAYOR; ++bytes)
            vivas.push_back(tomar_marcada(bytes, static_cast<unsigned char>(i + bytes)));
    EXPECT_GT(piezas::losas(), antes + piezas::MAYOR / 8);
    for (const Pieza& q : vivas)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q.p) % 8, 0u);
    // No two pieces overlap: each still holds its own mark.
    EXPECT_TRUE(std::all_of(vivas.begin(), vivas.end(), intacta));

    // Every other one freed and taken again: the freed blocks serve, no new slab.
    const std::size_t llenas = piezas::losas();
    for (std::size_t i = 0; i < vivas.size(); i += 2)
        piezas::soltar(vivas[i].p, vivas[i].bytes);
    for (std::size_t i = 0; i < vivas.size(); i += 2)
        vivas[i] = tomar_marcada(vivas[i].bytes, static_cast<unsigned char>(0xA5));
    EXPECT_EQ(piezas::losas(), llenas);
    EXPECT_TRUE(std::all_of(vivas.begin(), vivas.end(), intacta));

    for (const Pieza& q : vivas)
        piezas::soltar(q.p, q.bytes);
    // One slab a size may stay for the next piece.
    EXPECT_LE(piezas::losas(), antes + piezas::MAYOR / 8);
}

TEST(PiezasJson, HilosQueTomanYSueltanLasDeOtrosNoSePisan) {
    const std::size_t antes = piezas::losas();
    constexpr int HILOS = 4, RONDAS = 12, POR_RONDA = 20000;
    // Each round every thread takes a new batch while it frees the batch another thread took the round
    // before, as documents built on one thread are freed on another while the next is built.
    std::vector<std::vector<Pieza>> previas(HILOS), nuevas(HILOS);
    std::atomic<int> rotas{0};
    for (int r = 0; r <= RONDAS; ++r) {
        std::vector<std::thread> hilos;
        for (int h = 0; h < HILOS; ++h)
            hilos.emplace_back([&, h] {
                std::vector<Pieza>& ajenas = previas[static_cast<std::size_t>((h + 1) % HILOS)];
                std::vector<Pieza>& mias = nuevas[static_cast<std::size_t>(h)];
                for (int i = 0; i < POR_RONDA; ++i) {
                    if (r < RONDAS)
                        mias.push_back(tomar_marcada(1 + static_cast<std::size_t>(i + r) % piezas::MAYOR,
                                                     static_cast<unsigned char>(h * 50 + i)));
                    if (static_cast<std::size_t>(i) < ajenas.size()) {
                        const Pieza& q = ajenas[static_cast<std::size_t>(i)];
                        if (!intacta(q))
                            ++rotas;
                        piezas::soltar(q.p, q.bytes);
                    }
                }
                ajenas.clear();
            });
        for (auto& t : hilos)
            t.join();
        std::swap(previas, nuevas);
    }
    EXPECT_EQ(rotas.load(), 0);
    EXPECT_LE(piezas::losas(), antes + piezas::MAYOR / 8);
}

TEST(PiezasJson, UnDocumentoGrandeLiberadoEnOtroHiloDevuelveSusLosas) {
    const std::size_t antes = piezas::losas();
    auto* doc = new Json(boveda_nueva());
    for (int i = 0; i < 50000; ++i)
        (*doc)["entradas"].push_back(Json{{"nombre", "cuenta-" + std::to_string(i)},
                                          {"acceso", Json::array({"*"})},
                                          {"notas", std::string(40, 'x')}});
    EXPECT_GT(piezas::losas(), antes);
    const Json copia = (*doc)["entradas"][49999];
    std::thread([doc] {
        olvidar(*doc);
        delete doc;
    }).join();
    EXPECT_LE(piezas::losas(), antes + piezas::MAYOR / 8);
    EXPECT_EQ(texto_de(copia, "nombre"), "cuenta-49999");
    EXPECT_EQ(copia["acceso"], Json::array({"*"}));
}

} // namespace
} // namespace zunvela
