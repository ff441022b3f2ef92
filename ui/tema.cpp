// The theme unit; the palette lives in ui/paleta.hpp and the stylesheet and widget builders join it here.
#include "ui/paleta.hpp"

namespace zunvela {} // namespace zunvela
