#pragma once

#include "data/annotations.h"
#include "widgets/dialog.h"

#include <qcoro/qcorotask.h>

#include <optional>

class AnnotationsController;
class AppLocalizations;
class SegmentedButton;
class TextField;

// The new-project dialog: a name and one of the three citation styles (first the one given: the
// user's reference format, else the language's usual one). Create (or Enter in the name) makes
// the work unless the name is blank.
class NewWorkDialog : public Dialog {
    Q_OBJECT

public:
    // `initialStyle` is chosen at first (AppSettings::defaultCitationStyle).
    NewWorkDialog(QWidget* context, AnnotationsController* annotations, CitationStyle initialStyle,
                  const AppLocalizations* l10n);

    // The new work, none when cancelled or dismissed.
    static QCoro::Task<std::optional<Work>> show(QWidget* context,
                                                 AnnotationsController* annotations,
                                                 CitationStyle initialStyle,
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
