#include "download_bridge.h"

namespace ui {

DownloadBridge::DownloadBridge(QObject* parent) : QObject(parent) {}

}  // namespace ui
