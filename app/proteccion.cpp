#include "app/proteccion.hpp"

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace zunvela {

bool proteger_proceso() noexcept {
#ifdef __linux__
    const rlimit sin_volcado{0, 0};
    const bool limite = ::setrlimit(RLIMIT_CORE, &sin_volcado) == 0;
    // Not dumpable also covers a core_pattern pipe, which ignores RLIMIT_CORE.
    const bool volcable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limite && volcable;
#else
    return true;
#endif
}

} // namespace zunvela
