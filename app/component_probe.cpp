/*
 * Small probes load one library apiece, most of them checking a tiny computation with a known
 * answer, and return a version string or throw. REQUIRED ties them to their names in one fixed
 * table. The self-check calls load on its entries to log version or reason, while find_missing
 * walks the same table and keeps just the names of those that threw. The probes must work before a
 * Qt application object exists, since the desktop start runs find_missing first.
 */
#include "component_probe.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QtGlobal>

#include <geos_c.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>

#include "glyphrun/ort_runtime.h"
#include "platform/platform.h"

namespace kov_app {

namespace {

#ifndef KOV_QT_WIDGETS_FILE
#error "KOV_QT_WIDGETS_FILE names the Qt Widgets library the build links (set by app/CMakeLists.txt)"
#endif

// The Qt Widgets library the program was linked against, under the build's
// own file name (a debug Qt on Windows is Qt6Widgetsd.dll). On Windows it is
// deployed beside the executable and opened there by absolute path; on Linux
// the loader finds the soname where the distribution installed it, unless a
// copy lies beside the executable.
std::filesystem::path qt_widgets_file() {
    const std::filesystem::path beside = kov::executable_dir() / KOV_QT_WIDGETS_FILE;
#ifdef _WIN32
    return beside;
#else
    std::error_code ec;
    // The error_code overload yields false instead of throwing when the lookup fails, so that case
    // also falls through to the bare name and the loader's search.
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    return std::filesystem::path(KOV_QT_WIDGETS_FILE);
#endif
}

std::string probe_qt_widgets() {
    kov::SharedLibrary library;
    if (std::string why = library.open(qt_widgets_file()); !why.empty()) throw std::runtime_error(why);
    const std::string version = qVersion();
    // rfind with position 0 tests just the start of the string, and the dot ends the number: with
    // major 6, "6.4.2" passes and "60.1" does not.
    if (version.rfind(std::to_string(QT_VERSION_MAJOR) + ".", 0) != 0)
        throw std::runtime_error("版本 " + version + " 不是 Qt " + std::to_string(QT_VERSION_MAJOR));
    return version;
}

std::string probe_numeric_arrays() {
    // A small dense float computation: the Euclidean norm and the arg-max.
    const cv::Mat values = (cv::Mat_<float>(1, 3) << 3.0f, 4.0f, 0.0f);
    double max_value = 0.0;
    cv::Point max_at;
    // For (3, 4, 0) the norm is sqrt(9 + 16) = 5 and the largest value, 4, sits in column 1,
    // reported as x.
    cv::minMaxLoc(values, nullptr, &max_value, nullptr, &max_at);
    if (std::abs(cv::norm(values) - 5.0) > 1e-6 || max_at.x != 1)
        throw std::runtime_error("数组运算结果不正确");
    return cv::getVersionString();
}

std::string format_display_name(const std::string& format) {
    if (format == "webp") return "WebP";
    std::string upper;
    for (char c : format) upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return upper;
}

std::string probe_image_decoder() {
#ifdef _WIN32
    // The plug-ins lie beside the program (imageformats\), a folder Qt only
    // searches once the application object exists; the probe runs before it.
    QCoreApplication::addLibraryPath(QString::fromStdString(kov::path_to_utf8(kov::executable_dir())));
#endif
    const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    std::string missing;
    std::string formats;
    // The loop finishes before anything is thrown, so that one message names every absent format.
    for (const std::string& format : required_image_formats()) {
        if (!supported.contains(QByteArray(format.c_str()))) {
            if (!missing.empty()) missing += "、";
            missing += format_display_name(format);
        }
        if (!formats.empty()) formats += " ";
        formats += format;
    }
    if (!missing.empty()) throw std::runtime_error("缺少图片格式插件：" + missing);

    // A round trip through the PNG coder, in memory.
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(qRgb(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image)) throw std::runtime_error("PNG 编码失败");
    buffer.close();
    // Reopening puts the position back at 0; otherwise the reader would start behind the bytes
    // just written.
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage back = reader.read();
    if (back.isNull() || back.pixel(3, 3) != image.pixel(3, 3))
        throw std::runtime_error("PNG 解码失败：" + reader.errorString().toStdString());
    return std::string(qVersion()) + " (" + formats + ")";
}

std::string probe_opencv() {
    const cv::Mat source = (cv::Mat_<unsigned char>(2, 2) << 0, 100, 200, 100);
    cv::Mat shrunk;
    // Area interpolation averages the covered pixels: (0 + 100 + 200 + 100) / 4 = 100.
    cv::resize(source, shrunk, cv::Size(1, 1), 0, 0, cv::INTER_AREA);
    if (shrunk.at<unsigned char>(0, 0) != 100) throw std::runtime_error("图像缩放结果不正确");
    return cv::getVersionString();
}

std::string probe_onnxruntime() { return glyphrun::ensure_ort_runtime().version; }

std::string probe_clipper() {
    ClipperLib::Path square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    ClipperLib::ClipperOffset offset;
    offset.AddPath(square, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    // Growing the 100 by 100 square by 10 adds four 100 by 10 strips and nearly a full circle of
    // radius 10 at the corners, roughly 10000 + 4000 + 314, still as one polygon.
    offset.Execute(grown, 10.0);
    if (grown.size() != 1 || ClipperLib::Area(grown.front()) <= 100.0 * 100.0)
        throw std::runtime_error("多边形外扩结果不正确");
    return CLIPPER_VERSION;
}

std::string probe_geos() {
    // The destructor releases the context on every way out, throws included. Reader and polygon
    // belong to this handle, so they are destroyed by hand before it goes.
    struct Context {
        GEOSContextHandle_t handle = GEOS_init_r();
        ~Context() {
            if (handle) GEOS_finish_r(handle);
        }
    } context;
    if (!context.handle) throw std::runtime_error("GEOS 初始化失败");
    GEOSWKTReader* reader = GEOSWKTReader_create_r(context.handle);
    if (!reader) throw std::runtime_error("GEOS 初始化失败");
    GEOSGeometry* polygon = GEOSWKTReader_read_r(context.handle, reader, "POLYGON((0 0,4 0,4 3,0 3,0 0))");
    double area = 0.0;
    double length = 0.0;
    // The && chain skips measuring when parsing gave null, and GEOS returns 1 for success, so
    // measured is true only if both numbers were filled in.
    const bool measured = polygon && GEOSArea_r(context.handle, polygon, &area) == 1 &&
                          GEOSLength_r(context.handle, polygon, &length) == 1;
    if (polygon) GEOSGeom_destroy_r(context.handle, polygon);
    GEOSWKTReader_destroy_r(context.handle, reader);
    // Checked after the clean-up so that the throw leaks neither reader nor polygon; a 4 by 3
    // rectangle has area 12 and perimeter 14.
    if (!measured || std::abs(area - 12.0) > 1e-9 || std::abs(length - 14.0) > 1e-9)
        throw std::runtime_error("多边形面积计算结果不正确");
    return GEOSversion();
}

}  // namespace

const std::vector<std::string>& required_image_formats() {
    static const std::vector<std::string> formats{"png", "jpeg", "bmp", "gif", "tiff", "webp"};
    return formats;
}

// The Qt Widgets entry must stay first: run_desktop compares the first missing entry with the
// front of this table to decide whether a message box can be shown.
const std::vector<Component>& REQUIRED() {
    static const std::vector<Component> components{
        {"Qt 6 Widgets", "Qt6Widgets", probe_qt_widgets},
        {"OpenCV core", "opencv_core", probe_numeric_arrays},
        {"Qt Image Formats", "qt6-image-formats-plugins", probe_image_decoder},
        {"OpenCV imgproc", "opencv_imgproc", probe_opencv},
        {"ONNX Runtime", "onnxruntime", probe_onnxruntime},
        {"Clipper", "polyclipping", probe_clipper},
        {"GEOS", "geos_c", probe_geos},
    };
    return components;
}

std::vector<std::pair<std::string, std::string>> find_missing() {
    std::vector<std::pair<std::string, std::string>> missing;
    for (const Component& component : REQUIRED()) {
        try {
            // The version is dropped here, and catching everything lets the walk go on, so one
            // failure does not hide later ones.
            component.load();
        } catch (...) {
            missing.emplace_back(component.display_name, component.loading_name);
        }
    }
    return missing;
}

}  // namespace kov_app
