#pragma once
// A test's own reads and writes of whole files, and what a folder holds, without the store's helpers.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zunvela::pruebas {

inline std::string leer_bytes(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    EXPECT_TRUE(f.is_open()) << ruta;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void escribir_bytes(const std::filesystem::path& ruta, const std::string& bytes) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The names of the folder's members.
inline std::set<std::string> nombres_en(const std::filesystem::path& carpeta) {
    std::set<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(carpeta))
        n.insert(e.path().filename().string());
    return n;
}

} // namespace zunvela::pruebas
