#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/secreto.hpp"

namespace zunvela {

struct ErrorBase64 : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard alphabet, "=" padding, no line breaks.
std::string _b64e(std::span<const unsigned char> datos);
// Skips characters outside the alphabet; wrong padding or length throws ErrorBase64.
Bytes _b64d(std::string_view texto);

} // namespace zunvela
