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
#include <QThread>
#include <QTimerEvent>
#include <QUrl>
#include <QWindow>

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/DialogUnits.h"
#include "app/HistoryTrendsSource.h"
#include "app/PortComboBox.h"
#include "app/WindowEvents.h"
#include "app/WindowSurface.h"
#include "daterecord/CBMSDateRecordDlg.h"
#include "res/ResourcePaths.h"
#include "serial/PortList.h"

namespace bms::app {

CBMSDlg::CBMSDlg(std::vector<std::string> extraPorts, QWidget* parent)
    : QDialog(parent),
      // Runs on the reader thread: only a copy of the frame crosses to the window.
      assembler_([this](std::span<const std::uint8_t> frame) {
          QCoreApplication::postEvent(
              this, new FrameEvent(std::vector<std::uint8_t>(frame.begin(), frame.end())));
      }),
      receiveTarget_{&assembler_, &link_},
      runner_(port_, link_),
      portLister_(&PresentPorts),
      extraPorts_(std::move(extraPorts)) {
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
}

CBMSDlg::~CBMSDlg() {
    // The Trends window reads the history through this window's members.
    if (trends_ != nullptr) {
        delete trends_->widget();
        trends_ = nullptr;
    }
    // Every worker is stopped and joined before the port goes, and the port's reader has
    // ended before the assembler it feeds and this window it posts to are destroyed.
    autoReadTimer_.stop();
    watchdogTimer_.stop();
    adapterSearchTimer_.stop();
    cycleEndTimer_.stop();
    runner_.StopAndJoinAll();
    // What waits is committed before the window goes; its posts to the window are dropped.
    if (recorder_) {
        recorder_->Stop();
    }
    port_.Close();
    link_.portOpen = false;
    // Frames, losses and cycle ends posted by threads that have ended since.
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
    autoReadTimer_.stop();
    watchdogTimer_.stop();
    EndAdapterWait();
    StopCycle();
    QThread::msleep(200);
    if (link_.portOpen) {
        // No callback runs once Close has returned, so no frame is posted after it.
        port_.Close();
        link_.portOpen = false;
    }
    EndCycleWithLink();
    QThread::msleep(100);
    OnOK();
}

void CBMSDlg::OnOK() {
    // The window ends at once; its destructor joins the workers before the port goes.
    autoReadTimer_.stop();
    watchdogTimer_.stop();
    EndAdapterWait();
    cycleEndTimer_.stop();
    runner_.StopCycle();
    done(QDialog::Accepted);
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

bool CBMSDlg::event(QEvent* event) {
    if (event->type() == WM_FRAME_RECEIVED) {
        OnFrameReceived(static_cast<FrameEvent*>(event)->frame());
        return true;
    }
    if (event->type() == WM_DEVICE_LOST) {
        OnDeviceLostEvent(static_cast<DeviceLostEvent*>(event)->session());
        return true;
    }
    if (event->type() == WM_CYCLE_SENT) {
        OnCycleRequestsSent();
        return true;
    }
    return QDialog::event(event);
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

void CBMSDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == autoReadTimer_.timerId()) {
        OnTimer(1);
    } else if (event->timerId() == watchdogTimer_.timerId()) {
        OnTimer(2);
    } else if (event->timerId() == adapterSearchTimer_.timerId()) {
        LookForAdapter();
    } else if (event->timerId() == cycleEndTimer_.timerId()) {
        cycleEndTimer_.stop();
        PollCycleEnd();
    } else {
        QDialog::timerEvent(event);
    }
}

void CBMSDlg::ShowIntervalControls(bool show) {
    intervalBox_->setVisible(show);
    intervalUpDown_->setVisible(show);
    secLabel_->setVisible(show);
    readDataButton_->setVisible(!show);
}

}  // namespace bms::app
