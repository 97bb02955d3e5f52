#pragma once

#include "shell/screen_context.h"

class QWidget;

// The one place that builds the main window of a signed-in library (the library bootstrap
// calls it once the controllers exist and no terms are waiting for acceptance). The shell fills
// in the context's navigator.
QWidget* makeMainWindow(ScreenContext context);
