#include "app/main_window.h"

#include "state/settings.h"

#include <QLabel>
#include <QVBoxLayout>

QWidget* makeMainWindow(const MainWindowParts& parts) {
    // A plain page until the application shell takes this place.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("MainWindow"));
    auto* layout = new QVBoxLayout(page);
    const auto server = parts.settings->serverUrl();
    auto* label = new QLabel(
        QStringLiteral("Library at %1").arg(server ? server->toString() : QString()), page);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}
