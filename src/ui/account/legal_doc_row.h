#pragma once

#include "widgets/surfaces.h"

class Label;

// A tappable row that opens a legal document (or the contact address): a `surfaceMuted` box with
// corner radius 12, the name (semi-bold, `ink`), a second line in `inkMuted` and a right chevron.
class LegalDocRow : public Card {
    Q_OBJECT

public:
    explicit LegalDocRow(QWidget* parent = nullptr);

    void setTexts(const QString& name, const QString& detail);
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString detail() const;

private:
    Label* m_name;
    Label* m_detail;
};
