/*
 * Registers the signal payload types as each Bridge is built, before it can emit.
 */
#include "bridge.h"

namespace ui {

Bridge::Bridge(QObject* parent) : QObject(parent) {
    register_bridge_types();
}

void register_bridge_types() {
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<engine::OcrOutput>("engine::OcrOutput");
}

}  // namespace ui
