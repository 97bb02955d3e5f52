#pragma once

#include "annotations/biblio_csl.h"
#include "widgets/dialog.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class Checkbox;
class Label;
class LibraryController;
class QPlainTextEdit;
class TextField;

// The reference-data dialog of one article: authors, year, title and venue, and whether the
// server's other automatic data is to be discarded. Saving sends the CSL to the server; a
// failure stays in the dialog, which stays open for another try.
class BiblioDialog : public Dialog {
    Q_OBJECT

public:
    BiblioDialog(QWidget* context, LibraryController* controller, QString articleId,
                 const AppLocalizations* l10n);

    // True when the data was saved, false otherwise.
    static QCoro::Task<bool> show(QWidget* context, LibraryController* controller,
                                  QString articleId, const AppLocalizations* l10n);

    [[nodiscard]] BiblioFields fields() const;
    void setFields(const BiblioFields& fields);
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] Button* saveButton() const { return m_save; }
    // Sends the data (what Save does).
    QCoro::Task<> save();

private:
    static QCoro::Task<> _save(QPointer<BiblioDialog> self);

    LibraryController* m_controller;
    QString m_articleId;
    const AppLocalizations* m_l10n;
    QPlainTextEdit* m_authors;
    TextField* m_year;
    TextField* m_title;
    TextField* m_venue;
    Checkbox* m_replace;
    Label* m_error;
    Button* m_save;
    bool m_saving = false;
};
