#pragma once

#include "data/models.h"

#include <QImage>
#include <QWidget>

#include <optional>

class LocalStore;

// An article's cover, cropped to fill the box and aligned to the top centre, decoded at about
// the width it is shown at; or, when the article has no cover here or the file cannot be read,
// a placeholder in `surfaceMuted` (with the title and an article icon, or only the icon when
// compact). The placeholder's object name is "cover-placeholder".
class CoverImage : public QWidget {
    Q_OBJECT

public:
    // Compact covers are decoded at 120 pixels and others at 360 when no width is given.
    CoverImage(LocalArticlePtr article, LocalStore* store, bool compact,
               std::optional<int> decodeWidth = std::nullopt, QWidget* parent = nullptr);

    [[nodiscard]] bool isPlaceholder() const { return m_image.isNull(); }
    [[nodiscard]] QSize decodedSize() const { return m_image.size(); }
    // Corner radius of the box (the card clips the cover to its own corners).
    void setRadius(qreal radius);

    // Reads and decodes a cover file at a width (the height follows the file's proportions). A
    // null image when the file is missing or damaged. Shared by the views' cover cache.
    [[nodiscard]] static QImage decode(const QString& file, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LocalArticlePtr m_article;
    QImage m_image;
    bool m_compact;
    qreal m_radius = 0;
};
