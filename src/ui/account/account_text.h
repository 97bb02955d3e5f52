#pragma once

#include "widgets/label.h"

#include <QList>

// The error line of an account form, in the theme's error colour; hidden while empty.
class AccountErrorText : public Label {
    Q_OBJECT

public:
    explicit AccountErrorText(QWidget* parent = nullptr);

    void setError(const QString& text);
    [[nodiscard]] QString error() const { return text(); }
};

// A one-line text cut with an ellipsis when it does not fit.
class AccountElidedLabel : public Label {
    Q_OBJECT

public:
    explicit AccountElidedLabel(TextStyle style = TextStyle::headlineSmall,
                                ColorRole role = ColorRole::ink, QWidget* parent = nullptr);

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A wrapping sentence in one colour role with some pieces as links: bold, in `accentInk`,
// each emitting linkActivated() with its key. The colours follow the theme.
class AccountLinkText : public Label {
    Q_OBJECT

public:
    struct Piece {
        QString text;
        QString link; // empty for plain text
    };

    explicit AccountLinkText(ColorRole role = ColorRole::inkMuted, QWidget* parent = nullptr);

    void setPieces(const QList<Piece>& pieces);
    [[nodiscard]] QString plainText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _render();

    QList<Piece> m_pieces;
    bool m_rendering = false;
};
