// The service report: what a technician hands the customer with the pack. Everything but the
// barcode, the chart and the logo is drawn as text, so a reader can select and search it and
// the PDF writer embeds the fonts it used. Board texts are drawn as plain text, never markup.

#include "report/ServiceReport.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "service/Legend.h"
#include "userfile/UserFileRead.h"
#include "view/Code128.h"

namespace bms::report {

namespace {

using diagnosis::Severity;
using history::Reading;
using service::kCellColours;
using service::kLampNames;

// The page's coordinates are dots at this resolution; sizes below are given in points.
constexpr int kResolution = 600;
// The page layout is set with zero margins, so this is the margin the page really gets. Sheet
// applies it on all four sides.
constexpr double kMargin = 42.5;  // 15 mm
// Points kept free above the bottom margin. Flowing content ends at the top of this strip, and
// Footer draws its rule and text inside it, so the two cannot meet.
constexpr double kFooterSpace = 26;
// A logo is a small picture; a larger file is left out as an unreadable one is.
constexpr std::size_t kMaxLogoBytes = 8 * 1024 * 1024;

// The rules under headings and table rows use the first grey, header rows and a verdict without
// enough data the second, and footers, captions and the small print the third.
const QColor kRuleColour(0x9a, 0x9a, 0x9a);
const QColor kHeaderFill(0xe6, 0xe6, 0xe6);
const QColor kQuietText(0x55, 0x55, 0x55);

QFont Font(double points, bool bold = false) {
    QFont font;
    // Both are installed with the program's dependencies; Liberation Sans first for its
    // metrics, DejaVu Sans for what it lacks.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // A point size is turned into dots by the device the text is measured or drawn on. For that
    // reason the metrics in this file are made with the writer or the painter's device rather than
    // for a screen.
    font.setPointSizeF(points);
    font.setBold(bold);
    // Without hinting, glyph widths are not rounded to a pixel grid, so line breaks and widths
    // measured here hold at whatever zoom the PDF is shown.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A board's text as the board sent it (Latin-1); characters that would draw nothing visible
// show as the replacement character rather than vanish.
QString BoardText(const std::string& latin1) {
    QString text = QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
    // Latin-1 gives one QChar for each byte, so characters are replaced in place and the length
    // stays the same. Control codes, delete and the range 0x80 to 0x9f are caught, line ends among
    // them, so a board's text cannot start a new line in the report.
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
            c = QChar(0xfffd);
        }
    }
    return text;
}

// Absent and empty read the same to the customer, so both show as a dash. The dereferenced string
// picks the plain overload above, which does the conversion.
QString BoardText(const std::optional<std::string>& latin1) {
    return latin1 && !latin1->empty() ? BoardText(*latin1) : QStringLiteral("-");
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A missing, infinite or not-a-number value shows as a dash, so callers can pass optional figures
// straight from the diagnosis without testing them first.
QString Fixed(const std::optional<double>& value, int decimals) {
    if (!value || !std::isfinite(*value)) {
        return QStringLiteral("-");
    }
    // No "-0": what rounds to zero is zero.
    const double scale = std::pow(10.0, decimals);
    // Rounding is done here, halves away from zero, and not left to the formatting, so the result
    // can be compared with zero. For -0.04 at one decimal: -0.4 rounds to -0, which compares equal
    // to 0 and prints as "0.0".
    const double shown = std::round(*value * scale) / scale;
    return QString::number(shown == 0 ? 0.0 : shown, 'f', decimals);
}

QString Number(const std::optional<std::int64_t>& value) {
    return value ? QString::number(*value) : QStringLiteral("-");
}

// The offset is in seconds east of UTC and is applied as it is given. The printing computer's own
// time zone plays no part, so a report reads the same wherever it is drawn.
QString Time(std::int64_t time, std::int32_t offset, const char* format = "yyyy-MM-dd HH:mm") {
    return QDateTime::fromSecsSinceEpoch(time, Qt::OffsetFromUTC, offset)
        .toString(QString::fromLatin1(format));
}

QString OffsetText(std::int32_t offset) {
    // The sign is taken from the offset itself and the digits from its absolute value, because
    // dividing a negative number would put a minus into both parts. An offset of -12600 gives 210
    // minutes, 3 hours and 30 minutes, so "UTC-03:30".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QChar('-') : QChar('+'))
        .arg(minutes / 60, 2, 10, QChar('0'))
        .arg(minutes % 60, 2, 10, QChar('0'));
}

QString Range(const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to,
              std::int32_t offset) {
    // Half a range tells the reader nothing, so one missing end turns the whole into a dash.
    if (!from || !to) {
        return QStringLiteral("-");
    }
    return Time(*from, offset) + QStringLiteral(" to ") + Time(*to, offset);
}

QString Temperature(std::int32_t tenths) {
    // Dividing by 10.0 rather than 10 keeps the tenth: 235 gives "23.5 °C".
    return Fixed(tenths / 10.0, 1) + QStringLiteral(" \u00b0C");
}

QString Amperes(std::int32_t milliamperes) {
    // Milliamperes come in as whole numbers and go out in amperes to two places: 1500 gives "1.50
    // A", and 4 rounds to "0.00 A".
    return Fixed(milliamperes / 1000.0, 2) + QStringLiteral(" A");
}

QString SeverityWord(Severity severity) {
    return QString::fromLatin1(diagnosis::SeverityName(severity));
}

QColor SeverityFill(Severity severity) {
    // Fault leaves the switch for the return below it, so a value outside the three cases is
    // painted as the gravest one. There is no default, so a compiler that checks switches can
    // point out a new severity here.
    switch (severity) {
        case Severity::Watch:
            return {0xff, 0xf1, 0xbf};
        case Severity::High:
            return {0xff, 0xd5, 0xa8};
        case Severity::Fault:
            break;
    }
    return {0xf6, 0xb8, 0xb8};
}

QColor VerdictFill(diagnosis::Verdict verdict) {
    // The three poorer verdicts use the same yellow, orange and red as SeverityFill, so a colour
    // means the same in the band, in the cell table and beside a finding. Change them together.
    switch (verdict) {
        case diagnosis::Verdict::Good:
            return {0xd4, 0xee, 0xd0};
        case diagnosis::Verdict::Aged:
            return {0xff, 0xf1, 0xbf};
        case diagnosis::Verdict::Depreciated:
            return {0xff, 0xd5, 0xa8};
        case diagnosis::Verdict::WornOut:
            return {0xf6, 0xb8, 0xb8};
        case diagnosis::Verdict::NotEnoughData:
            break;
    }
    return kHeaderFill;
}

// What the findings say of each cell: the gravest severity and the kinds of finding.
struct CellMark {
    // Empty means that no finding names this cell. Words and DrawCells both test this, not the
    // list of kinds.
    std::optional<Severity> severity;
    QStringList kinds;

    QString Words() const {
        if (!severity) {
            return {};
        }
        // One severity stands before the whole list: it is the gravest of the cell's findings, and
        // does not say which of the kinds reached it.
        return SeverityWord(*severity) + QStringLiteral(": ") + kinds.join(QStringLiteral(", "));
    }
};

std::array<CellMark, Reading::kCellCount> CellMarks(const diagnosis::Diagnosis& d) {
    std::array<CellMark, Reading::kCellCount> marks;
    for (const diagnosis::Finding& f : d.findings) {
        // Findings count cells from 1 and the array from 0. A finding about the whole pack has no
        // cell and is passed over here; DrawLampsAndFindings still prints it. The range test keeps
        // a cell number of 0 or one past the last from indexing outside the array.
        if (!f.cell || *f.cell < 1 || *f.cell > Reading::kCellCount) {
            continue;
        }
        CellMark& mark = marks[static_cast<std::size_t>(*f.cell - 1)];
        // std::max compares the enumerators by value, so this holds only while Severity is
        // declared from the mildest to the gravest.
        mark.severity = mark.severity ? std::max(*mark.severity, f.severity) : f.severity;
        const QString kind = QString::fromLatin1(diagnosis::FindingName(f.kind));
        // Two findings of one kind on the same cell are named once, in the order they first
        // appear.
        if (!mark.kinds.contains(kind)) {
            mark.kinds << kind;
        }
    }
    return marks;
}

QString LampsSeen(const std::array<std::int64_t, Reading::kFlagCount>& seen) {
    QStringList lit;
    // The counters and the lamp names are matched by index alone, so both must keep the same
    // order. A lamp that was never lit is left out of the text.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] > 0) {
            lit << QStringLiteral("%1 (%2 readings)")
                       .arg(QLatin1String(kLampNames[i]))
                       .arg(seen[i]);
        }
    }
    return lit.isEmpty() ? QStringLiteral("none") : lit.join(QStringLiteral(", "));
}

