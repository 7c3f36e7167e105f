#include "ui/text_fit.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <limits>

namespace vesnel::ui {
namespace {

// The width of `text` on one line as a Text item lays it out (design metrics, as its default
// rendering uses).
qreal laid_out_width(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout.endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0.0;
}

char32_t code_point_at(const QString& text, qsizetype i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    }
    return text[i].unicode();
}

// Whether the cluster starting at `i` is as wide among other text as on its own: a symbol (the
// emoji among them), which no font kerns, ligates or joins with the letters beside it.
bool stands_apart(const QString& text, qsizetype i) {
    return QChar::category(code_point_at(text, i)) == QChar::Symbol_Other;
}

// `text` up to `end`; when the whole text reads right to left but that start has no strong
// character of its own (only emoji, digits, punctuation), also the first right-to-left character
// of the rest, which gives the line the whole text's direction.
QString cut_at(const QString& text, qsizetype end) {
    QString start = text.first(end);
    if (start.isRightToLeft() || !text.isRightToLeft()) return start;
    for (qsizetype i = end; i < text.size(); ++i) {
        const char32_t c = code_point_at(text, i);
        const QChar::Direction direction = QChar::direction(c);
        if (direction == QChar::DirR || direction == QChar::DirAL) return start + QString::fromUcs4(&c, 1);
        if (c > 0xFFFF) ++i;
    }
    return start;
}

}  // namespace

QString shown_start(const QString& text, qreal width, const QFont& font) {
    // Beyond the width: the ellipsis, and the last cluster, whose shape may depend on what
    // follows it.
    const qreal needed = std::max<qreal>(width, 0.0) + QFontMetricsF(font).height();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    QHash<QString, qreal> widths;  // of each kind of cluster, on its own
    // The width of the start up to `from`, estimated: each cluster as wide as on its own.
    qreal estimate = 0;
    qreal check_at = needed;
    // The same width measured, up to `run`: the clusters that stand apart from their neighbours
    // on their own, the runs of other text between them each as a whole.
    qreal measured = 0;
    qsizetype run = 0;
    qsizetype from = 0;
    for (qsizetype to = clusters.toNextBoundary(); to > 0 && to < text.size(); to = clusters.toNextBoundary()) {
        const QString cluster = text.sliced(from, to - from);
        auto known = widths.constFind(cluster);
        if (known == widths.cend()) known = widths.insert(cluster, laid_out_width(cluster, font));
        estimate += *known;
        if (stands_apart(text, from)) {
            if (run < from) measured += laid_out_width(text.sliced(run, from - run), font);
            measured += *known;
            run = to;
        }
        from = to;
        if (!(estimate >= check_at)) continue;
        // Letters measured apart can be wider than together (kerning, ligatures, joined
        // letters), so the start counts only once it measures wide enough.
        const qreal whole = measured + (run < to ? laid_out_width(text.sliced(run, to - run), font) : 0.0);
        if (whole >= needed) return cut_at(text, to);
        // Short by what the estimate overshot: look again once the rest, estimated alike,
        // covers what is missing.
        const qreal overshoot = whole > 0 ? std::max<qreal>(estimate / whole, 1.0) : 1.0;
        estimate = whole;
        check_at = whole + (needed - whole) * overshoot;
    }
    return text;
}

}  // namespace vesnel::ui
