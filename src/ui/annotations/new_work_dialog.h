#pragma once

#include "data/annotations.h"
#include "widgets/dialog.h"

#include <qcoro/qcorotask.h>

#include <optional>

class AnnotationsController;
class AppLocalizations;
class SegmentedButton;
class TextField;

// The new-project dialog: a name and one of the three citation styles (ABNT first for a
// Portuguese interface, APA otherwise). Create (or Enter in the name) makes the work unless the
// name is blank.
class NewWorkDialog : public Dialog {
    Q_OBJECT

public:
    // `languageCode` is the effective interface language, "pt" or "en".
    NewWorkDialog(QWidget* context, AnnotationsController* annotations, const QString& languageCode,
                  const AppLocalizations* l10n);

    // The new work, none when cancelled or dismissed.
    static QCoro::Task<std::optional<Work>> show(QWidget* context,
                                                 AnnotationsController* annotations,
                                                 QString languageCode,
                                                 const AppLocalizations* l10n);

    [[nodiscard]] TextField* nameField() const { return m_name; }
    [[nodiscard]] SegmentedButton* styles() const { return m_styles; }
    [[nodiscard]] CitationStyle style() const;
    // What Create does.
    void create();

private:
    AnnotationsController* m_annotations;
    TextField* m_name;
    SegmentedButton* m_styles;
};
