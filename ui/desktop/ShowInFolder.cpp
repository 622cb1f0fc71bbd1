#include "ui/desktop/ShowInFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QTimer>

#include "ui/desktop/FileUris.h"

namespace zorvex {

void ShowItemInFileManager(const QDBusConnection& bus, std::string_view path, QObject* context,
                           std::function<void()> fallback, int timeout) {
  if (!bus.isConnected()) {
    QTimer::singleShot(0, context, std::move(fallback));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The URI holds the path's bytes percent-encoded: ASCII, whatever the name's encoding.
  // No startup notification id: the window asking is not being started.
  call << QStringList{QString::fromLatin1(FileUri(path))} << QString();
  // Asynchronous, so that the window goes on answering while a file manager starts.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, fallback = std::move(fallback)] {
                     watcher->deleteLater();
                     if (watcher->isError()) fallback();
                   });
}

}  // namespace zorvex
