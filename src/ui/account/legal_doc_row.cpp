/*
 * A clickable filled card laid out as one row: two stacked labels for a name and a detail line,
 * with a painted chevron at the right end. The labels and the chevron ignore the mouse, so every
 * click lands on the card. setTexts also sets the accessible name and description, so assistive
 * tools read the same two texts.
 */
#include "account/legal_doc_row.h"

#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/icon.h"
#include "widgets/label.h"
#include "widgets/paint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kLegalRowChevron = 20;

// The chevron at the end of a document row, in `inkMuted`.
class LegalRowChevron : public QWidget {
public:
    explicit LegalRowChevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(kLegalRowChevron, kLegalRowChevron);
        // Mouse-transparent, so a click on the chevron counts as a click on the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        Icon("chevron_right").paint(painter, QRectF(rect()), SorvelPalette::of(this).inkMuted);
    }
};

} // namespace

LegalDocRow::LegalDocRow(QWidget* parent)
    : Card(CardStyle::filled, parent),
      m_name(new Label({}, TextStyle::titleSmall, ColorRole::ink, this)),
      m_detail(new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, this)) {
    setClickable(true);
    setRadius(tokens::radius::card);
    // Expanding horizontally to fill the column; the height is fixed to the content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The left margin is l and the others m, which leaves less room on the chevron side.
    row->setContentsMargins(tokens::space::l, tokens::space::m, tokens::space::m, tokens::space::m);
    row->setSpacing(tokens::space::m);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(tokens::space::xxs);
    for (Label* label : {m_name, m_detail}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    // Stretch 1 gives the text column all spare width; the chevron keeps its fixed 20 px.
    row->addLayout(texts, 1);
    row->addWidget(new LegalRowChevron(this), 0, Qt::AlignVCenter);
}

void LegalDocRow::setTexts(const QString& name, const QString& detail) {
    m_name->setText(name);
    m_detail->setText(detail);
    setAccessibleName(name);
    setAccessibleDescription(detail);
}

QString LegalDocRow::name() const {
    return m_name->text();
}

QString LegalDocRow::detail() const {
    return m_detail->text();
}