// The capacity a visit's own tests measured: its last complete test, else its last.
QString VisitCapacity(const diagnosis::Diagnosis& d, std::int32_t offset) {
    const diagnosis::CapacityTest* chosen = nullptr;
    for (const diagnosis::CapacityTest& t : d.capacityTests) {
        // A test replaces the chosen one if it is complete or if the chosen one is not. Complete A
        // then incomplete B keeps A; complete A then complete B takes B; two incomplete tests give
        // the second. Last means last in the list, so the list has to be in time order for this to
        // be the latest.
        if (chosen == nullptr || t.complete || !chosen->complete) {
            chosen = &t;
        }
    }
    if (chosen == nullptr) {
        return QStringLiteral("no capacity test");
    }
    // Capacity and uncertainty are shown in whole mAh, and the test is dated by the local day on
    // which it started. The word "incomplete" is added after the date, so a weaker figure is not
    // read as a full one.
    QString text = Fixed(chosen->capacity, 0) + QStringLiteral(" \u00b1 ") +
                   Fixed(chosen->uncertainty, 0) + QStringLiteral(" mAh (") +
                   Time(chosen->start, offset, "yyyy-MM-dd") + QStringLiteral(")");
    if (!chosen->complete) {
        text += QStringLiteral(", incomplete");
    }
    return text;
}

// A column's share is relative: Table divides it by the sum of the shares, so they need not add up
// to 1. Adding a column narrows the others.
struct Column {
    QString title;
    double share = 1;
    Qt::Alignment align = Qt::AlignLeft;
};

// Cells are matched to columns by position. A row with fewer cells leaves the remaining columns
// blank, and cells past the last column are not drawn.
struct Row {
    QStringList cells;
    QColor fill;  // invalid: none
    bool bold = false;
};

Row Plain(QStringList cells) {
    return Row{std::move(cells), QColor(), false};
}

// The pages as they fill: a running position, a new page (with the footer on the old one)
// wherever the next piece does not fit.
class Sheet {
public:
    // Sheet keeps references to the writer and the painter, so both must outlive it, and the
    // painter must already be active on that writer. DrawServiceReport declares them in that
    // order.
    Sheet(QPdfWriter& writer, QPainter& painter, QString footer)
        : writer_(writer), painter_(painter), footer_(std::move(footer)) {
        // Dots for one point: 600 / 72 is about 8.33, so the 42.5 point margin becomes about 354
        // dots. The page size comes from the layout in whole points, which lets A4 and Letter
        // share the code below.
        scale_ = writer.resolution() / 72.0;
        const QSizeF page = writer.pageLayout().fullRectPoints().size();
        left_ = Pt(kMargin);
        right_ = Pt(page.width() - kMargin);
        top_ = Pt(kMargin);
        pageBottom_ = Pt(page.height() - kMargin);
        // On A4, 842 points high, content ends at 842 - 42.5 - 26 = 773.5 points, and the footer's
        // text ends at 799.5.
        bottom_ = pageBottom_ - Pt(kFooterSpace);
        y = top_;
    }

    // The running position, in dots from the top of the page. The drawing functions read and move
    // it directly, so whoever draws at y must also add the height it used, or the next piece lands
    // on top of it.
    double y = 0;

    double Pt(double points) const { return points * scale_; }
    double Left() const { return left_; }
    double Right() const { return right_; }
    double Width() const { return right_ - left_; }
    QPainter& painter() { return painter_; }

    // A new page unless height fits below the position.
    void Need(double height) {
        // The second test stops a piece taller than a page from leaving an empty page behind: at
        // the top of a page there is nothing to gain from another one. What fits exactly stays.
        if (y + height > bottom_ && y > top_) {
            NewPage();
        }
    }

    void NewPage() {
        // The footer must come first: after newPage the painter draws on the new page, and page_
        // must still hold the old page's number. Footer changes the painter's pen and font, so
        // code that draws after a possible break has to set its own.
        Footer();
        writer_.newPage();
        ++page_;
        y = top_;
    }

    // NewPage puts a footer only on the page being left, so the last page gets its own here. Call
    // it once, after the last section and before the painter ends.
    void Finish() { Footer(); }

    double LineHeight(const QFont& font) const {
        // Measured for the writer, so the answer is in the same dots as y. Metrics made without
        // the device would follow the screen's resolution and come out far too small.
        return QFontMetricsF(font, &writer_).lineSpacing();
    }

