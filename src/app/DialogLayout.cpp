// Every control of the main window's template at its place, with its text, kind and tab
// order (the creation order), and the fonts and colours of the window's look.

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <map>
#include <set>
#include <string>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "app/Controls.h"
#include "app/DialogUnits.h"
#include "app/PortComboBox.h"
#include "app/WindowSurface.h"
#include "res/ResourcePaths.h"

namespace bms::app {

namespace {

// Selects the case in BuildControls that makes the widget. Value and SunkenValue share a case and
// differ only in their style sheet; WebLink and MailLink share one and differ in address and
// target. A new kind needs a case there, or the row ends up without a widget.
enum class Kind {
    Image,
    Title,
    Text,
    Lamp,
    Value,
    SunkenValue,
    Group,
    Combo,
    Check,
    Edit,
    UpDown,
    Button,
    WebLink,
    MailLink
};

// One row of the table that BuildControls walks. The text is UTF-8, which is why the degree sign
// is written as two escaped bytes; its "C" is a separate literal because a hex escape would
// otherwise take the C as one more digit.
struct TemplateEntry {
    int order;  // place in the template: creation and tab order
    int id;     // 0: no identifier
    Kind kind;
    const char* text;
    int x, y, width, height;  // dialog units
};

// Sorted by order.
constexpr TemplateEntry kTemplate[] = {
    {1, 0, Kind::Image, "", 5, 51, 352, 19},
    {2, 0, Kind::Image, "", 5, 110, 352, 19},
    {3, 0, Kind::Image, "", 5, 208, 352, 19},
    {4, 0, Kind::Image, "", 5, 329, 352, 19},
    {5, 1000, Kind::Lamp, "", 15, 73, 9, 9},
    {6, 1001, Kind::Lamp, "", 249, 73, 9, 9},
    {7, 1002, Kind::Lamp, "", 132, 73, 9, 9},
    {8, 1003, Kind::Lamp, "", 189, 34, 9, 9},
    {9, 1004, Kind::Lamp, "", 15, 34, 9, 9},
    {10, 1005, Kind::Lamp, "", 15, 93, 9, 9},
    {11, 1006, Kind::Lamp, "", 249, 93, 9, 9},
    {12, 1007, Kind::Lamp, "", 132, 93, 9, 9},
    {13, 1008, Kind::Lamp, "", 102, 34, 9, 9},
    {14, 1009, Kind::Lamp, "", 276, 35, 9, 9},
    {15, 0, Kind::Text, "Over Temperature", 27, 73, 58, 8},
    {16, 0, Kind::Text, "Under Temperature", 27, 93, 62, 8},
    {17, 0, Kind::Text, "Over Voltage", 144, 73, 43, 8},
    {18, 0, Kind::Text, "Under Voltage", 144, 93, 46, 8},
    {19, 0, Kind::Text, "Bad Cell", 201, 34, 26, 8},
    {20, 0, Kind::Text, "OVPF", 114, 34, 18, 8},
    {21, 0, Kind::Text, "Temperature Error", 27, 34, 59, 8},
    {22, 0, Kind::Text, "Charge MOSFET fail", 288, 35, 62, 8},
    {23, 0, Kind::Text, "Over Current Charge", 262, 73, 69, 8},
    {24, 0, Kind::Text, "Over Current Discharge", 262, 93, 77, 8},
    {25, 1010, Kind::Title, "OverView", 18, 55, 60, 9},
    {26, 1011, Kind::Title, "Cell Status", 18, 114, 60, 9},
    {27, 1012, Kind::Text, "1", 30, 195, 13, 8},
    {28, 1013, Kind::Text, "2", 62, 195, 13, 8},
    {29, 1014, Kind::Text, "3", 94, 195, 13, 8},
    {30, 1015, Kind::Text, "4", 126, 195, 13, 8},
    {31, 1016, Kind::Text, "5", 158, 195, 13, 8},
    {32, 1017, Kind::Text, "6", 192, 195, 13, 8},
    {33, 1018, Kind::Text, "7", 224, 195, 13, 8},
    {34, 1019, Kind::Text, "8", 256, 195, 13, 8},
    {35, 1020, Kind::Text, "9", 288, 195, 13, 8},
    {36, 1021, Kind::Text, "10", 320, 195, 13, 8},
    {37, 1022, Kind::Title, "Parameter", 18, 212, 60, 9},
    {38, 0, Kind::Text, "Pack Voltage", 12, 234, 42, 8},
    {39, 0, Kind::Text, "Current", 12, 251, 26, 8},
    {40, 0, Kind::Text, "Cycle Count", 12, 268, 40, 8},
    {41, 0, Kind::Text, "mV", 89, 234, 10, 8},
    {42, 0, Kind::Text, "mA", 89, 251, 11, 8},
    {43, 0, Kind::Text, "Cycles", 89, 268, 22, 8},
    {44, 0, Kind::Text, "Full Charge Capacity", 117, 234, 67, 8},
    {45, 0, Kind::Text, "Capacity Left", 117, 251, 44, 8},
    {46, 0, Kind::Text, "State Of Charge", 117, 268, 54, 8},
    {47, 0, Kind::Text, "mAh", 220, 234, 15, 8},
    {48, 0, Kind::Text, "mAh", 220, 251, 15, 8},
    {49, 0, Kind::Text, "%", 220, 268, 8, 8},
    {50, 0, Kind::Text, "State Of Health", 242, 234, 67, 8},
    {51, 0, Kind::Text, "Max. Charge Interval", 242, 268, 67, 8},
    {52, 0, Kind::Text, "Temperature", 242, 251, 42, 8},
    {53, 0, Kind::Text, "h", 343, 268, 8, 8},
    {54, 0, Kind::Text,
     "\xC2\xB0"
     "C",
     343, 251, 9, 8},
    {55, 1023, Kind::Value, "", 54, 231, 33, 12},
    {56, 1024, Kind::Value, "", 54, 248, 33, 12},
    {57, 1025, Kind::Value, "", 54, 265, 33, 12},
    {58, 1026, Kind::Value, "", 184, 231, 33, 12},
    {59, 1027, Kind::Value, "", 184, 248, 33, 12},
    {60, 1028, Kind::Value, "", 184, 265, 33, 12},
    {61, 1029, Kind::SunkenValue, "", 309, 231, 33, 12},
    {62, 1030, Kind::Value, "", 309, 265, 33, 12},
    {63, 1031, Kind::Value, "", 309, 248, 33, 12},
    {64, 1046, Kind::Text, "Battery S/N:", 15, 298, 83, 21},
    {65, 0, Kind::Text, "BMS:", 230, 313, 17, 8},
    {66, 1032, Kind::Text, "", 89, 315, 112, 11},
    {67, 1033, Kind::Title, "Control", 18, 333, 60, 9},
    {68, 1035, Kind::Text, "", 256, 313, 88, 8},
    {69, 0, Kind::Text, "Port:", 12, 355, 17, 8},
    {70, 1036, Kind::Combo, "", 31, 352, 38, 14},
    {71, 1037, Kind::Check, "Auto Read", 90, 354, 50, 10},
    {72, 1038, Kind::Edit, "5", 144, 351, 31, 14},
    {73, 1040, Kind::UpDown, "", 175, 351, 9, 14},
    {74, 1041, Kind::Button, "ReadData", 145, 351, 39, 14},
    {75, 1042, Kind::Button, "SaveData", 234, 351, 39, 14},
    {76, 1044, Kind::Button, "Exit", 312, 352, 39, 14},
    {77, 1045, Kind::Text, "Sec", 185, 354, 12, 8},
    {78, 0, Kind::Image, "", 5, 7, 350, 18},
    {79, 1039, Kind::Title, "Error Status", 18, 10, 60, 9},
    {80, 0, Kind::Group, "", 9, 278, 345, 50},
    {81, 0, Kind::Text, "%", 343, 234, 8, 8},
    {82, 1052, Kind::WebLink, "", 83, 371, 68, 12},
    {83, 1050, Kind::Button, "Date Record", 247, 289, 74, 18},
    {84, 1055, Kind::MailLink, "", 209, 370, 69, 9},
};

// The accessible name stays empty for rows that have neither a caption nor a label, which are the
// header bars and the group frame.
struct ControlName {
    std::string object;      // what tests and tools find it by
    std::string accessible;  // what a screen reader says
};

// A control is called by its caption; a value box, a lamp or a list by the label beside it,
// and that label takes " label" after its text so that both can be found.
ControlName NameOf(const TemplateEntry& entry) {
    // Keyed by control number, for controls whose own text is empty or says too little. Where a
    // label stands beside the control, the name here has to equal the label's text without its
    // colon, because BuildControls pairs the two by name.
    static const std::map<int, std::string> kByLabel = {
        {1004, "Temperature Error"},
        {1008, "OVPF"},
        {1003, "Bad Cell"},
        {1009, "Charge MOSFET fail"},
        {1000, "Over Temperature"},
        {1005, "Under Temperature"},
        {1002, "Over Voltage"},
        {1007, "Under Voltage"},
        {1001, "Over Current Charge"},
        {1006, "Over Current Discharge"},
        {1023, "Pack Voltage"},
        {1024, "Current"},
        {1025, "Cycle Count"},
        {1026, "Full Charge Capacity"},
        {1027, "Capacity Left"},
        {1028, "State Of Charge"},
        {1029, "State Of Health"},
        {1030, "Max. Charge Interval"},
        {1031, "Temperature"},
        {1032, "Battery S/N"},
        {1035, "BMS"},
        {1036, "Port"},
        {1038, "Interval"},
        {1040, "Interval Up Down"},
        {1052, "Web Site"},
        {1055, "Mail"},
    };
    // Compared with the whole caption, colon included, so "Temperature" and "Over Temperature" are
    // separate entries. A caption changed in the template has to be changed here too, or its label
    // loses the " label" ending and is no longer paired with its box.
    static const std::set<std::string> kLabelsOfControls = {"Temperature Error",
                                                            "OVPF",
                                                            "Bad Cell",
                                                            "Charge MOSFET fail",
                                                            "Over Temperature",
                                                            "Under Temperature",
                                                            "Over Voltage",
                                                            "Under Voltage",
                                                            "Over Current Charge",
                                                            "Over Current Discharge",
                                                            "Pack Voltage",
                                                            "Current",
                                                            "Cycle Count",
                                                            "Full Charge Capacity",
                                                            "Capacity Left",
                                                            "State Of Charge",
                                                            "State Of Health",
                                                            "Max. Charge Interval",
                                                            "Temperature",
                                                            "Battery S/N:",
                                                            "BMS:",
                                                            "Port:"};
    const std::string text = entry.text;
    // Lamps come first because their numbers are in kByLabel too and would otherwise get the bare
    // name. With the ending, "OVPF lamp" and "OVPF label" can be told apart. at() throws for a
    // lamp whose number has no entry in the map.
    if (entry.kind == Kind::Lamp) {
        const std::string& label = kByLabel.at(entry.id);
        return {label + " lamp", label};
    }
    if (const auto it = kByLabel.find(entry.id); it != kByLabel.end()) {
        return {it->second, it->second};
    }
    // These are the ten numbers under the cells: 1012 with the text "1" becomes "Cell 1", and 1021
    // becomes "Cell 10".
    if (entry.id >= 1012 && entry.id <= 1021) {
        return {"Cell " + text, "Cell " + text};
    }
    if (kLabelsOfControls.count(text) != 0) {
        // Only the object name loses the colon: "Port:" gives the object "Port label" and keeps
        // "Port:" as its accessible name. back() needs a text that is not empty, which the set
        // lookup has ensured.
        const std::string plain = text.back() == ':' ? text.substr(0, text.size() - 1) : text;
        return {plain + " label", text};
    }
    // The place in the template keeps these names distinct: the first header bar is "#1" and the
    // group frame "#80".
    if (text.empty()) {
        const std::string order = "#" + std::to_string(entry.order);
        return {order, std::string()};
    }
    // Titles, buttons, the check box and the unit texts are named by their caption. Units such as
    // "mAh" and "%" stand in two rows each, so a search by one of those names has more than one
    // match.
    return {text, text};
}

// A font whose letters fill a cell of the given height, as the window's fonts are given.
QFont FontForCellHeight(const QString& family, int cellHeight, QFont::Weight weight) {
    QFont font(family);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    // The cell height counts ascent plus descent, which differs from the pixel size by an amount
    // that depends on the font. The search therefore starts at the cell height and moves one pixel
    // at a time towards the size that fits.
    int pixelSize = cellHeight;
    // The limit ends the search for a font that never comes near the height; the size reached by
    // then is used.
    for (int attempt = 0; attempt < 8; ++attempt) {
        font.setPixelSize(pixelSize);
        const QFontMetrics metrics(font);
        const int height = metrics.ascent() + metrics.descent();
        if (height == cellHeight) {
            break;
        }
        const int next = height > cellHeight ? pixelSize - 1 : pixelSize + 1;
        font.setPixelSize(next);
        const QFontMetrics nextMetrics(font);
        // True when the wanted height lies between this size and the next. For a cell of 18, if 16
        // pixels measure 19 and 15 measure 17, the search coming down takes next, 15, and one
        // coming up from 15 keeps 15. Without this check it would swing between the two until the
        // attempts run out. Coming down onto an exact fit also ends here, with next.
        if ((height > cellHeight) != (nextMetrics.ascent() + nextMetrics.descent() > cellHeight)) {
            // Between two sizes: keep the one that is not taller than the cell.
            pixelSize = height > cellHeight ? next : pixelSize;
            break;
        }
        pixelSize = next;
    }
    // The font still has the size measured last, which may be the one just rejected, so the chosen
    // size is set again.
    font.setPixelSize(pixelSize);
    return font;
}

// Sets the colour for the Window role and for the role the widget really uses as its background,
// which can be a different one. The fill has to be switched on as well, because a child widget
// otherwise lets its parent show through.
void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(widget->backgroundRole(), colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

// Lets Qt fall back on these families where Arial or Verdana is not installed. It has to run
// before MakeFonts, because FontForCellHeight measures whichever font Qt finds at that moment.
void InstallFontSubstitutions() {
    QFont::insertSubstitution("Arial", "Liberation Sans");
    QFont::insertSubstitution("Verdana", "DejaVu Sans");
}

// Has to run before BuildControls, which gives these fonts to the window, the titles and the
// serial number caption.
void CBMSDlg::MakeFonts() {
    // 9 points at 96 dots per inch.
    dialogFont_ = QFont("Verdana");
    // A point is 1/72 inch, so 9 * 96 / 72 = 12. Setting pixels keeps the text at this size
    // whatever resolution the screen reports.
    dialogFont_.setPixelSize(12);
    dialogFont_.setWeight(QFont::Normal);
    // This font and the two below are given by the height of their cell, not of their letters, so
    // their pixel size has to be searched for.
    titleFont_ = FontForCellHeight("Arial", 18, QFont::Medium);
    serialLabelFont_ = FontForCellHeight("Arial", 22, QFont::Normal);
    // The numbers on the cells are written in the system font of the drawing surface.
    cellTextFont_ = FontForCellHeight("Verdana", 16, QFont::Bold);
}

// Makes a widget for each template row, names it and records it in controls_, lamps_ or a member
// of its own. Creation order is also stacking order, so a header bar has to precede the title that
// lies on it. The window owns the widgets as their parent. Call this once: a second run would put
// another set of controls on top of the first.
void CBMSDlg::BuildControls() {
    // Children without a font of their own inherit this one; the titles and the serial number
    // caption replace it.
    setFont(dialogFont_);
    // Loaded once for all five bars. If the image cannot be loaded, the pixmap is null and its
    // size empty, so the bars take up no room.
    const QPixmap headerBar(QString::fromLatin1(kHeaderBarPath));
    for (const TemplateEntry& entry : kTemplate) {
        // Converts dialog units to pixels. Each kind uses the whole rectangle except the images,
        // which take only its top left corner.
        const QRect place = DluRect(entry.x, entry.y, entry.width, entry.height);
        const QString text = QString::fromUtf8(entry.text);
        QWidget* widget = nullptr;
        switch (entry.kind) {
            case Kind::Image: {
                auto* image = new QLabel(this);
                image->setPixmap(headerBar);
                // The image control takes the bitmap's own size.
                image->setGeometry(QRect(place.topLeft(), headerBar.size()));
                widget = image;
                break;
            }
            case Kind::Title: {
                auto* title = new QLabel(this);
                // Keeps the caption literal; by default a QLabel guesses whether its text is
                // markup.
                title->setTextFormat(Qt::PlainText);
                title->setText(text);
                title->setFont(titleFont_);
                title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                QPalette palette = title->palette();
                // White is readable only against the header bar, so a title depends on the image
                // row beneath it.
                palette.setColor(QPalette::WindowText, Qt::white);
                title->setPalette(palette);
                title->setAutoFillBackground(false);  // the header bar shows behind it
                title->setGeometry(place);
                widget = title;
                break;
            }
            case Kind::Text: {
                auto* label = new QLabel(this);
                label->setTextFormat(Qt::PlainText);
                label->setText(text);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                // The "Battery S/N:" caption is the one text in the larger font, with a cell of 22
                // pixels.
                if (entry.id == 1046) {
                    label->setFont(serialLabelFont_);
                }
                SetBackground(label, backgroundColour);
                label->setGeometry(place);
                widget = label;
                // "Sec" belongs to the interval box and starts hidden together with it and its
                // up-down control.
                if (entry.id == 1045) {
                    secLabel_ = label;
                    label->hide();
                }
                break;
            }
            case Kind::Lamp: {
                auto* lamp = new LampFrame(this);
                lamp->setGeometry(place);
                widget = lamp;
                break;
            }
            case Kind::Value:
            case Kind::SunkenValue: {
                // The two kinds get different borders, and only the sunken one turns grey when
                // disabled. Qt matches a property selector such as stale when it applies the
                // style, so code that changes the property later has to have the style applied
                // again.
                auto* value = new QLineEdit(this);
                value->setReadOnly(true);
                // A read-only box can still take the focus, so its value can be reached with Tab,
                // selected and copied.
                value->setFocusPolicy(Qt::StrongFocus);
                // A value the last read cycle left unanswered is marked by the property
                // "stale" (see ShowValueMark).
                value->setStyleSheet(
                    entry.kind == Kind::SunkenValue
                        ? "QLineEdit { background: rgb(181,207,232); border: 2px inset gray; "
                          "padding: 0px 1px; } QLineEdit:disabled { color: gray; } "
                          "QLineEdit[stale=\"true\"] { color: rgb(128,128,128); }"
                        : "QLineEdit { background: rgb(181,207,232); border: 1px solid black; "
                          "padding: 0px 1px; } "
                          "QLineEdit[stale=\"true\"] { color: rgb(128,128,128); }");
                value->setGeometry(place);
                widget = value;
                break;
            }
            case Kind::Group: {
                auto* group = new GroupFrame(this);
                group->setGeometry(place);
                // Row 80 is created after the serial number and BMS texts of rows 64 to 68, so it
                // would otherwise be stacked above them.
                group->lower();  // it frames the serial number area and hides nothing in it
                widget = group;
                break;
            }
            case Kind::Combo: {
                portList_ = new PortComboBox(this);
                portList_->setGeometry(place);
                widget = portList_;
                break;
            }
            case Kind::Check: {
                autoReadBox_ = new QCheckBox(text, this);
                SetBackground(autoReadBox_, backgroundColour);
                autoReadBox_->setGeometry(place);
                widget = autoReadBox_;
                break;
            }
            case Kind::Edit: {
                intervalBox_ = new QLineEdit(this);
                intervalBox_->setText(text);
                intervalBox_->setGeometry(place);
                // The box covers x 144 to 175 and its up-down control 175 to 184, the same place
                // as the "ReadData" button at 145 to 184. Both therefore start hidden and leave
                // the button visible.
                intervalBox_->hide();
                widget = intervalBox_;
                break;
            }
            case Kind::UpDown: {
                // Needs intervalBox_, so the edit row has to stand before this one in the
                // template. The range is 3 to 100, and the starting position 5 has to agree with
                // the "5" that the edit row puts in the box.
                intervalUpDown_ = new UpDownControl(intervalBox_, 3, 100, 5, this);
                intervalUpDown_->setGeometry(place);
                intervalUpDown_->hide();
                widget = intervalUpDown_;
                break;
            }
            case Kind::Button: {
                auto* button = new QPushButton(text, this);
                // Enter is the window's OK command, never a click on a default button.
                button->setAutoDefault(false);
                button->setDefault(false);
                button->setGeometry(place);
                widget = button;
                // Keeps the buttons that are needed by name. readDataButton_ and saveDataButton_
                // have to be set by the end of the loop, because "Trends" takes its place and tab
                // order from them.
                if (entry.id == 1041) {
                    readDataButton_ = button;
                } else if (entry.id == 1042) {
                    saveDataButton_ = button;
                } else if (entry.id == 1044) {
                    exitButton_ = button;
                } else if (entry.id == 1050) {
                    dateRecordButton_ = button;
                }
                break;
            }
            case Kind::WebLink:
            case Kind::MailLink: {
                const bool web = entry.kind == Kind::WebLink;
                const QString address = QString::fromUtf8(web ? webSiteAddress : mailAddress);
                // The visible text is the bare address; only the target of the mail link gets the
                // "mailto:" prefix. No click handler is set here, so the link does nothing until
                // setOnClick is called.
                auto* link = new LinkLabel(address, web ? address : "mailto:" + address, this);
                SetBackground(link, backgroundColour);
                link->setGeometry(place);
                widget = link;
                (web ? webLink_ : mailLink_) = link;
                break;
            }
        }
        // Relies on widget being set, which holds because the switch has a case for each value of
        // Kind.
        const ControlName name = NameOf(entry);
        widget->setObjectName(QString::fromUtf8(name.object));
        widget->setAccessibleName(QString::fromUtf8(name.accessible));
        // Many rows share the number 0 and would overwrite one another under a single key; they
        // can be found by object name instead.
        if (entry.id != 0) {
            controls_[entry.id] = widget;
        }
        if (entry.kind == Kind::Lamp) {
            // The position in this list is the lamp's index in lamps_, and it differs from the
            // template order: 1004 takes index 0, while 1000, the first lamp created, takes index
            // 4. The list follows the window, with the top row from left to right and then the
            // lower lamps column by column. Reordering it changes which lamp an index lights.
            static constexpr int kLampIds[10] = {1004, 1008, 1003, 1009, 1000,
                                                 1005, 1002, 1007, 1001, 1006};
            for (int n = 0; n < 10; ++n) {
                if (kLampIds[n] == entry.id) {
                    // The cast holds because a row of kind Lamp makes a LampFrame and nothing
                    // else.
                    lamps_[static_cast<std::size_t>(n)] = static_cast<LampFrame*>(widget);
                }
            }
        }
    }
    // Not part of the template: in the row of "ReadData", clear of "Sec" beside the interval
    // box and 8 pixels short of "SaveData". Made before the surface, as every control is.
    trendsButton_ = new QPushButton("Trends", this);
    trendsButton_->setAutoDefault(false);
    trendsButton_->setDefault(false);
    // Top and height come from the "ReadData" button, so the two stay level if that row of the
    // template is moved.
    trendsButton_->setGeometry(QRect(kTrendsButtonLeft, readDataButton_->y(),
                                     kTrendsButtonRight - kTrendsButtonLeft,
                                     readDataButton_->height()));
    trendsButton_->setObjectName("Trends");
    trendsButton_->setAccessibleName("Trends");
    // Being created after the template's controls, "Trends" would come last in the tab order.
    // These two calls put it between "ReadData" and "SaveData".
    setTabOrder(readDataButton_, trendsButton_);
    setTabOrder(trendsButton_, saveDataButton_);

    // A screen reader says a value box's label with it.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        const QString name = label->objectName();
        // The ending " label" has six characters, so "Pack Voltage label" leads to the box "Pack
        // Voltage". Lamps are named with " lamp", so their labels find no partner and get no
        // buddy. This waits until the loop above is done, because many labels are created before
        // their boxes.
        if (name.endsWith(" label")) {
            if (auto* named = findChild<QWidget*>(name.chopped(6), Qt::FindDirectChildrenOnly)) {
                label->setBuddy(named);
            }
        }
    }

    // Created last and raised, so it lies above the controls made so far. A child added to the
    // window after this would be stacked above the surface, unless it is lowered.
    surface_ = new WindowSurface(QSize(kClientWidth, kClientHeight), this);
    surface_->setObjectName("surface");
    surface_->raise();
}

}  // namespace bms::app
