/*
 * Measures and paints a caption run by run, giving blanks a fixed width and other text its font's
 * advance. captionWidth and paintEvent must add up the same widths, or the size hint would not fit
 * what is drawn.
 */
#include "BlankRunLabel.h"

#include <QPainter>
#include <QRegularExpression>

namespace {

// The caption cut into runs of blanks and runs of anything else, in order.
QStringList Runs(const QString& text) {
    QStringList runs;
    // Only the plain space counts as a blank; an empty caption yields no runs and so width 0.
    static const QRegularExpression pattern(QStringLiteral("( +|[^ ]+)"));
    for (auto it = pattern.globalMatch(text); it.hasNext();) runs << it.next().captured(1);
    return runs;
}

}  // namespace

int BlankRunLabel::blankWidth() const {
    // Whole pixels: an advance of 15 gives blanks of 7.
    return fontMetrics().horizontalAdvance(QChar(0x5B57)) / 2;
}

int BlankRunLabel::captionWidth() const {
    int width = 0;
    for (const QString& run : Runs(text())) {
        width += run.startsWith(QLatin1Char(' ')) ? blankWidth() * run.size()
                                                  : fontMetrics().horizontalAdvance(run);
    }
    return width;
}

void BlankRunLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics metrics = fontMetrics();
    // drawText takes the baseline, not the top: height 30, font height 20 and ascent 16 give 5 +
    // 16 = 21.
    const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    int x = 0;
    for (const QString& run : Runs(text())) {
        if (run.startsWith(QLatin1Char(' '))) {
            x += blankWidth() * run.size();
            continue;
        }
        painter.drawText(x, baseline, run);
        x += metrics.horizontalAdvance(run);
    }
}