    // Text wrapped at width, from x at the position; a page may end between two lines. Line
    // ends in text start new lines.
    void Text(const QString& text, const QFont& font, double x, double width,
              const QColor& colour = Qt::black) {
        // Dropping carriage returns first makes Windows line ends split like plain ones, with no
        // stray character at the end of a line. The text is copied because remove changes the
        // string it works on.
        const QStringList paragraphs = QString(text).remove(QChar('\r')).split(QChar('\n'));
        for (const QString& paragraph : paragraphs) {
            QTextLayout layout(paragraph, font, &writer_);
            QTextOption option;
            // Breaks fall between words where possible. A word wider than the column, such as a
            // long serial number, is broken inside rather than run past the margin.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            std::vector<QTextLine> lines;
            double height = 0;
            layout.beginLayout();
            // The whole paragraph is laid out before a line is drawn, each line placed below the
            // last from 0. The lines refer to the layout, so they can be used only while it lives,
            // which is why the drawing is in the same loop.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                line.setPosition(QPointF(0, height));
                height += line.height();
                lines.push_back(line);
            }
            layout.endLayout();
            painter_.setPen(colour);
            for (const QTextLine& line : lines) {
                Need(line.height());
                line.draw(&painter_, QPointF(x, y - line.y()));
                y += line.height();
            }
        }
    }

    void Text(const QString& text, const QFont& font) { Text(text, font, left_, Width()); }

    // A section's title, kept on a page with at least keep of what follows it.
    void Heading(const QString& title, double keep) {
        const QFont font = Font(11.5, true);
        // The gap is added before the check for room. If the title moves to a new page, y is reset
        // to the top and the gap is gone, so no page starts with an empty strip above a title.
        y += Pt(10);
        Need(LineHeight(font) + Pt(4) + keep);
        painter_.setFont(font);
        painter_.setPen(Qt::black);
        painter_.drawText(QRectF(left_, y, Width(), LineHeight(font)),
                          Qt::AlignLeft | Qt::AlignVCenter, title);
        y += LineHeight(font);
        painter_.setPen(QPen(kRuleColour, Pt(0.5)));
        painter_.drawLine(QPointF(left_, y + Pt(1)), QPointF(right_, y + Pt(1)));
        y += Pt(5);
    }

    // A label and its value, the value wrapped in the rest of width.
    void Field(const QString& label, const QString& value, double x, double labelWidth,
               double width) {
        const QFont labelFont = Font(9, true);
        const QFont valueFont = Font(9);
        // Room is asked for before the label is drawn, so the label and the first line of its
        // value start on the same page. It also comes before the font and pen are set, since a
        // footer drawn on the way would change both.
        Need(LineHeight(valueFont));
        painter_.setFont(labelFont);
        painter_.setPen(Qt::black);
        painter_.drawText(QRectF(x, y, labelWidth, LineHeight(labelFont)),
                          Qt::AlignLeft | Qt::AlignTop, label);
        // The label left y where it was, so the value starts on the label's line, further right.
        // Text then moves y past the last line of the value. The label itself is not wrapped and
        // has to fit labelWidth.
        Text(value, valueFont, x + labelWidth, width - labelWidth);
        y += Pt(1.5);
    }

    void Field(const QString& label, const QString& value) {
        Field(label, value, left_, Pt(110), Width());
    }

    // Rows under a header row that is repeated on each page the table reaches; with a heading
    // (a section's title) that stays with the table.
    void Table(const std::vector<Column>& columns, const std::vector<Row>& rows,
               const QString& heading = QString()) {
        const QFont font = Font(8.5);
        const QFont boldFont = Font(8.5, true);
        double shares = 0;
        // Shares become widths that fill the line from margin to margin. The capacity table's
        // shares add up to 7.0, so its first column, with 1.25, takes about 18 % of the width.
        for (const Column& c : columns) {
            shares += c.share;
        }
        std::vector<double> widths;
        for (const Column& c : columns) {
            widths.push_back(Width() * c.share / shares);
        }
        const double pad = Pt(3);
        const int flags = Qt::TextWordWrap;
        // Gives a row's height: the tallest of its wrapped cells, at least one line, with padding
        // above and below. The cells are measured with the same font, wrapping and inner width
        // that draw uses; if one side changes alone, text is cut off or rows get gaps.
        auto heightOf = [&](const QStringList& cells, const QFont& f) {
            painter_.setFont(f);
            double height = LineHeight(f);
            for (qsizetype i = 0; i < cells.size() && i < static_cast<qsizetype>(widths.size());
                 ++i) {
                // boundingRect measures with the painter's current font, hence the setFont above.
                // The rectangle is far taller than a page, so the height is not limited by it.
                const QRectF bounds = painter_.boundingRect(
                    QRectF(0, 0, widths[static_cast<std::size_t>(i)] - 2 * pad, 1e9), flags,
                    cells[i]);
                height = std::max(height, bounds.height());
            }
            return height + 2 * pad;
        };
        // Draws one row at y and moves y below it. It does not look for room; the code that calls
        // it must have done so. Font and pen are set for each row, because a footer drawn in
        // between leaves its own.
        auto draw = [&](const QStringList& cells, const QFont& f, const QColor& fill,
                        double height) {
            if (fill.isValid()) {
                // The fill goes down before the text, which would otherwise be covered.
                painter_.fillRect(QRectF(left_, y, Width(), height), fill);
            }
            painter_.setFont(f);
            painter_.setPen(Qt::black);
            double x = left_;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const QString text = static_cast<qsizetype>(i) < cells.size()
                                         ? cells[static_cast<qsizetype>(i)]
                                         : QString();
                painter_.drawText(QRectF(x + pad, y + pad, widths[i] - 2 * pad, height - 2 * pad),
                                  flags | static_cast<int>(columns[i].align) | Qt::AlignTop, text);
                x += widths[i];
            }
            painter_.setPen(QPen(kRuleColour, Pt(0.4)));
            painter_.drawLine(QPointF(left_, y + height), QPointF(right_, y + height));
            y += height;
        };
        QStringList titles;
        for (const Column& c : columns) {
            titles << c.title;
        }
        const double headerHeight = heightOf(titles, boldFont);
        // The heights are worked out before drawing starts, because the choice of page below needs
        // the table's whole height. The row loop then reuses them by index.
        std::vector<double> heights;
        double whole = headerHeight;
        for (const Row& row : rows) {
            heights.push_back(heightOf(row.cells, row.bold ? boldFont : font));
            whole += heights.back();
        }
        // A table that fits on a page is kept on one; a longer one starts where it is.
        const double keep = whole <= bottom_ - top_ - Pt(40)
                                ? whole
                                : headerHeight + (heights.empty() ? 0 : heights.front());
        // On A4 a page holds 731 points of content, so a table up to 691 points high is moved
        // whole to the next page if it does not fit here. A longer one asks only for its header
        // and first row, so the header is not left alone at the foot of a page. The 40 points set
        // aside leave room for a title above the table.
        if (heading.isEmpty()) {
            Need(keep);
        } else {
            Heading(heading, keep);
        }
        draw(titles, boldFont, kHeaderFill, headerHeight);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const QFont& f = row.bold ? boldFont : font;
            const double height = heights[i];
            // Rows move to the next page whole and are not split between two. The header is drawn
            // again there before the row, so the columns keep their titles.
            if (y + height > bottom_) {
                NewPage();
                draw(titles, boldFont, kHeaderFill, headerHeight);
            }
            draw(row.cells, f, row.fill, height);
        }
    }

private:
    void Footer() {
        const QFont font = Font(7.5);
        const double height = LineHeight(font);
        // The footer is placed from the page's bottom margin and not from y, so it stands at the
        // same height on each page and leaves y alone.
        const QRectF line(left_, pageBottom_ - height, Width(), height);
        painter_.setPen(QPen(kRuleColour, Pt(0.5)));
        painter_.drawLine(QPointF(left_, line.top() - Pt(3)), QPointF(right_, line.top() - Pt(3)));
        painter_.setFont(font);
        painter_.setPen(kQuietText);
        const QString page = QStringLiteral("Page %1").arg(page_);
        // The page number's width is measured in the footer's own font, on the writer, to know how
        // much of the line is left for the text beside it.
        const QFontMetricsF metrics(font, &writer_);
        // A long workshop name is cut short rather than run into the page number.
        const QString left = metrics.elidedText(footer_, Qt::ElideRight,
                                                Width() - metrics.horizontalAdvance(page) - Pt(12));
        painter_.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, left);
        painter_.drawText(line, Qt::AlignRight | Qt::AlignVCenter, page);
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    QString footer_;
    double scale_ = 1;
    double left_ = 0;
    double right_ = 0;
    // Flowing content lies between top_ and bottom_; the footer lies between bottom_ and
    // pageBottom_. These are dots, fixed when the sheet is made.
    double top_ = 0;
    double bottom_ = 0;
    double pageBottom_ = 0;
    int page_ = 1;
};

// The serial number as Code 128 (set B), with the encoder the window draws with; false
// where the text holds a character set B lacks.
bool DrawBarcode(QPainter& painter, const std::string& serial, const QRectF& area) {
    const std::string_view visible = serial;
    std::string widthText;
    // The character test comes first, so the encoder sees only text that set B can carry. Encode
    // returns 0 on success and fills widthText, from which the bars are built. On false nothing
    // has been drawn, and the caller can use the area for something else.
    if (!IsCode128BText(visible) || CCode128().Encode(visible, widthText) != 0) {
        return false;
    }
    const std::vector<CCode128::Bar> bars = CCode128::Bars(widthText);
    if (bars.empty()) {
        return false;
    }
    // Bars are placed in modules, the width of the narrowest bar, so the end of the last bar is
    // the width of the whole code.
    const int modules = bars.back().x + bars.back().width;
    // Ten modules of quiet zone on each side; no wider than a scanner needs.
    const double module = std::min(area.height() / 40.0, area.width() / (modules + 20));
    // For a code of 145 modules in an area 202 by 44 points, the width would allow 202 / 165 =
    // 1.22 points a module, but 44 / 40 = 1.1 is smaller and is used. At 245 modules the width
    // decides, with 202 / 265 = 0.76.
    const double left = area.left() + 10 * module;
    for (const CCode128::Bar& bar : bars) {
        painter.fillRect(
            QRectF(left + bar.x * module, area.top(), bar.width * module, area.height()),
            Qt::black);
    }
    return true;
}

struct Ticks {
    double first = 0;
    double step = 1;
};

// A step of 1, 2 or 5 times a power of ten that cuts span into at most about count parts.
double NiceStep(double span, int count) {
    // The floor keeps the logarithm finite when span is zero.
    const double raw = std::max(span / count, 1e-9);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // A span of 85 in 6 parts gives 14.17 as the raw step and 10 as its magnitude. 1 times 10 is
    // too small and 2 times 10 is enough, so the step is 20. The factor 10 covers raw steps
    // between 5 and 10 times the magnitude.
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    return 10 * magnitude;
}

// The steps a time axis ticks at, on the local clock.
constexpr std::array<std::int64_t, 17> kTimeSteps = {
    60,    120,   300,   600,    900,    1800,    3600,    7200,   10800,
    21600, 43200, 86400, 172800, 604800, 1209600, 2592000, 7776000};

// The step that cuts span into at most count parts; past the longest, whole days.
std::int64_t TimeStep(std::int64_t span, std::int64_t count) {
    // The first step that is large enough wins, so the table must stay in rising order. A span of
    // 7000 s with count 6 tries 900, which gives 7, and then 1800, which gives 3 and is taken.
    // count must be at least 1, which DrawChart sees to.
    for (const std::int64_t s : kTimeSteps) {
        if (span / s <= count) {
            return s;
        }
    }
    // Reached when even the 90-day step is cut too often. For 20000000 s and a count of 1, the
    // division gives 231 days and the step becomes 232. Adding one day makes the step longer than
    // span / count.
    return (span / count / 86400 + 1) * 86400;
}

