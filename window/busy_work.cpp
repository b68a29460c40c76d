#include "window/busy_work.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

bool run_abandonable(QWidget* parent, const QString& what, std::function<void()> work) {
    QThread* thread = QThread::create(std::move(work));
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();

    // A moment with input held back: most work ends in it, and no box flickers.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QTimer moment;
    moment.setSingleShot(true);
    QObject::connect(&moment, &QTimer::timeout, &loop, &QEventLoop::quit);
    moment.start(BUSY_BOX_AFTER_MS);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();

    bool abandoned = false;
    if (!thread->isFinished()) {
        QDialog box(parent);
        box.setObjectName(QStringLiteral("busy"));
        box.setWindowTitle(QStringLiteral("Reading"));
        auto* layout = new QVBoxLayout(&box);
        layout->addWidget(new QLabel(what, &box));
        auto* bar = new QProgressBar(&box);
        bar->setRange(0, 0);  // no end known: it moves to and fro
        layout->addWidget(bar);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &box);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
        QObject::connect(thread, &QThread::finished, &box, &QDialog::accept);
        // The box may have missed the end while it was being made.
        if (thread->isFinished()) box.accept();
        else abandoned = box.exec() != QDialog::Accepted;
    }
    if (abandoned) {
        // The thread goes once its work ends; its result goes with it.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished()) thread->deleteLater();
        return false;
    }
    thread->wait();
    delete thread;
    return true;
}

}  // namespace velmora
