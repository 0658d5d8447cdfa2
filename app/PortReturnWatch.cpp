#include "PortReturnWatch.h"

#include "VirtualPortDirectory.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <chrono>

namespace {

// Slow enough to cost nothing while a port stays away: one failed open a second.
constexpr std::chrono::milliseconds kBackstopPeriod{1000};

}  // namespace

PortReturnWatch::PortReturnWatch(std::function<void()> look, QObject* parent)
    : QObject(parent), look_(std::move(look)), folders_(new QFileSystemWatcher(this)), backstop_(new QTimer(this))
{
    // Queued, so the look (and the Stop it may call) runs after the watcher
    // has finished telling of the change.
    connect(folders_, &QFileSystemWatcher::directoryChanged, this, &PortReturnWatch::Look, Qt::QueuedConnection);
    backstop_->setInterval(kBackstopPeriod);
    connect(backstop_, &QTimer::timeout, this, &PortReturnWatch::Look);
}

void PortReturnWatch::Start()
{
    if (watching_)
        return;
    watching_ = true;
    QStringList folders{QStringLiteral("/dev")};
    for (const auto scope : {VirtualPortDirectory::Scope::User, VirtualPortDirectory::Scope::System})
        if (VirtualPortDirectory::IsTrusted(scope))
            folders.append(QString::fromStdString(VirtualPortDirectory::Path(scope)));
    folders_->addPaths(folders);
    backstop_->start();
}

void PortReturnWatch::Stop()
{
    if (!watching_)
        return;
    watching_ = false;
    backstop_->stop();
    const QStringList watched = folders_->directories();
    if (!watched.isEmpty())
        folders_->removePaths(watched);
}

void PortReturnWatch::Look()
{
    if (watching_)
        look_();
}
