#include "app/main_window.h"

#include "shell/app_shell.h"

QWidget* makeMainWindow(const MainWindowParts& parts) {
    auto* shell = new AppShell(parts.library, parts.annotations, parts.settings, parts.language,
                               parts.signOut, parts.afterAccountDeleted);
    shell->setObjectName(QStringLiteral("MainWindow"));
    return shell;
}
