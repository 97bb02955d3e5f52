#pragma once

#include <QString>

// This build's version as the about card and the server form show it: the project version and,
// when the program was built from a checkout, the short revision in parentheses
// ("0.1.0 (1a2b3c4)").
[[nodiscard]] QString programVersion();
