#pragma once

#include "data/annotations.h"
#include "data/models.h"
#include "widgets/dialog.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AnnotationsController;
class AppLocalizations;
class Button;
class Label;
class LibraryController;
class TextField;
namespace collections_detail {
class ArticleChoiceList;
} // namespace collections_detail

// The sheet that makes a collection, or edits one: its name, an optional description, its
// colour and the articles it holds (any of the library's, newest first). The final button is
// enabled only while the name has a non-blank character; nothing is written before it.
class NewCollectionSheet : public BottomSheet {
    Q_OBJECT

public:
    NewCollectionSheet(QWidget* context, AnnotationsController* annotations,
                       LibraryController* library, const AppLocalizations* l10n,
                       std::optional<Collection> editing, QStringList initialArticleIds);

    // The id of the collection made or edited, none when the sheet was dismissed.
    static QCoro::Task<std::optional<QString>>
    show(QWidget* context, AnnotationsController* annotations, LibraryController* library,
         const AppLocalizations* l10n, std::optional<Collection> editing = std::nullopt,
         QStringList initialArticleIds = {});

    [[nodiscard]] bool isEditing() const { return m_editing.has_value(); }
    [[nodiscard]] TextField* nameField() const { return m_name; }
    [[nodiscard]] TextField* descriptionField() const { return m_description; }
    [[nodiscard]] CollectionColor color() const { return m_color; }
    void chooseColor(CollectionColor color);
    // The colour circle of a colour ("color-" and its name).
    [[nodiscard]] QAbstractButton* swatch(CollectionColor color) const;
    // The chosen article ids, in the order they were chosen.
    [[nodiscard]] const QStringList& chosen() const { return m_chosen; }
    [[nodiscard]] Label* chosenCount() const { return m_count; }
    [[nodiscard]] QWidget* articleList() const;
    [[nodiscard]] Button* saveButton() const { return m_save; }
    // What the final button does (nothing while the name is blank).
    void save();

protected:
    [[nodiscard]] QRect panelGeometry() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _update();

    AnnotationsController* m_annotations;
    const AppLocalizations* m_l10n;
    std::optional<Collection> m_editing;
    CollectionColor m_color;
    QStringList m_chosen;
    TextField* m_name;
    TextField* m_description;
    QList<QAbstractButton*> m_swatches;
    Label* m_count;
    collections_detail::ArticleChoiceList* m_list;
    Button* m_save;
};

// The sheet that puts articles into collections: every collection with a check box, checked
// where every one of the articles is; "+ New collection" makes one holding them. Save applies the
// choice (a collection unchecked loses them, one left as it was keeps whichever it held);
// dismissing changes nothing. It follows the collections while open.
class AddToCollectionSheet : public BottomSheet {
    Q_OBJECT

public:
    AddToCollectionSheet(QWidget* context, AnnotationsController* annotations,
                         const AppLocalizations* l10n, std::vector<LocalArticlePtr> articles);

    // Completes when the sheet closes.
    static QCoro::Task<> show(QWidget* context, AnnotationsController* annotations,
                              const AppLocalizations* l10n, LocalArticlePtr article);
    // True when it was saved.
    static QCoro::Task<bool> show(QWidget* context, AnnotationsController* annotations,
                                  const AppLocalizations* l10n,
                                  std::vector<LocalArticlePtr> articles);

    [[nodiscard]] const QSet<QString>& chosen() const { return m_chosen; }
    void toggle(const QString& collectionId);
    // The line of a collection ("add-to-" and its id), if shown.
    [[nodiscard]] QAbstractButton* row(const QString& collectionId) const;
    [[nodiscard]] Button* saveButton() const { return m_save; }
    // What "+ New collection" does.
    QCoro::Task<> newCollection();
    void save();

protected:
    [[nodiscard]] QRect panelGeometry() const override;

private:
    static QCoro::Task<> _newCollection(QPointer<AddToCollectionSheet> self);
    void _refresh();

    AnnotationsController* m_annotations;
    const AppLocalizations* m_l10n;
    std::vector<LocalArticlePtr> m_articles;
    // The collections that held every one of the articles when the sheet opened.
    QSet<QString> m_held;
    QSet<QString> m_chosen;
    QWidget* m_body;
    QWidget* m_area;
    QWidget* m_rows;
    Button* m_save;
};
