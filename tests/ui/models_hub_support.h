// A model hub on 127.0.0.1 for the model panel tests: a throwaway CA and
// server certificate made with openssl, and the small Python HTTPS server
// beside this file, serving files that the test writes.
#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "models/catalogue.h"

namespace models_test {

// Writes every file of `pack` below `hub_root` under its hub path, with made-up
// content of exactly the catalogue size, and returns a copy of the pack whose
// digests are those of the written files (so a download can verify them).
models::ModelPack write_hub_pack(const QString& hub_root, const models::ModelPack& pack);

class LoopbackHub {
public:
    // Serves `hub_root`; `delay_ms` is slept after every 64 KiB chunk sent so
    // that a test can watch or cancel a download while it runs.
    explicit LoopbackHub(const QString& hub_root, int delay_ms = 0);
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    // Empty when the hub runs; otherwise what went wrong while starting it.
    const QString& error() const { return _error; }
    // "https://127.0.0.1:{port}/"
    QString base_url() const;
    // The CA certificate that signed the server's certificate.
    QString ca_file() const;
    // Every path requested so far, in order.
    QStringList requests() const;

private:
    bool _run(const QString& program, const QStringList& arguments);

    QTemporaryDir _dir;
    QProcess _server;
    std::shared_ptr<void> _linux_side_server;  // Windows: the server on the Linux side of a Wine run
    int _port = 0;
    QString _error;
};

}  // namespace models_test
