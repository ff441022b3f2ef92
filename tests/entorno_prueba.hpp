#pragma once
// Tests that need something of the machine (root, FUSE, a Samba server, an X server) skip where it is
// missing, so that anyone can run the suite. CI sets ZUNVELA_SIN_OMITIR=1: there every such skip is a
// failure, and a run cannot go green by not testing.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace zunvela::pruebas {

inline bool sin_omitir() {
    const char* v = std::getenv("ZUNVELA_SIN_OMITIR");
    return v != nullptr && std::string_view(v) == "1";
}

} // namespace zunvela::pruebas

// Ends the test (or its SetUp) as skipped, or as failed under ZUNVELA_SIN_OMITIR=1.
#define OMITIR_O_FALLAR(motivo)                                                                              \
    do {                                                                                                     \
        if (::zunvela::pruebas::sin_omitir())                                                                \
            FAIL() << "no se puede omitir (ZUNVELA_SIN_OMITIR=1): " << (motivo);                             \
        GTEST_SKIP() << (motivo);                                                                            \
    } while (false)
