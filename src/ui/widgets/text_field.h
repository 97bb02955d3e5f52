#pragma once

#include "widgets/icon.h"

#include <QPointer>
#include <QWidget>

class Button;
class IconButton;
class QLineEdit;
class QVariantAnimation;

// A filled text field: a `surfaceMuted` box with corner radius 12, a 1 px `outline` border that
// becomes a 1.5 px `accent` border with focus (the error colour with an error), a label that sits
// in the box like a hint and floats above the text when the field has focus or text, optional
// leading icon, clear button, "Show"/"Hide" button for obscured text, and a supporting or error
// line under the box. All texts come from the caller.
class TextField : public QWidget {
    Q_OBJECT

public:
    explicit TextField(const QString& label = {}, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* lineEdit() const { return m_edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    [[nodiscard]] const QString& label() const { return m_label; }
    void setHint(const QString& hint);
    void setLeadingIcon(const Icon& icon);

    // Shows every character as "•".
    void setObscured(bool obscured);
    [[nodiscard]] bool isObscured() const;
    // A text button at the end that toggles obscured: `showText` while obscured, `hideText` while
    // the text is visible. Empty texts remove it.
    void setRevealButton(const QString& showText, const QString& hideText);
    [[nodiscard]] Button* revealButton() const { return m_reveal; }
    // A close button shown while the field is not empty; it empties the field and emits cleared().
    void setClearButton(const QString& tooltip);
    // Shows the clear button even when the field is empty.
    void setClearButtonAlwaysShown(bool always);
    [[nodiscard]] IconButton* clearButton() const { return m_clear; }
    void setTrailingWidget(QWidget* widget);

    void setError(bool error);
    [[nodiscard]] bool hasError() const { return m_error; }
    // A line under the box (in the error colour while the field shows an error).
    void setSupportingText(const QString& text);
    // 48 instead of 56 pixels high.
    void setDense(bool dense);
    // Without the border the box shows only its fill (the border still appears for focus and
    // errors).
    void setBorderVisible(bool visible);
    // The box's corner radius (12 unless set).
    void setRadius(qreal radius);
    [[nodiscard]] qreal radius() const { return m_radius; }
    // Keeps the label above the text, also while the field is empty and without focus.
    void setLabelPinned(bool pinned);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString& text);
    void textEdited(const QString& text);
    // Return or Enter was pressed in the field.
    void submitted();
    void cleared();
    void obscuredChanged(bool obscured);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] int _boxHeight() const;
    [[nodiscard]] bool _floating() const;
    void _layout();
    void _updateFloat(bool animate);
    void _updateClear();
    void _updateReveal();

    QLineEdit* m_edit;
    QString m_label;
    QString m_hint;
    Icon m_leadingIcon;
    QString m_supporting;
    QString m_showText;
    QString m_hideText;
    Button* m_reveal = nullptr;
    IconButton* m_clear = nullptr;
    bool m_clearAlways = false;
    QPointer<QWidget> m_trailing;
    QVariantAnimation* m_floatAnimation;
    qreal m_float = 0; // 0: label in the box like a hint; 1: label above the text
    bool m_error = false;
    bool m_dense = false;
    bool m_border = true;
    bool m_labelPinned = false;
    qreal m_radius;
};
