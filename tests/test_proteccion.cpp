// The program's start-up protection, checked in a child process so the test runner stays as it was.

#include "app/carpeta_datos.hpp"
#include "app/proteccion.hpp"

#ifdef __linux__

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

enum Fallo { NINGUNO = 0, RECHAZADA = 10, CON_VOLCADO, VOLCABLE, SIN_CARPETA };

int en_hijo() {
    if (!zunvela::proteger_proceso())
        return RECHAZADA;
    rlimit r{};
    if (::getrlimit(RLIMIT_CORE, &r) != 0 || r.rlim_cur != 0 || r.rlim_max != 0)
        return CON_VOLCADO;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
        return VOLCABLE;
    // A process that may not be dumped still reads its own /proc entries, which find the data folder.
    if (zunvela::carpeta_ejecutable().empty())
        return SIN_CARPETA;
    return NINGUNO;
}

TEST(Proteccion, SinVolcadosNiAccesoAjenoYLaCarpetaSigueHallandose) {
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0)
        ::_exit(en_hijo());
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), NINGUNO) << "10 rechazada, 11 con volcado, 12 volcable, 13 sin carpeta";
}

} // namespace

#endif
