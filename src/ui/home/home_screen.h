#pragma once

#include "shell/screen_context.h"
#include "state/home_digest.h"

#include <QPointer>
#include <QWidget>

class AppBar;
class QGridLayout;
class QScrollArea;
class QVBoxLayout;

// The Home section, where a reader starts from: the reading of the last seven days, the
// articles being read (one click opens each at its saved line) and the newest additions with
// their conversion state, all from the library held on this device. It follows the library,
// the language and the width in place.
class HomeScreen : public QWidget {
    Q_OBJECT

public:
    explicit HomeScreen(ScreenContext context, QWidget* parent = nullptr);

    // What the screen shows now.
    [[nodiscard]] const HomeDigest& digest() const { return m_digest; }
    // The columns of the "Continue reading" cards at the present width.
    [[nodiscard]] int continueColumns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _retranslate();
    // Works the digest out again and redraws the parts when what they show changed.
    void _refresh();
    void _rebuildParts();
    [[nodiscard]] QString _signature() const;
    [[nodiscard]] static int _columnsFor(int width);

    ScreenContext m_context;
    HomeDigest m_digest;
    QString m_shown;
    int m_columns = 1;

    QVBoxLayout* m_layout;
    QPointer<AppBar> m_bar;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_parts;
};
