#pragma once

#include "widgets/painted_button.h"

#include <QImage>
#include <QPixmap>

// A round picture of a person (the account's avatar); without one, the person's initials on a
// colour chosen by a key (their name), or else a neutral placeholder. It
// can be pressed (the profile button) and, while busy, shows a small `accent` progress indicator
// on `surfaceMuted` instead.
class Avatar : public PaintedButton {
    Q_OBJECT

public:
    explicit Avatar(int diameter, QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // Shown while there is no picture: `initials` on the topic colour of `colorKey`.
    void setInitials(const QString& initials, const QString& colorKey);
    [[nodiscard]] const QString& initials() const { return m_initials; }
    [[nodiscard]] bool hasImage() const { return !m_image.isNull(); }
    void setDiameter(int diameter);
    void setClickable(bool clickable);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QImage m_image;
    QString m_initials;
    QString m_colorKey;
    QPixmap m_scaled; // the image cropped and scaled for the current size and pixel ratio
    int m_diameter;
    bool m_clickable = false;
};
