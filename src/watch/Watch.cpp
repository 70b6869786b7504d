#include "watch/Watch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <utility>

#include "serial/HandOff.h"

namespace bms::watch {

Watch::Watch(const WatchSettings& settings, PortOpener& opener, const Clock& clock,
             history::RecorderSettings recording, MessageSink say)
    : say_(std::move(say)),
      ports_(settings.ports),
      context_(std::make_unique<QObject>()),
      recorder_(
          std::move(recording), clock,
          [this](std::vector<history::Reading>&& readings) {
              // From the recorder's thread into the watch's loop: a shared batch, as the
              // posted call may be copied.
              auto batch = std::make_shared<std::vector<history::Reading>>(std::move(readings));
              QMetaObject::invokeMethod(context_.get(), HandOff([this, batch] { HandOn(*batch); }),
                                        Qt::QueuedConnection);
          },
          say_) {
    for (std::size_t place = 0; place < settings.ports.size(); ++place) {
        PortEvents events;
        events.read = [this](history::Reading&& reading) { Arrived(std::move(reading)); };
        events.said = [this, place](const std::string& text, bool lost) {
            Said(place, text, lost);
        };
        events.finished = [this] { Finished(); };
        watched_.push_back(std::make_unique<WatchedPort>(settings.ports[place], settings.port,
                                                         opener, clock, settings.lister,
                                                         std::move(events)));
    }
}

Watch::~Watch() {
    StopPorts();
    // The recorder's thread ends before the context it posts into goes.
    recorder_.Stop();
}

void Watch::AddSink(ReadingSink sink) {
    sinks_.push_back(std::move(sink));
}

void Watch::AddArrivalSink(ArrivalSink sink) {
    arrivalSinks_.push_back(std::move(sink));
}

void Watch::AddPortLostSink(PortLostSink sink) {
    lostSinks_.push_back(std::move(sink));
}

void Watch::Stop() {
    // The flag for a Run that has not begun its loop yet; the call for one that has.
    stopAsked_ = true;
    QMetaObject::invokeMethod(context_.get(), HandOff([this] { Quit(); }), Qt::QueuedConnection);
}

void Watch::Quit() {
    StopPorts();
    if (loop_ != nullptr) {
        loop_->quit();
    }
}

void Watch::StopPorts() {
    for (auto& watched : watched_) {
        watched->Stop();
    }
}

void Watch::Arrived(history::Reading&& reading) {
    if (!ok_) {
        return;
    }
    for (const ArrivalSink& sink : arrivalSinks_) {
        sink(reading);
    }
    // Handed on when it comes back from the recorder, committed.
    recorder_.Submit(std::move(reading));
}

void Watch::Said(std::size_t place, const std::string& text, bool lost) {
    if (!ok_) {
        return;
    }
    // Without a text it only hands the port's loss on: a port says each trouble once.
    if (!text.empty()) {
        say_(text);
    }
    if (lost) {
        for (const PortLostSink& sink : lostSinks_) {
            sink(ports_[place]);
        }
    }
}

void Watch::Finished() {
    ++finished_;
    if (finished_ == watched_.size()) {
        Quit();
    }
}

void Watch::HandOn(std::vector<history::Reading>& readings) {
    for (const history::Reading& reading : readings) {
        for (const ReadingSink& sink : sinks_) {
            if (!ok_) {
                return;
            }
            if (!sink(reading)) {
                ok_ = false;
                Quit();
            }
        }
    }
}

bool Watch::Run() {
    if (!stopAsked_ && !watched_.empty()) {
        QEventLoop loop;
        loop_ = &loop;
        for (auto& watched : watched_) {
            watched->Start();
        }
        loop.exec();
        loop_ = nullptr;
    }
    StopPorts();
    // What was read before the stop is still recorded and handed on: what the recorder has
    // posted so far, then what it commits as it stops.
    QCoreApplication::sendPostedEvents(context_.get());
    recorder_.Stop();
    QCoreApplication::sendPostedEvents(context_.get());
    return ok_;
}

}  // namespace bms::watch
