// The window's members and life, the routing of every action and timer, and the exit.

#include "app/CBMSDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/DialogUnits.h"
#include "app/HistoryTrendsSource.h"
#include "app/PortComboBox.h"
#include "app/WindowSurface.h"
#include "daterecord/CBMSDateRecordDlg.h"
#include "res/ResourcePaths.h"
#include "serial/PortList.h"

namespace bms::app {

CBMSDlg::CBMSDlg(std::vector<std::string> extraPorts, PortOpener* opener, QWidget* parent)
    : QDialog(parent), portLister_(&bms::PresentPorts), extraPorts_(std::move(extraPorts)) {
    InstallFontSubstitutions();
    setWindowTitle(QString::fromUtf8(kWindowCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QIcon icon;
    for (const QString& path : WindowIconPaths()) {
        icon.addFile(path);
    }
    setWindowIcon(icon);
    setFixedSize(kClientWidth, kClientHeight);
    setModal(true);
    setAutoFillBackground(false);

    MakeFonts();
    BuildControls();
    WireControls();
    for (int number : {130, 131, 133, 134}) {
        cellPictures_[number] = CellPicture(number);
    }
    sessionStart_ = clock_->Now();
    link_ = std::make_unique<LinkController>(static_cast<LinkWindow&>(*this), opener,
                                             followingClock_, record_, *this);
}

CBMSDlg::~CBMSDlg() {
    // The Trends window reads the history through this window's members.
    if (trends_ != nullptr) {
        delete trends_->widget();
        trends_ = nullptr;
    }
    // The port is handed to the opener's thread to close; nothing of the link reports to
    // the window after this.
    link_.reset();
    // What waits is committed before the window goes; its posts to the window are dropped.
    if (recorder_) {
        recorder_->Stop();
    }
    QCoreApplication::removePostedEvents(this);
}

void CBMSDlg::WireControls() {
    connect(readDataButton_, &QPushButton::clicked, this, [this] { OnReadData(); });
    connect(autoReadBox_, &QCheckBox::clicked, this, [this] { OnAutoRead(); });
    connect(saveDataButton_, &QPushButton::clicked, this, [this] { OnSaveData(); });
    connect(dateRecordButton_, &QPushButton::clicked, this, [this] { OnDateRecord(); });
    connect(trendsButton_, &QPushButton::clicked, this, [this] { OnTrends(); });
    connect(exitButton_, &QPushButton::clicked, this, [this] { OnExit(); });
    // Only the user's choice changes the port; refills and reselections are silent.
    connect(portList_, &QComboBox::activated, this, [this](int index) { OnPortSelChange(index); });
    portList_->setBeforePopup([this] { OnPortDropDown(); });
    webLink_->setOnClick([this](const QString& target) { OnWebLinkClick(target); });
    mailLink_->setOnClick([this](const QString& target) { OnMailLinkClick(target); });
}

QWidget* CBMSDlg::control(int id) const {
    const auto it = controls_.find(id);
    return it != controls_.end() ? it->second : nullptr;
}

const QImage& CBMSDlg::surfaceLayer() const {
    return surface_->layer();
}

void CBMSDlg::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationName), text, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    if (observer_ != nullptr) {
        observer_->MessageShown(text);
    }
    if (messageHook_) {
        messageHook_(box);
        return;
    }
    box.exec();
}

void CBMSDlg::OnDateRecord() {
    CBMSDateRecordDlg dlg(record_, clock_->Now(), this);
    dlg.exec();
}

void CBMSDlg::OnWebLinkClick(const QString& target) {
    if (target != QString::fromUtf8(webSiteAddress)) {
        return;
    }
    const QUrl url(target);
    if (urlOpener_) {
        urlOpener_(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

void CBMSDlg::OnMailLinkClick(const QString& target) {
    const QUrl url(target);
    if (urlOpener_) {
        urlOpener_(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

void CBMSDlg::OnExit() {
    if (exiting_) {
        return;
    }
    // The pauses are the event loop's: the window keeps painting and the port's last bytes
    // are still taken up while it waits, but the user's clicks start nothing new.
    exiting_ = true;
    link_->BeginExit();
    QTimer::singleShot(200, this, [this] { ExitAfterFirstPause(); });
}

void CBMSDlg::ExitAfterFirstPause() {
    link_->CloseForExit();
    QTimer::singleShot(100, this, [this] { OnOK(); });
}

void CBMSDlg::OnOK() {
    // The window ends at once; a cycle still sending stops, and the port closes with the
    // window object.
    exiting_ = true;
    link_->End();
    done(QDialog::Accepted);
    if (observer_ != nullptr) {
        observer_->Closed();
    }
}

void CBMSDlg::reject() {
    if (isVisible()) {
        OnExit();
    }
}

void CBMSDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused push button takes Enter as a click; anywhere else it is the OK command.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isEnabled() && button->isVisible()) {
            button->click();
        } else {
            OnOK();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CBMSDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!surfaceWatched_ && windowHandle() != nullptr) {
        // The window system's own paints (expose, show, restore) are seen on the window.
        windowHandle()->installEventFilter(this);
        surfaceWatched_ = true;
    }
    if (!activatedOnce_) {
        activatedOnce_ = true;
        // A window the user is looking at counts stale requests only once it is active.
        activateWindow();
        raise();
    }
}

bool CBMSDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        OnPaint();
    }
    return QDialog::eventFilter(watched, event);
}

void CBMSDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, frameColour);
    painter.fillRect(client.adjusted(10, 0, -10, -10), backgroundColour);
}

void CBMSDlg::ShowIntervalControls(bool show) {
    intervalBox_->setVisible(show);
    intervalUpDown_->setVisible(show);
    secLabel_->setVisible(show);
    readDataButton_->setVisible(!show);
}

}  // namespace bms::app
