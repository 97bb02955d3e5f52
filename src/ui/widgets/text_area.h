#pragma once

#include <QWidget>

class QPlainTextEdit;

// A filled multi-line text field: the box of TextField with its label always above the text, as
// high as its content between a smallest and a largest number of lines (then it scrolls). Enter
// starts a new line.
class TextArea : public QWidget {
    Q_OBJECT

public:
    explicit TextArea(const QString& label = {}, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* editor() const { return m_edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    void setHint(const QString& hint);
    void setLines(int minimum, int maximum);
    void setError(bool error);
    [[nodiscard]] bool hasError() const { return m_error; }
    // A line under the box (helper text, or the error while the field shows one).
    void setSupportingText(const QString& text);
    [[nodiscard]] QString supportingText() const { return m_supporting; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] int _visibleLines() const;
    [[nodiscard]] int _boxHeight() const;
    void _layout();

    QPlainTextEdit* m_edit;
    QString m_label;
    QString m_supporting;
    int m_minLines = 2;
    int m_maxLines = 6;
    bool m_error = false;
};
