#pragma once

#include "data/annotations.h"
#include "data/models.h"
#include "widgets/painted_button.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AppLocalizations;
class CoverImage;
class LocalStore;

class AnnotationsController;

// How many of the articles the user has read (their effective reading state is `read`).
[[nodiscard]] int readCount(const std::vector<LocalArticlePtr>& articles);

// The collection with this id among the controller's collections, none when it is gone.
[[nodiscard]] std::optional<Collection> collectionNamed(const AnnotationsController& annotations,
                                                        const QString& collectionId);

// The confirmation before a collection is deleted: true only for "Delete".
QCoro::Task<bool> confirmCollectionDelete(QWidget* context, const AppLocalizations& l10n,
                                          QString name);

// A collection's colour as a small filled circle.
class CollectionDot : public QWidget {
    Q_OBJECT

public:
    explicit CollectionDot(CollectionColor color, int diameter = 12, QWidget* parent = nullptr);

    [[nodiscard]] CollectionColor color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollectionColor m_color;
    int m_diameter;
};

// How much of a collection is read: a bar with fully rounded ends in the collection's colour on
// `surfaceMuted`.
class CollectionProgress : public QWidget {
    Q_OBJECT

public:
    explicit CollectionProgress(QWidget* parent = nullptr);

    void setValue(qreal value, CollectionColor color);
    [[nodiscard]] qreal value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_value = 0;
    CollectionColor m_color = CollectionColor::teal;
};

// The number of a collection's articles in a circle of its colour, over its card's mosaic.
class CollectionBadge : public QWidget {
    Q_OBJECT

public:
    CollectionBadge(CollectionColor color, int count, QWidget* parent = nullptr);

    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] QString text() const { return QString::number(m_count); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollectionColor m_color;
    int m_count;
};

// A collection in the collections view: a square mosaic of the covers of its first four
// articles with the count badge on its corner, then its name and the line of counts. A press
// (or Enter) opens the collection.
class CollectionCard : public PaintedButton {
    Q_OBJECT

public:
    // `articles` are the collection's articles on the shelf, newest first.
    CollectionCard(const Collection& collection, const std::vector<LocalArticlePtr>& articles,
                   LocalStore* store, const AppLocalizations& l10n, QWidget* parent = nullptr);

    // What a card for these shows: equal for two cards that look the same.
    [[nodiscard]] static QString stateOf(const Collection& collection,
                                         const std::vector<LocalArticlePtr>& articles,
                                         const AppLocalizations& l10n);

    [[nodiscard]] const QString& collectionId() const { return m_id; }
    [[nodiscard]] const QString& name() const { return m_name; }
    // "3 articles · 1 read".
    [[nodiscard]] const QString& counts() const { return m_counts; }
    [[nodiscard]] CollectionBadge* badge() const { return m_badge; }
    // The covers of the mosaic, in reading order (at most four).
    [[nodiscard]] const QList<CoverImage*>& covers() const { return m_covers; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_id;
    QString m_name;
    QString m_counts;
    QList<CoverImage*> m_covers;
    CollectionBadge* m_badge;
    QWidget* m_overlay;
};
