/*
 * Builds the main window: an AppShell given the context, object-named MainWindow.
 */
#include "app/main_window.h"

#include "shell/app_shell.h"

QWidget* makeMainWindow(ScreenContext context) {
    auto* shell = new AppShell(std::move(context));
    shell->setObjectName(QStringLiteral("MainWindow"));
    return shell;
}
