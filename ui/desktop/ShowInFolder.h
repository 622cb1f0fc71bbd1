#pragma once
// "Show in folder": a file shown selected in the desktop's file manager, through the
// org.freedesktop.FileManager1 interface that file managers offer on the session bus.
#include <functional>
#include <string_view>

class QDBusConnection;
class QObject;

namespace zorvex {

/// How long a file manager may take to answer (milliseconds) before the fallback runs:
/// long enough for the bus to start one that is not running yet.
constexpr int kShowItemsTimeout = 5000;

/// Asks the file manager on `bus` to show the file at `path` (the file system's bytes)
/// selected in its folder. When none answers (no bus, no file manager on it, an error
/// reply, no reply within `timeout` ms), `fallback` runs instead, later, on the UI thread,
/// unless `context` has gone by then. UI thread.
void ShowItemInFileManager(const QDBusConnection& bus, std::string_view path, QObject* context,
                           std::function<void()> fallback, int timeout = kShowItemsTimeout);

}  // namespace zorvex
