// One desktop instance per user: the first start listens on a local socket
// (a socket file in the data folder on Linux, a named pipe on Windows), and a
// later start hands its request to it and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "launch_request.h"

namespace kov_app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // How long a later start waits for the running instance's answer.
    static constexpr int ANSWER_MS = 3000;

    explicit SingleInstance(QObject* parent = nullptr);

    // The socket's name for this user's data folder.
    static QString server_name();
    // Hands the request to a running instance; false when none answered.
    static bool send(const LaunchRequest& request, int timeout_ms = ANSWER_MS);
    // Becomes the running instance; false when the socket cannot be had (the
    // program then runs on its own, without taking requests).
    bool listen();

signals:
    void requested(const kov_app::LaunchRequest& request);

private:
    void _accept();

    QLocalServer _server;
};

}  // namespace kov_app
