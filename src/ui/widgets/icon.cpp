/*
 * Resolves an icon name to a way of drawing it and draws it into a square. Names are looked up
 * first among three hand-drawn outline shapes, then in a code point table read once from a
 * resource file on first use. An icon made with painted() carries its own drawing function
 * instead. paint centres a square as large as the smaller side of the given rectangle, uses the
 * first source that applies and restores the painter afterwards; pixmap renders the same into a
 * transparent pixmap at a given device pixel ratio.
 */
#include "widgets/icon.h"

#include "theme/theme.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

QHash<QString, char16_t> _iconLoadCodepoints() {
    loadSorvelFonts();
    QHash<QString, char16_t> table;
    QFile file(QStringLiteral(":/sorvel/fonts/MaterialIcons.codepoints"));
    if (!file.open(QIODevice::ReadOnly)) {
        // With the resource missing the table stays empty, and only the painted shapes and
        // painted() icons still draw.
        qWarning("icon code points missing");
        return table;
    }
    while (!file.atEnd()) {
        // Each usable line holds a name and a hexadecimal code point separated by one space. Other
        // lines are skipped, and codes above 0xFFFF are dropped because the table stores a single
        // UTF-16 unit.
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const uint code = parts[1].toUInt(&ok, 16);
        if (ok && code <= 0xFFFF)
            table.insert(QString::fromLatin1(parts[0]), char16_t(code));
    }
    return table;
}

const QHash<QString, char16_t>& _iconCodepoints() {
    // Function-local static: the file is read once, on the first lookup, and kept.
    static const QHash<QString, char16_t> table = _iconLoadCodepoints();
    return table;
}

// Outline shapes drawn on a 24-unit grid with 2-unit strokes, in the manner of the font's glyphs.
void _iconHomeOutline(QPainter& p) {
    QPainterPath path;
    path.moveTo(5, 20);
    path.lineTo(5, 10.5);
    path.lineTo(12, 4.5);
    path.lineTo(19, 10.5);
    path.lineTo(19, 20);
    path.lineTo(14.5, 20);
    path.lineTo(14.5, 14);
    path.lineTo(9.5, 14);
    path.lineTo(9.5, 20);
    path.closeSubpath();
    p.drawPath(path);
}

void _iconAccountCircleOutline(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawEllipse(QPointF(12, 9.5), 3, 3);
    QPainterPath body;
    body.moveTo(6.2, 17.8);
    body.cubicTo(7.6, 15.9, 9.6, 15, 12, 15);
    body.cubicTo(14.4, 15, 16.4, 15.9, 17.8, 17.8);
    p.drawPath(body);
}

void _iconViewSidebarOutline(QPainter& p) {
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 1.5, 1.5);
    p.drawLine(QPointF(15, 5), QPointF(15, 19));
}

using ShapeFn = void (*)(QPainter&);

ShapeFn _iconShape(const QString& name) {
    static const QHash<QString, ShapeFn> shapes{
        {QStringLiteral("home_outline"), &_iconHomeOutline},
        {QStringLiteral("account_circle_outline"), &_iconAccountCircleOutline},
        {QStringLiteral("view_sidebar_outline"), &_iconViewSidebarOutline},
    };
    return shapes.value(name, nullptr);
}

} // namespace

Icon::Icon(const char* name) : m_name(QString::fromUtf8(name)) {}

Icon::Icon(QString name) : m_name(std::move(name)) {}

Icon Icon::painted(Painter painter) {
    Icon icon;
    // Kept in a shared_ptr so that copies of the icon share one function, which is what operator==
    // compares.
    icon.m_painter = std::make_shared<Painter>(std::move(painter));
    return icon;
}

bool Icon::exists(const QString& name) {
    return _iconShape(name) || _iconCodepoints().contains(name);
}

QString Icon::fontFamily() {
    loadSorvelFonts();
    return QStringLiteral("Material Icons");
}

void Icon::paint(QPainter& painter, const QRectF& rect, const QColor& color) const {
    if (isNull())
        return;
    const qreal side = std::min(rect.width(), rect.height());
    // A 40×24 rect gives side 24 and a box starting 12 pixels left of and above its centre.
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_painter) {
        (*m_painter)(painter, box, color);
    } else if (ShapeFn shape = _iconShape(m_name)) {
        painter.translate(box.topLeft());
        // The shapes use 24-unit coordinates: at side 48 the scale is 2, so the 2-unit pen strokes
        // 4 pixels.
        painter.scale(side / 24.0, side / 24.0);
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        shape(painter);
    } else if (auto it = _iconCodepoints().constFind(m_name); it != _iconCodepoints().constEnd()) {
        QFont font(fontFamily());
        font.setPixelSize(qMax(1, qRound(side)));
        font.setHintingPreference(QFont::PreferNoHinting);
        painter.setFont(font);
        painter.setPen(color);
        // The glyphs fill the em square above the baseline.
        painter.drawText(QPointF(box.left(), box.bottom()), QString(QChar(*it)));
    } else {
        qWarning("unknown icon: %s", qPrintable(m_name));
    }
    painter.restore();
}

QPixmap Icon::pixmap(int size, const QColor& color, qreal dpr) const {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), color);
    return pixmap;
}
