#pragma once

#include <stdexcept>

namespace zunvela {

// An error whose message is Spanish and meant to be shown to the user as it is.
struct ErrorVisible : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A refused store operation ("Ya existe ese usuario"); the message is shown as it is.
struct ErrorAlmacen : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

} // namespace zunvela
