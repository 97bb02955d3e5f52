#pragma once

#include "shell/screen_context.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

// Where the search looks: a switch per open source (the last one on cannot be turned off), and
// the sources that come later. It follows the settings.
class SourcesScreen : public QWidget {
    Q_OBJECT

public:
    explicit SourcesScreen(ScreenContext context, QWidget* parent = nullptr);

private:
    void _rebuild();

    ScreenContext m_context;
    QWidget* m_body = nullptr;
};

// Shows the sources as a dialog on a wide window (1000 pixels or more), else pushes a full page
// named "sources" through the navigator. Completes when the dialog is closed (at once for the
// page).
QCoro::Task<> openSources(QWidget* over, ScreenContext context);