// The chart's time axis: the span as one stretch, or, where long gaps take up most of it
// (visits weeks apart), each stretch of readings side by side with the gaps left out, so
// that neither visit shrinks to a sliver.
class TimeAxis {
public:
    // One piece of the axis: from and to are times in seconds, left and right the dots they are
    // drawn between. The constructor finds the times first and fills in the dots once it knows how
    // to share the width.
    struct Stretch {
        std::int64_t from = 0;
        std::int64_t to = 0;
        double left = 0;
        double right = 0;
    };

    // times must hold at least one reading and be in rising order, with from no later than the
    // first and to no earlier than the last. DrawChart checks for an empty list and widens from
    // and to before it gets here.
    TimeAxis(const std::vector<std::int64_t>& times, std::int64_t from, std::int64_t to,
             std::int64_t gap, double left, double right, double breakWidth) {
        std::vector<Stretch> runs;
        std::int64_t start = times.front();
        for (std::size_t i = 1; i < times.size(); ++i) {
            // A step longer than gap closes the stretch at the reading before it and opens the
            // next at the reading after it. DrawChart lifts the pen by the same comparison, so
            // curves stop where stretches do.
            if (times[i] - times[i - 1] > gap) {
                runs.push_back({start, times[i - 1]});
                start = times[i];
            }
        }
        runs.push_back({start, times.back()});
        // The outer ends are widened to the range asked for, so time before the first reading and
        // after the last still shows on the axis.
        runs.front().from = from;
        runs.back().to = to;
        std::int64_t gaps = 0;
        std::int64_t covered = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            covered += runs[i].to - runs[i].from;
            if (i > 0) {
                gaps += runs[i].from - runs[i - 1].to;
            }
        }
        // A few long gaps are left out; short or many ones stay on a plain axis.
        const bool broken =
            runs.size() >= 2 && runs.size() <= kMostStretches && gaps * 10 > (to - from) * 3;
        // Two visits of 2 hours with 14 days between them leave a gap of 1209600 s in a span of
        // 1224000 s. That is far above three tenths, 367200 s, so the axis is broken. With a
        // single stretch, X works as a plain linear scale.
        if (!broken) {
            stretches_.push_back({from, to, left, right});
            return;
        }
        // A stretch gets at least the weight of 5 % of the recorded time. Beside a visit of 4
        // hours, one of a minute would get 0.4 % of the width; with the floor of 723 s it gets 723
        // / 15123, about 4.8 %. Taking covered as at least 1 keeps the sum of weights above zero
        // when each stretch is a single reading.
        const double least = 0.05 * static_cast<double>(std::max<std::int64_t>(covered, 1));
        double weights = 0;
        for (const Stretch& r : runs) {
            weights += std::max(static_cast<double>(r.to - r.from), least);
        }
        // The breaks between stretches are taken off first, and the rest is shared by weight. The
        // last stretch therefore ends at right, with no break after it.
        const double available = right - left - breakWidth * static_cast<double>(runs.size() - 1);
        double x = left;
        for (Stretch& r : runs) {
            r.left = x;
            r.right = x + available * std::max(static_cast<double>(r.to - r.from), least) / weights;
            x = r.right + breakWidth;
            stretches_.push_back(r);
        }
    }

    const std::vector<Stretch>& stretches() const { return stretches_; }
    bool Broken() const { return stretches_.size() > 1; }

    double X(std::int64_t t) const {
        // Finds the first stretch that starts after t, so the one before it is where t belongs. A
        // time before the first stretch falls back to the first.
        const auto after =
            std::upper_bound(stretches_.begin(), stretches_.end(), t,
                             [](std::int64_t time, const Stretch& s) { return time < s.from; });
        const Stretch& s = after == stretches_.begin() ? stretches_.front() : *(after - 1);
        // The clamp puts a time inside a left-out gap on the right edge of the stretch before it,
        // and keeps times outside the range on the axis. The divisor is at least 1 because a
        // stretch of a single reading has no length; such a reading is drawn at its left edge.
        const double fraction =
            std::clamp(static_cast<double>(t - s.from) /
                           static_cast<double>(std::max<std::int64_t>(s.to - s.from, 1)),
                       0.0, 1.0);
        return s.left + (s.right - s.left) * fraction;
    }

private:
    static constexpr std::size_t kMostStretches = 6;
    // In time order, which X's search needs, and never empty once the constructor is done, which
    // X's use of the first stretch needs.
    std::vector<Stretch> stretches_;
};

