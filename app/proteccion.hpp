#pragma once

namespace zunvela {

// Keeps the running program's memory, where the open vault and its key live, out of core dumps and away
// from other processes of the same user (ptrace, /proc/<pid>/mem). Called first thing at start. False when
// the system refused a switch; nothing to do where there are none.
bool proteger_proceso() noexcept;

} // namespace zunvela
