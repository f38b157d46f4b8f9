// The signal object through which the background worker's callbacks reach the
// main window. It lives on the GUI thread; the worker emits from its own
// thread, so every emission is queued and the window's handler runs on the GUI
// thread, one at a time, in the order the worker emitted them.
//
// Every signal names the worker job it reports on, so the window can tell the
// reports of the job it waits for from late ones of an earlier job.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_output.h"

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(engine::OcrOutput)

namespace ui {

class Bridge : public QObject {
    Q_OBJECT

public:
    explicit Bridge(QObject* parent = nullptr);

signals:
    // A load job has put the pack to use.
    void ready(quint64 job, const QString& pack_id);
    // The image a job works on has been decoded or rendered.
    void image(quint64 job, const cv::Mat& bgr);
    // A recognition has finished; `bgr` is the image it was recognised from.
    void done(quint64 job, const engine::OcrOutput& output, const cv::Mat& bgr);
    // A job has failed; the message is shown to the user unchanged.
    void failed(quint64 job, const QString& message);
    // Progress of a recognition.
    void progress(quint64 job, int done, int total, const QString& label);
    // An opened PDF document's page count.
    void pages(quint64 job, int count);
    // A PDF job met a locked document; `wrong_password` when the password
    // it was given did not unlock it.
    void password(quint64 job, bool wrong_password);
    // An export job ended: `cancelled` before its file was written, else
    // written, with what the user is told of it.
    void exported(quint64 job, bool cancelled, const QString& note);
};

// Makes cv::Mat and engine::OcrOutput known to the meta-type system, so they
// can travel through queued connections. Safe to call more than once.
void register_bridge_types();

}  // namespace ui