void DrawChart(Sheet& sheet, const service::CellChart& chart, std::int32_t offset) {
    QPainter& painter = sheet.painter();
    const QFont small = Font(7.5);
    const QFont label = Font(8);
    const double height = sheet.Pt(250);
    // The chart is placed by fixed distances from one starting point, so it cannot run over a page
    // break. Its full height is asked for before the caption is drawn, and the caption moves with
    // it.
    sheet.Need(height);
    sheet.Text(Utf8(chart.title), Font(9, true));

    std::optional<std::int32_t> low;
    std::optional<std::int32_t> high;
    for (const auto& cell : chart.cells) {
        for (const std::int32_t mv : cell) {
            // A voltage of 0 stands for no reading here. Counting it would stretch the scale down
            // to zero and flatten the curves. The curve loop below leaves out the same values.
            if (mv != 0) {
                low = low ? std::min(*low, mv) : mv;
                high = high ? std::max(*high, mv) : mv;
            }
        }
    }
    // low and high are set together, so testing one is enough. Leaving here also covers an empty
    // list of times, whose first and last elements are read further down.
    if (!low || chart.times.empty()) {
        sheet.Text(QStringLiteral("No cell voltage was recorded in this span."), Font(9));
        return;
    }

    const double top = sheet.y + sheet.Pt(6);
    // The 46 points on the left hold the voltage labels and the turned axis title. Taking 82 from
    // the height leaves a plot of 168 points, with room below it for the time labels, the axis
    // title and the legend.
    const QRectF plot(QPointF(sheet.Left() + sheet.Pt(46), top),
                      QPointF(sheet.Right() - sheet.Pt(6), top + height - sheet.Pt(82)));
    // Cells that hardly moved still get a scale of whole millivolts.
    const double yStep = std::max(1.0, NiceStep(std::max(*high - *low, 10), 6));
    // Both ends go outward to whole steps. Readings from 3212 to 3297 mV have a span of 85 and a
    // step of 20, so the axis runs from 3200 to 3300.
    double yLow = std::floor(*low / yStep) * yStep;
    double yHigh = std::ceil(*high / yStep) * yStep;
    // If all readings are equal and lie on a step, both ends meet: at 3300 mV the step is 2, and
    // the axis becomes 3300 to 3302. Without this yOf would divide by zero.
    if (yHigh <= yLow) {
        yHigh = yLow + yStep;
    }
    // The range asked for is widened where readings lie outside it. The + 1 below keeps the span
    // above zero when there is a single moment to show.
    const std::int64_t from = std::min(chart.from, chart.times.front());
    const std::int64_t to = std::max({chart.to, chart.times.back(), from + 1});

    // A gap in the readings (between visits, or while nothing was recorded) is left open.
    std::vector<std::int64_t> steps;
    for (std::size_t i = 1; i < chart.times.size(); ++i) {
        steps.push_back(chart.times[i] - chart.times[i - 1]);
    }
    std::int64_t usual = 0;
    if (!steps.empty()) {
        // The median step is taken, since one long pause between visits would pull an average up
        // and hide the gaps. nth_element puts only the middle value in its place, which is enough
        // here; the order of steps is not used again.
        std::nth_element(steps.begin(),
                         steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        usual = steps[steps.size() / 2];
    }
    // Readings 10 s apart give 200, so the floor of 600 s applies; readings 60 s apart give 1200
    // s. With a single reading, usual stays 0 and the floor holds as well.
    const std::int64_t gap = std::max<std::int64_t>(600, 20 * usual);
    const TimeAxis axis(chart.times, from, to, gap, plot.left(), plot.right(), sheet.Pt(10));
    auto xOf = [&axis](std::int64_t t) { return axis.X(t); };
    // Dots grow downwards and voltages upwards, so the height is taken off the bottom edge.
    auto yOf = [&](double mv) {
        return plot.bottom() - plot.height() * (mv - yLow) / (yHigh - yLow);
    };

    // The grid and the voltage axis.
    painter.setFont(small);
    const double labelHeight = sheet.LineHeight(small);
    // Half a step is added to the limit because v is summed up in floating point. A tiny excess at
    // the end would otherwise lose the top line and its label.
    for (double v = yLow; v <= yHigh + yStep / 2; v += yStep) {
        const double at = yOf(v);
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), sheet.Pt(0.4)));
        painter.drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(plot.left() - sheet.Pt(40), at - labelHeight / 2, sheet.Pt(36), labelHeight),
            Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 0));
    }
    // The title is drawn around a turned origin in the middle of the plot's height, so its
    // rectangle runs along the axis. restore must follow, or the rest of the chart would be drawn
    // turned as well.
    painter.save();
    painter.translate(sheet.Left() + sheet.Pt(2), plot.center().y());
    painter.rotate(-90);
    painter.setFont(label);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), sheet.LineHeight(label)),
                     Qt::AlignCenter, QStringLiteral("Cell voltage (mV)"));
    painter.restore();

    // The time axis: steps on the local clock, each stretch ticked for its own width; a label
    // that would run into the one before is left out.
    const std::int64_t span = to - from;
    // A time of day alone is ambiguous once the axis covers more than a day or leaves gaps out, so
    // the labels then carry the date too.
    const bool days = axis.Broken() || span > 86400;
    // Starts far to the left, so the first label passes the test below. It is kept across
    // stretches, so the first label of one visit cannot run into the last label of the visit
    // before.
    double labelsEnd = -1e300;
    for (const TimeAxis::Stretch& stretch : axis.stretches()) {
        // Six parts for the full width, and for a stretch its share of that: a third of the plot
        // gets 2. A narrow one still gets 1, which TimeStep needs as a divisor.
        const auto count = std::max<std::int64_t>(
            1, std::llround(6 * (stretch.right - stretch.left) / plot.width()));
        const std::int64_t step =
            TimeStep(std::max<std::int64_t>(stretch.to - stretch.from, 1), count);
        const char* format = step >= 86400 ? "yyyy-MM-dd" : (days ? "MM-dd HH:mm" : "HH:mm");
        // Rounds up to the next step on the local clock and then goes back to UTC. From 1000 s
        // with an offset of 3600 and a step of 1800: 6399 / 1800 is 3, 3 * 1800 is 5400, less 3600
        // is 1800, which is 01:30 local time. Without the offset, daily ticks would fall on
        // midnight UTC.
        std::int64_t tick = ((stretch.from + offset + step - 1) / step) * step - offset;
        for (; tick <= stretch.to; tick += step) {
            const double at = xOf(tick);
            painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), sheet.Pt(0.4)));
            painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
            const QString text = Time(tick, offset, format);
            // Half the label's width, in the dots of the device being painted, to keep the label
            // centred and inside the limits below.
            const double half = QFontMetricsF(small, painter.device()).horizontalAdvance(text) / 2;
            // Kept under the plot, clear of the voltage labels at its corner.
            const double centre =
                std::clamp(at, plot.left() + half - sheet.Pt(6), plot.right() - half + sheet.Pt(6));
            // Only the label is left out; the grid line for this tick is already drawn. labelsEnd
            // stays as it was, so the next label is measured against the last one actually shown.
            if (centre - half < labelsEnd + sheet.Pt(4)) {
                continue;
            }
            labelsEnd = centre + half;
            painter.setPen(Qt::black);
            painter.drawText(QRectF(centre - sheet.Pt(40), plot.bottom() + sheet.Pt(3),
                                    sheet.Pt(80), labelHeight),
                             Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }
    // What is left out between stretches is shaded, with a break on the axis.
    const std::vector<TimeAxis::Stretch>& stretches = axis.stretches();
    // With a plain axis there is one stretch, and this loop does nothing.
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        const double left = stretches[i - 1].right;
        const double right = stretches[i].left;
        // Painted after the grid and before the curves, so the horizontal lines stop at the break
        // while no curve is covered.
        painter.fillRect(QRectF(left, plot.top(), right - left, plot.height()),
                         QColor(0xee, 0xee, 0xee));
        painter.setPen(QPen(Qt::black, sheet.Pt(0.6)));
        for (const double x : {left, right}) {
            painter.drawLine(QPointF(x - sheet.Pt(2), plot.bottom() + sheet.Pt(3)),
                             QPointF(x + sheet.Pt(2), plot.bottom() - sheet.Pt(3)));
        }
    }
    painter.setFont(label);
    const double axisTitleTop = plot.bottom() + sheet.Pt(4) + labelHeight;
    painter.drawText(QRectF(plot.left(), axisTitleTop, plot.width(), sheet.LineHeight(label)),
                     Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Local time (%1), %2 to %3%4")
                         .arg(OffsetText(offset), Time(from, offset), Time(to, offset),
                              axis.Broken() ? QStringLiteral("; the gaps between readings are "
                                                             "left out (shaded)")
                                            : QString()));
    painter.setPen(QPen(Qt::black, sheet.Pt(0.6)));
    // Without this the frame could be filled with a brush set earlier, and the grid under it lost.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);

    // Clipping and smoothing are meant for the curves only. restore takes both away again before
    // the legend, which lies outside the plot and would be clipped.
    painter.save();
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t c = 0; c < chart.cells.size(); ++c) {
        const std::vector<std::int32_t>& values = chart.cells[c];
        QPainterPath path;
        bool open = false;
        // values and times are matched by index; the shorter of the two ends the loop.
        for (std::size_t i = 0; i < values.size() && i < chart.times.size(); ++i) {
            // Lifts the pen at a missing reading and after a gap, so no line claims voltages
            // nobody recorded. With a gap of 600 s and readings at 0, 10 and 5000 s, the first two
            // are joined and the third begins a new piece.
            if (values[i] == 0 || (i > 0 && chart.times[i] - chart.times[i - 1] > gap)) {
                open = false;
            }
            if (values[i] == 0) {
                continue;
            }
            const QPointF point(xOf(chart.times[i]), yOf(values[i]));
            if (open) {
                path.lineTo(point);
            } else {
                path.moveTo(point);
                open = true;
            }
        }
        // Colours are matched to cells by index, here and in the legend below, so kCellColours
        // needs an entry for each cell of the chart.
        painter.setPen(QPen(QColor(kCellColours[c]), sheet.Pt(0.9), Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPath(path);
    }
    painter.restore();

    // The legend: each cell's colour beside its number.
    const double legendTop = axisTitleTop + sheet.LineHeight(label) + sheet.Pt(6);
    const double entry = plot.width() / static_cast<double>(chart.cells.size());
    painter.setFont(label);
    for (std::size_t c = 0; c < chart.cells.size(); ++c) {
        const double x = plot.left() + entry * static_cast<double>(c);
        const double middle = legendTop + sheet.LineHeight(label) / 2;
        painter.setPen(QPen(QColor(kCellColours[c]), sheet.Pt(2.5)));
        painter.drawLine(QPointF(x, middle), QPointF(x + sheet.Pt(14), middle));
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(x + sheet.Pt(18), legendTop, entry - sheet.Pt(18), sheet.LineHeight(label)),
            Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Cell %1").arg(c + 1));
    }
    // Since the caption, the chart has been drawn from fixed places without moving y, so y is set
    // below the legend here. Without it the next section would be drawn over the plot.
    sheet.y = legendTop + sheet.LineHeight(label) + sheet.Pt(4);
}

// The workshop, the title and the verdict at the top of the first page.
void DrawHeader(Sheet& sheet, const service::ReportContent& content) {
    QPainter& painter = sheet.painter();
    const service::Workshop& w = content.workshop;
    // Kept because the logo and the workshop's text start at the same height, while y moves down
    // with the text.
    const double top = sheet.y;
    const QRectF logoArea(sheet.Right() - sheet.Pt(150), top, sheet.Pt(150), sheet.Pt(60));
    // A logo that cannot be read is left out: the report is whole without it.
    // Read as any file a user names (a FIFO or a device there would hang or feed the
    // decoder without end), and handed to Qt as bytes.
    QImage logo;
    if (!w.logoPath.empty()) {
        const userfile::ReadOutcome read = userfile::ReadUserFile(w.logoPath, {kMaxLogoBytes, 0});
        if (read.ok) {
            // fromRawData does not copy: the array points into read.bytes, which lives until the
            // image has been decoded. Bytes Qt cannot decode leave logo null, the same as having
            // no logo.
            logo.loadFromData(QByteArray::fromRawData(read.bytes.data(),
                                                      static_cast<qsizetype>(read.bytes.size())));
        }
    }
    if (!logo.isNull()) {
        // Fitted into the area without distortion and set against the right margin. A square
        // picture in the 150 by 60 point area is drawn 60 by 60.
        const QSizeF size = QSizeF(logo.size()).scaled(logoArea.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(logoArea.right() - size.width(), top, size.width(), size.height()),
                          logo);
    }
    // The logo's place is kept free even when there is no logo, so the text wraps the same in both
    // cases.
    const double textWidth = sheet.Width() - logoArea.width() - sheet.Pt(12);
    if (!w.name.empty()) {
        sheet.Text(Utf8(w.name), Font(14, true), sheet.Left(), textWidth);
    }
    QStringList lines;
    for (const std::string& line : w.address) {
        lines << Utf8(line);
    }
    if (!w.phone.empty()) {
        lines << QStringLiteral("Phone ") + Utf8(w.phone);
    }
    if (!w.email.empty()) {
        lines << Utf8(w.email);
    }
    if (!lines.isEmpty()) {
        sheet.Text(lines.join(QChar('\n')), Font(9), sheet.Left(), textWidth);
    }
    // Goes on below whichever reaches lower, the text or the logo's full area. A shallow logo
    // still takes its 60 points.
    sheet.y = std::max(sheet.y, logo.isNull() ? top : top + sheet.Pt(60)) + sheet.Pt(10);

    const QFont title = Font(18, true);
    const double titleHeight = sheet.LineHeight(title);
    // The title and the date of issue share one rectangle, one at each end, so y moves on once for
    // both. The verdict and the state of health below do the same.
    painter.setFont(title);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(sheet.Left(), sheet.y, sheet.Width(), titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Service report"));
    painter.setFont(Font(9));
    painter.drawText(
        QRectF(sheet.Left(), sheet.y, sheet.Width(), titleHeight),
        Qt::AlignRight | Qt::AlignVCenter,
        QStringLiteral("Issued %1 (%2)")
            .arg(Time(content.issuedAt, content.utcOffset), OffsetText(content.utcOffset)));
    sheet.y += titleHeight + sheet.Pt(6);

    // The verdict in a band of its colour, and in words.
    const diagnosis::Diagnosis& d = content.pack.diagnosis;
    const QFont verdictFont = Font(12, true);
    const double band = sheet.LineHeight(verdictFont) + sheet.Pt(10);
    painter.fillRect(QRectF(sheet.Left(), sheet.y, sheet.Width(), band), VerdictFill(d.verdict));
    painter.setFont(verdictFont);
    painter.setPen(Qt::black);
    // The unknown case is spelled out here, because Fixed alone would give a dash, which says
    // little beside a verdict.
    QString soh =
        QStringLiteral("measured state of health ") +
        (d.measuredStateOfHealth ? Fixed(d.measuredStateOfHealth, 1) + QStringLiteral(" %")
                                 : QStringLiteral("unknown"));
    painter.drawText(
        QRectF(sheet.Left() + sheet.Pt(8), sheet.y, sheet.Width() - sheet.Pt(16), band),
        Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Verdict: ") + QString::fromLatin1(diagnosis::VerdictName(d.verdict)));
    painter.setFont(Font(10));
    painter.drawText(
        QRectF(sheet.Left() + sheet.Pt(8), sheet.y, sheet.Width() - sheet.Pt(16), band),
        Qt::AlignRight | Qt::AlignVCenter, soh);
    sheet.y += band;
}

void DrawIdentity(Sheet& sheet, const service::ReportContent& content) {
    const service::PackReview& pack = content.pack;
    const diagnosis::Diagnosis& d = pack.diagnosis;
    const std::optional<Reading>& latest = pack.latest;
    sheet.Heading(QStringLiteral("Pack"), sheet.Pt(90));
    // Kept for the barcode, which is drawn after the fields but goes back up beside them.
    const double top = sheet.y;
    const double fieldsWidth = sheet.Width() * 0.58;

    QString chemistry = QString::fromLatin1(diagnosis::ChemistryName(d.chemistry)).toUpper();
    // The order of the tests matters: an unknown chemistry gets no note on its source, one set in
    // the pack's description is marked as set, and what remains was read from the cell voltages.
    if (d.chemistry == diagnosis::Chemistry::Unknown) {
        chemistry = QStringLiteral("unknown");
    } else if (pack.description && pack.description->chemistry) {
        chemistry += QStringLiteral(" (as set)");
    } else {
        chemistry += QStringLiteral(" (from the cell voltages)");
    }
    QString rated = QStringLiteral("unknown");
    if (d.ratedCapacity) {
        rated = QStringLiteral("%1 mAh").arg(*d.ratedCapacity);
        // The source is named because it changes what the percentages mean: a set capacity is a
        // fixed reference, while the board's own highest figure is only what the board has learnt.
        rated += d.ratedCapacitySource == diagnosis::RatedSource::Set
                     ? QStringLiteral(" (as set)")
                     : QStringLiteral(" (the board's highest full-charge capacity)");
    }
    const double labelWidth = sheet.Pt(110);
    sheet.Field(QStringLiteral("Serial number"), BoardText(pack.serialNumber), sheet.Left(),
                labelWidth, fieldsWidth);
    // With no latest reading the optional passed on is empty, and the field shows a dash. The line
    // stays, so the block has the same fields for each pack.
    sheet.Field(QStringLiteral("Device name"),
                BoardText(latest ? latest->deviceName : std::nullopt), sheet.Left(), labelWidth,
                fieldsWidth);
    sheet.Field(QStringLiteral("Battery code"),
                BoardText(latest ? latest->batteryCode : std::nullopt), sheet.Left(), labelWidth,
                fieldsWidth);
    sheet.Field(QStringLiteral("Board date"), BoardText(latest ? latest->boardDate : std::nullopt),
                sheet.Left(), labelWidth, fieldsWidth);
    sheet.Field(
        QStringLiteral("Cycle count"),
        Number(latest && latest->cycleCount ? std::optional<std::int64_t>(*latest->cycleCount)
                                            : std::nullopt),
        sheet.Left(), labelWidth, fieldsWidth);
    sheet.Field(QStringLiteral("Chemistry"), chemistry, sheet.Left(), labelWidth, fieldsWidth);
    sheet.Field(QStringLiteral("Rated capacity"), rated, sheet.Left(), labelWidth, fieldsWidth);
    const double fieldsBottom = sheet.y;

    // The barcode beside the fields, the serial number under it again as text.
    QPainter& painter = sheet.painter();
    const QRectF area(sheet.Left() + fieldsWidth + sheet.Pt(12), top + sheet.Pt(4),
                      sheet.Width() - fieldsWidth - sheet.Pt(12), sheet.Pt(44));
    const QFont small = Font(8);
    QRectF caption(area.left(), area.bottom() + sheet.Pt(3), area.width(), sheet.LineHeight(small));
    painter.setFont(small);
    painter.setPen(kQuietText);
    // The caption is drawn only under a real barcode. If DrawBarcode refuses the text, its area is
    // still empty and takes the explanation instead.
    if (DrawBarcode(painter, pack.serialNumber, area)) {
        painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("Serial number, Code 128"));
    } else {
        painter.drawText(QRectF(area.left(), area.top(), area.width(), area.height() * 2),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("No barcode: the serial number is empty or holds a "
                                        "character Code 128 set B cannot carry."));
    }
    // The fields and the barcode are two columns, so the next section starts below the longer one.
    sheet.y = std::max(fieldsBottom, caption.bottom());
}

void DrawConditions(Sheet& sheet, const service::ReportContent& content) {
    const service::PackReview& pack = content.pack;
    const service::RangeFigures& f = pack.figures;
    const diagnosis::Diagnosis& d = pack.diagnosis;
    const std::int32_t offset = content.utcOffset;
    sheet.Heading(QStringLiteral("Test conditions"), sheet.Pt(60));
    sheet.Field(QStringLiteral("Readings"),
                QStringLiteral("%1, %2").arg(f.readings).arg(Range(f.from, f.to, offset)));
    // The 12 hours here are plain text and not taken from the code that splits the visits, so the
    // two have to be kept in step by hand.
    sheet.Field(QStringLiteral("Visits"), QString::number(pack.visits.size()) +
                                              QStringLiteral(" (a gap of more than 12 hours "
                                                             "starts a new one)"));
    QString temperature = QStringLiteral("-");
    // A range needs both ends, so one missing end leaves the dash.
    if (f.lowestTemperatureTenths && f.highestTemperatureTenths) {
        temperature = Temperature(*f.lowestTemperatureTenths) + QStringLiteral(" to ") +
                      Temperature(*f.highestTemperatureTenths);
    }
    sheet.Field(QStringLiteral("Temperature"), temperature);
    // An absent figure means that no discharge was seen, so it reads "none" and not as a dash. The
    // charge current is treated the same way.
    sheet.Field(QStringLiteral("Discharge current"),
                f.highestDischargeMa ? QStringLiteral("up to ") + Amperes(*f.highestDischargeMa)
                                     : QStringLiteral("none"));
    sheet.Field(QStringLiteral("Charge current"),
                f.highestChargeMa ? QStringLiteral("up to ") + Amperes(*f.highestChargeMa)
                                  : QStringLiteral("none"));
    sheet.Field(QStringLiteral("Current steps"),
                QStringLiteral("%1 in %2 sessions (resistance is measured from them)")
                    .arg(d.acceptedSteps)
                    .arg(d.sessions));
    if (d.singleSession) {
        sheet.Text(QStringLiteral("Quick bench check: every figure is from one session, and "
                                  "findings that need more are not drawn."),
                   Font(9));
    }
}

void DrawCapacity(Sheet& sheet, const service::ReportContent& content) {
    const service::PackReview& pack = content.pack;
    const diagnosis::Diagnosis& d = pack.diagnosis;
    const std::int32_t offset = content.utcOffset;
    sheet.Heading(QStringLiteral("Capacity"), sheet.Pt(50));
    QString measured = QStringLiteral("unknown (no capacity test)");
    // Built up in steps, for example "87.5 % of 5000 mAh", with the provisional note last. The
    // capacity and the note are added only to a measured value, so "unknown" stands alone.
    if (d.measuredStateOfHealth) {
        measured = Fixed(d.measuredStateOfHealth, 1) + QStringLiteral(" %");
        if (d.ratedCapacity) {
            measured += QStringLiteral(" of %1 mAh").arg(*d.ratedCapacity);
        }
        if (d.stateOfHealthProvisional) {
            measured += QStringLiteral(
                " (provisional: relative to the board's learnt capacity; set the rated "
                "capacity)");
        }
    }
    sheet.Field(QStringLiteral("Measured health"), measured);
    QString recommendation = QString::fromLatin1(diagnosis::RecommendationName(d.recommendation));
    if (!d.recommendationReason.empty()) {
        recommendation += QStringLiteral(": ") + QString::fromStdString(d.recommendationReason);
    }
    sheet.Field(QStringLiteral("Recommendation"), recommendation);
    if (!d.verdictReason.empty()) {
        sheet.Field(QStringLiteral("Verdict's reason"), QString::fromStdString(d.verdictReason));
    }
    const std::optional<Reading>& latest = pack.latest;
    QString board = QStringLiteral("-");
    // Either figure is enough to replace the dash; the one that is missing is simply left out.
    if (latest && (latest->stateOfHealth || latest->fullChargeCapacity)) {
        QStringList parts;
        if (latest->stateOfHealth) {
            parts << QStringLiteral("state of health %1 %").arg(*latest->stateOfHealth);
        }
        if (latest->fullChargeCapacity) {
            parts << QStringLiteral("full-charge capacity %1 mAh").arg(*latest->fullChargeCapacity);
        }
        board = parts.join(QStringLiteral(", "));
    }
    sheet.Field(QStringLiteral("The board's figures"), board);
    // The hint takes the table's place. The return skips the rest of the function, so anything
    // added after the table will not appear for a pack without tests.
    if (d.capacityTests.empty()) {
        sheet.Text(QStringLiteral("No capacity test was found in this range (a full charge run "
                                  "down to empty, or for NMC two long rests 50 % apart)."),
                   Font(9));
        return;
    }
    sheet.y += sheet.Pt(4);
    std::vector<Row> rows;
    for (const diagnosis::CapacityTest& t : d.capacityTests) {
        // The two notes are independent, so a test can carry both, joined by a comma.
        QStringList notes;
        if (t.estimate) {
            notes << QStringLiteral("estimate from a partial cycle");
        }
        if (!t.complete) {
            notes << QStringLiteral("incomplete");
        }
        // Built as "cell 3 at 0.92". The relative capacity is added only when a limiting cell is
        // known, as it means nothing without one.
        QString limiting = QStringLiteral("-");
        if (t.limitingCell) {
            limiting = QStringLiteral("cell %1").arg(*t.limitingCell);
            if (t.limitingRelativeCapacity) {
                limiting += QStringLiteral(" at ") + Fixed(t.limitingRelativeCapacity, 2);
            }
        }
        // The values stand in the order of the columns given to Table below. Nothing checks this,
        // so change both together.
        rows.push_back(
            Row{{Time(t.start, offset), Time(t.end, offset),
                 Fixed(t.capacity, 0) + QStringLiteral(" \u00b1 ") + Fixed(t.uncertainty, 0),
                 t.boardFullChargeCapacity ? QString::number(*t.boardFullChargeCapacity)
                                           : QStringLiteral("-"),
                 limiting, notes.join(QStringLiteral(", "))},
                {},
                false});
    }
    sheet.Table({{QStringLiteral("Start"), 1.25},
                 {QStringLiteral("End"), 1.25},
                 {QStringLiteral("Capacity mAh"), 1.1, Qt::AlignRight},
                 {QStringLiteral("Board mAh"), 0.8, Qt::AlignRight},
                 {QStringLiteral("Limiting cell"), 1},
                 {QStringLiteral("Note"), 1.6}},
                rows);
}

void DrawCells(Sheet& sheet, const service::ReportContent& content) {
    const diagnosis::Diagnosis& d = content.pack.diagnosis;
    const auto marks = CellMarks(d);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < d.cells.size(); ++i) {
        const diagnosis::CellFigures& c = d.cells[i];
        // Cell i here is the cell that findings call i + 1; CellMarks has already moved the
        // numbering. The row prints i + 1 again.
        const CellMark& mark = marks[i];
        // A finding shows in three ways: in words, as a shade and, above Watch, in bold. A row
        // without one has an invalid colour, which draw reads as no fill, so the table can still
        // be read in a print without colour.
        rows.push_back(
            Row{{QString::number(i + 1), Fixed(c.relativeResistance, 2), Fixed(c.resistance, 1),
                 QString::number(c.steps), Fixed(c.restDeviation, 0), Fixed(c.leak, 1),
                 Fixed(c.relativeCapacity, 2), mark.severity ? mark.Words() : QStringLiteral("ok")},
                mark.severity ? SeverityFill(*mark.severity) : QColor(),
                mark.severity && *mark.severity != Severity::Watch});
    }
    // The heading is handed to Table rather than drawn before it, so the title moves to the next
    // page together with the table.
    sheet.Table({{QStringLiteral("Cell"), 0.4, Qt::AlignRight},
                 {QStringLiteral("Relative resistance"), 0.9, Qt::AlignRight},
                 {QStringLiteral("Resistance m\u03a9 at 25 \u00b0C"), 1.15, Qt::AlignRight},
                 {QStringLiteral("Steps"), 0.6, Qt::AlignRight},
                 {QStringLiteral("Rest deviation mV"), 0.9, Qt::AlignRight},
                 {QStringLiteral("Leak mA"), 0.6, Qt::AlignRight},
                 {QStringLiteral("Relative capacity"), 0.9, Qt::AlignRight},
                 {QStringLiteral("Finding"), 2.5}},
                rows, QStringLiteral("Cells"));
    sheet.y += sheet.Pt(3);
    sheet.Text(QStringLiteral("Resistance from current steps (2 to 10 s), relative to the median "
                              "cell; rest deviation from the median cell at rest; leak is the "
                              "self-discharge current. A cell with a finding is marked in words "
                              "(watch, high, fault) and shaded."),
               Font(8), sheet.Left(), sheet.Width(), kQuietText);
}

void DrawLampsAndFindings(Sheet& sheet, const service::ReportContent& content) {
    const service::PackReview& pack = content.pack;
    sheet.Heading(QStringLiteral("Protection lamps seen"), sheet.Pt(14));
    sheet.Text(LampsSeen(pack.figures.lampsSeen), Font(9));

    const diagnosis::Diagnosis& d = pack.diagnosis;
    sheet.Heading(QStringLiteral("Findings and actions"), sheet.Pt(40));
    // There is no return here: with an empty list the loop below simply does nothing.
    if (d.findings.empty()) {
        sheet.Text(QStringLiteral("No finding."), Font(9));
    }
    QPainter& painter = sheet.painter();
    const QFont titleFont = Font(9, true);
    for (const diagnosis::Finding& f : d.findings) {
        QString title = SeverityWord(f.severity).toUpper() + QStringLiteral(": ") +
                        QString::fromLatin1(diagnosis::FindingName(f.kind));
        if (f.cell) {
            title += QStringLiteral(", cell %1").arg(*f.cell);
        }
        const double band = sheet.LineHeight(titleFont) + sheet.Pt(3);
        sheet.y += sheet.Pt(4);
        // Keeps the title band together with about two lines of what follows, so a finding's title
        // is not left alone at the foot of a page.
        sheet.Need(band + 2 * sheet.LineHeight(Font(9)));
        // The pale fills suit a whole row but are hard to see as a narrow stripe, so the colour is
        // darkened for it.
        painter.fillRect(QRectF(sheet.Left(), sheet.y, sheet.Pt(5), band),
                         SeverityFill(f.severity).darker(130));
        painter.setFont(titleFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(sheet.Left() + sheet.Pt(10), sheet.y, sheet.Width(), band),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
        sheet.y += band;
        const double indent = sheet.Pt(10);
        // The width is cut by the indent, so the right edge of the wrapped text stays at the
        // page's margin.
        sheet.Field(QStringLiteral("Rule"), Utf8(f.rule), sheet.Left() + indent, sheet.Pt(45),
                    sheet.Width() - indent);
        sheet.Field(QStringLiteral("Action"), Utf8(f.action), sheet.Left() + indent, sheet.Pt(45),
                    sheet.Width() - indent);
    }
}

void DrawBeforeAfter(Sheet& sheet, const service::ReportContent& content) {
    const service::PackReview& pack = content.pack;
    // A comparison needs both visits. Without one of them the section is left out with its title,
    // as the title is drawn by Table at the end.
    if (!pack.before || !pack.after) {
        return;
    }
    const service::VisitReview& before = *pack.before;
    const service::VisitReview& after = *pack.after;
    const std::int32_t offset = content.utcOffset;
    // These small functions format one side each and are used for both, so the two columns cannot
    // drift apart in rounding or wording.
    auto soh = [](const diagnosis::Diagnosis& d) {
        return d.measuredStateOfHealth ? Fixed(d.measuredStateOfHealth, 1) + QStringLiteral(" %")
                                       : QStringLiteral("unknown");
    };
    auto imbalance = [](const service::RangeFigures& f) {
        // Without a highest difference the median is not looked at, and the entry is a dash.
        if (!f.highestCellDifference) {
            return QStringLiteral("-");
        }
        QString text = QStringLiteral("up to %1 mV").arg(*f.highestCellDifference);
        if (f.medianCellDifference) {
            text += QStringLiteral(", median %1 mV").arg(*f.medianCellDifference);
        }
        return text;
    };
    std::vector<Row> rows;
    rows.push_back({{QStringLiteral("Verdict"),
                     QString::fromLatin1(diagnosis::VerdictName(before.diagnosis.verdict)),
                     QString::fromLatin1(diagnosis::VerdictName(after.diagnosis.verdict))},
                    {},
                    true});
    rows.push_back(Plain({QStringLiteral("Capacity"), VisitCapacity(before.diagnosis, offset),
                          VisitCapacity(after.diagnosis, offset)}));
    rows.push_back(Plain(
        {QStringLiteral("Measured state of health"), soh(before.diagnosis), soh(after.diagnosis)}));
    for (std::size_t i = 0; i < before.diagnosis.cells.size(); ++i) {
        // Both diagnoses are read at the same index, while the loop counts only the cells of the
        // first. The second must hold at least as many.
        auto resistance = [i](const diagnosis::Diagnosis& d) {
            const diagnosis::CellFigures& c = d.cells[i];
            if (!c.resistance) {
                return QStringLiteral("-");
            }
            QString text = Fixed(c.resistance, 1) + QStringLiteral(" m\u03a9");
            if (c.relativeResistance) {
                text += QStringLiteral(" (") + Fixed(c.relativeResistance, 2) + QStringLiteral(")");
            }
            return text;
        };
        rows.push_back(Plain({QStringLiteral("Cell %1 resistance (relative)").arg(i + 1),
                              resistance(before.diagnosis), resistance(after.diagnosis)}));
    }
    rows.push_back(Plain({QStringLiteral("Imbalance (cell difference)"), imbalance(before.figures),
                          imbalance(after.figures)}));
    rows.push_back(
        Plain({QStringLiteral("Protection lamps seen"), LampsSeen(before.figures.lampsSeen),
               LampsSeen(after.figures.lampsSeen)}));
    // The line break in the titles puts the visit's span under the word. The header's height is
    // measured from the wrapped text, so it grows to fit.
    sheet.Table({{QString(), 1.3},
                 {QStringLiteral("Before\n") + Time(before.visit.start, offset) +
                      QStringLiteral(" to ") + Time(before.visit.end, offset),
                  1.6},
                 {QStringLiteral("After\n") + Time(after.visit.start, offset) +
                      QStringLiteral(" to ") + Time(after.visit.end, offset),
                  1.6}},
                rows, QStringLiteral("Before and after"));
}

void DrawNotes(Sheet& sheet, const service::ReportContent& content) {
    sheet.Heading(QStringLiteral("Technician's notes"), sheet.Pt(14));
    // Text keeps the technician's own line breaks and lets long notes run over several pages.
    sheet.Text(content.notes.empty() ? QStringLiteral("None.") : Utf8(content.notes), Font(9.5));
}

}  // namespace

// Returns the finished PDF, or an empty array if painting could not begin or end.
// WriteServiceReport takes an empty array as failure and then writes no file.
QByteArray DrawServiceReport(const service::ReportContent& content) {
    QByteArray bytes;
    // The buffer writes straight into bytes. The inner block below makes sure the painter and then
    // the writer are gone before bytes is returned.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        // Letter where the locale measures in inches, as its printers are loaded.
        const bool letter = QLocale().measurementSystem() == QLocale::ImperialUSSystem;
        // No margins in the layout, so the painter's origin is the corner of the paper. Sheet
        // counts from there and adds its own margin; a margin here as well would be added on top
        // of it.
        writer.setPageLayout(QPageLayout(QPageSize(letter ? QPageSize::Letter : QPageSize::A4),
                                         QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
        const QString serial = BoardText(content.pack.serialNumber);
        writer.setTitle(QStringLiteral("Service report, pack ") + serial);
        writer.setCreator(QStringLiteral("BMS Monitor"));
        // Declared after the writer, so it is destroyed before it, also on the early return. A
        // painter must not outlive the device it paints on.
        QPainter painter;
        if (!painter.begin(&writer)) {
            return {};
        }
        QString footer = QStringLiteral("Service report, pack ") + serial +
                         QStringLiteral(", issued ") + Time(content.issuedAt, content.utcOffset);
        // The workshop comes first in the footer. Footer shortens a long line at its end, so the
        // name is the last part to be lost.
        if (!content.workshop.name.empty()) {
            footer = Utf8(content.workshop.name) + QStringLiteral(" \u00b7 ") + footer;
        }
        Sheet sheet(writer, painter, footer);
        // This is the order on paper. Each section starts at the y the one before it left, so
        // sections can be moved or dropped as long as each leaves y below what it drew.
        DrawHeader(sheet, content);
        DrawIdentity(sheet, content);
        DrawConditions(sheet, content);
        DrawCapacity(sheet, content);
        DrawCells(sheet, content);
        sheet.Heading(QStringLiteral("Cell voltages"), sheet.Pt(240));
        DrawChart(sheet, content.chart, content.utcOffset);
        DrawLampsAndFindings(sheet, content);
        DrawBeforeAfter(sheet, content);
        DrawNotes(sheet, content);
        // Must stand before painter.end: the last footer is drawn with the same painter.
        sheet.Finish();
        // Ending the painter completes the document. If that fails, bytes may hold part of a PDF,
        // so an empty array is returned in its place.
        if (!painter.end()) {
            return {};
        }
    }
    return bytes;
}

}  // namespace bms::report
