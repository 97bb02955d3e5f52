#pragma once

#include "data/models.h"

#include <QImage>
#include <QWidget>

#include <optional>

class LocalStore;
class QPainter;

// An article's cover, cropped to fill the box and aligned to the top centre, decoded at about
// the width it is shown at; or, when the article has no cover here or the file cannot be read,
// a placeholder in `surfaceMuted` (with the title and an article icon, or only the icon when
// compact). The placeholder's object name is "cover-placeholder".
class CoverImage : public QWidget {
    Q_OBJECT

public:
    // Compact covers are decoded at 120 pixels and others at 360 when no width is given. In the
    // background, a cover not decoded before shows the placeholder until its picture is ready
    // (views that show many covers at once); otherwise it is decoded here and now.
    CoverImage(LocalArticlePtr article, LocalStore* store, bool compact,
               std::optional<int> decodeWidth = std::nullopt, QWidget* parent = nullptr,
               bool inBackground = false);
    ~CoverImage() override;

    [[nodiscard]] bool isPlaceholder() const { return m_image.isNull(); }
    // Whether the picture is still being decoded in the background.
    [[nodiscard]] bool isDecoding() const { return m_decoding; }
    [[nodiscard]] QSize decodedSize() const { return m_image.size(); }
    // Corner radius of the box (the card clips the cover to its own corners).
    void setRadius(qreal radius);
    // Whether a large placeholder writes the title and shows its icon (a veil over it may write
    // the title instead).
    void setTitleShown(bool shown);

    // Writes a large placeholder's title in `box` (from the top left, at most six lines) and
    // answers where the article icon goes under it.
    static qreal paintPlaceholderTitle(QPainter& painter, const QRectF& box, const QString& title,
                                       const QColor& color);

    // Reads and decodes a cover file at a width (the height follows the file's proportions). A
    // null image when the file is missing or damaged. Shared by the views' cover cache.
    [[nodiscard]] static QImage decode(const QString& file, int width);
    // How many cover files were decoded so far, here or in the background (each file at each
    // width once while it stays cached).
    [[nodiscard]] static int decodeCount();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _decoded(const QImage& image);

    LocalArticlePtr m_article;
    QImage m_image;
    bool m_compact;
    bool m_decoding = false;
    // The cache key of the picture being decoded in the background.
    QString m_decodingKey;
    qreal m_radius = 0;
    bool m_titleShown = true;
};
