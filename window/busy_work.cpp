/*
 * Runs a piece of work on a thread of its own while the GUI thread waits in local event loops, so
 * the windows keep painting. run_abandonable starts the thread and ties its finished signal to
 * abandonable_wait::finish. wait() first holds input back for a moment, then shows a modal box
 * with Cancel, and finish() ends whichever of the two is running. When the user gives up, the
 * thread runs on and deletes itself once its work ends.
 */
#include "window/busy_work.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

abandonable_wait::abandonable_wait(QWidget* parent, QString what) : parent_(parent), what_(std::move(what)) {}

void abandonable_wait::finish() {
    finished_ = true;
    // Ends whichever wait is running: the moment without input, or the box, which then reports
    // Accepted.
    moment_.quit();
    if (box_ != nullptr) box_->accept();
}

bool abandonable_wait::wait() {
    if (finished_) return true;
    // A moment with input held back: most waits end in it, and no box flickers.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QTimer::singleShot(BUSY_BOX_AFTER_MS, &moment_, &QEventLoop::quit);
    moment_.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    if (finished_) return true;

    QDialog box(parent_);
    box.setObjectName(QStringLiteral("busy"));
    box.setWindowTitle(QStringLiteral("Please wait"));
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(what_, &box));
    auto* bar = new QProgressBar(&box);
    bar->setRange(0, 0);  // no end known: it moves to and fro
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &box);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    box_ = &box;
    const bool accepted = box.exec() == QDialog::Accepted;
    box_ = nullptr;
    // Cancel, Escape and closing the box all reject, so only finish() makes this true.
    return accepted && finished_;
}

bool run_abandonable(QWidget* parent, const QString& what, std::function<void()> work) {
    QThread* thread = QThread::create(std::move(work));
    abandonable_wait waiting(parent, what);
    QObject::connect(thread, &QThread::finished, &waiting, &abandonable_wait::finish);
    thread->start();
    if (!waiting.wait()) {
        // The thread goes once its work ends; its result goes with it.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // A thread that ended before the connection was made sends no finished signal again, so it
        // is deleted here.
        if (thread->isFinished()) thread->deleteLater();
        return false;
    }
    thread->wait();
    delete thread;
    return true;
}

}  // namespace velmora
