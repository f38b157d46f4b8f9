/*
 * Gives tests a local HTTPS model hub to download from. write_hub_pack fills a folder with
 * generated files and returns the pack with matching SHA-256 digests; a LoopbackHub built on that
 * folder then makes certificates, starts the Python server and reads its port from the first
 * output line. Constructor failures end up in _error rather than being thrown. Certificates, keys
 * and the request log share _dir, which ca_file and requests read from later.
 */
#include "models_hub_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include "linux_side_process.h"
#endif

namespace models_test {

namespace {

// The path is joined by literal concatenation, so KOV_UI_TEST_SOURCE_DIR has to expand to a quoted
// string.
const char* const SCRIPT = KOV_UI_TEST_SOURCE_DIR "/models_hub_support.py";
// Applies to each wait separately, so a whole setup may take several times this long.
constexpr int START_TIMEOUT_MS = 15000;

QString qstr(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Works on a copy, so the caller's pack keeps its own digests. If a file cannot be opened, the
// copy is returned at once, with that entry and the later ones still holding the sha256 they came
// with.
models::ModelPack write_hub_pack(const QString& hub_root, const models::ModelPack& pack) {
    models::ModelPack served = pack;
    for (models::ModelFile& file : served.files) {
        const QString path = hub_root + "/" + qstr(file.path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return served;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Content depends on the hub path only, so a file shared by two
        // packs is the same file.
        std::uint32_t state = static_cast<std::uint32_t>(qHash(qstr(file.path)));
        std::vector<char> block(1 << 20);
        // Writes in blocks of at most 1 MiB to bound memory: a size of 2500000 gives 1048576,
        // 1048576 and 402848 bytes. A size of zero leaves an empty file and the digest of empty
        // input.
        for (std::int64_t left = file.size; left > 0;) {
            const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20));
            for (std::size_t i = 0; i < count; ++i) {
                // Unsigned arithmetic wraps modulo 2^32, and state carries over between blocks.
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                state = state * 1664525u + 1013904223u;
                block[i] = static_cast<char>(state >> 24);
            }
            out.write(block.data(), static_cast<qint64>(count));
            hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(count)));
            left -= static_cast<std::int64_t>(count);
        }
        file.sha256 = hash.result().toHex().toStdString();
    }
    return served;
}

#ifdef _WIN32

// Under Wine the certificates and the server come from the Linux side (Wine
// shares the loopback network); both sides see the files of _dir and hub_root.
LoopbackHub::LoopbackHub(const QString& hub_root, int delay_ms) {
    if (!_dir.isValid()) {
        _error = "no temporary folder";
        return;
    }
    const std::string dir = _dir.path().toStdString();
    {
        // The inner scope ends this process object before the server starts.
        linux_side::Process certs("models-hub", {"certs", dir});
        if (!certs.failure().empty() || certs.wait(std::chrono::milliseconds(START_TIMEOUT_MS)) != 0) {
            _error = qstr("could not make the certificates: " + certs.failure() + certs.last_error());
            return;
        }
    }
    auto server = std::make_shared<linux_side::Process>(
        "ui-hub", std::vector<std::string>{"--root", hub_root.toStdString(), "--cert", dir + "/server.pem", "--key",
                                           dir + "/server.key", "--log", dir + "/requests.log", "--delay-ms",
                                           std::to_string(delay_ms)});
    const auto line = server->read_line(std::chrono::milliseconds(START_TIMEOUT_MS));
    // atoi gives 0 for text that is not a number, so a missing line and an unreadable one both
    // reach the check below.
    _port = line ? std::atoi(line->c_str()) : 0;
    if (_port <= 0) {
        _error = qstr("hub did not report its port: " + server->failure() + server->last_error());
        return;
    }
    // Stored only once the port is known; on the failure path the local pointer is the one that
    // lets go of the process.
    _linux_side_server = server;
}

// Closing its input ends the server (it also ends by itself after its lifetime).
LoopbackHub::~LoopbackHub() { _linux_side_server.reset(); }

#else

LoopbackHub::LoopbackHub(const QString& hub_root, int delay_ms) {
    if (!_dir.isValid()) {
        _error = "no temporary folder";
        return;
    }
    const QString dir = _dir.path();
    QFile ext(dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly)) {
        _error = "cannot write server.ext";
        return;
    }
    // Clients match an IP address in a URL against the subjectAltName, so this entry has to agree
    // with the host in base_url.
    ext.write("basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1\n");
    // Closing flushes the buffered text to disk before openssl reads the file.
    ext.close();
    // With -nodes the keys are stored unencrypted, so no passphrase prompt can stall the run.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the last command signs server.csr with the ca.pem and ca.key made
    // earlier. The first failure skips the rest, and _run has already filled _error.
    if (!_run("openssl", QStringList{"req", "-x509"} + ec +
                             QStringList{"-keyout", dir + "/ca.key", "-out", dir + "/ca.pem",
                                         "-days", "2", "-subj", "/CN=KOV test CA", "-addext",
                                         "basicConstraints=critical,CA:TRUE", "-addext",
                                         "keyUsage=critical,keyCertSign,cRLSign"}) ||
        !_run("openssl", QStringList{"req"} + ec +
                             QStringList{"-keyout", dir + "/server.key", "-out",
                                         dir + "/server.csr", "-subj", "/CN=127.0.0.1"}) ||
        !_run("openssl", {"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem",
                          "-CAkey", dir + "/ca.key", "-CAcreateserial", "-out",
                          dir + "/server.pem", "-days", "2", "-extfile", dir + "/server.ext"})) {
        return;
    }

    _server.setProgram("python3");
    _server.setArguments({SCRIPT, "--root", hub_root, "--cert", dir + "/server.pem", "--key",
                          dir + "/server.key", "--log", dir + "/requests.log", "--delay-ms",
                          QString::number(delay_ms)});
    _server.start();
    if (!_server.waitForStarted(START_TIMEOUT_MS)) {
        _error = "python3 did not start: " + _server.errorString();
        return;
    }
    // One read may deliver only part of a line, so this waits until a full line is there, the
    // process ends or a wait fails.
    while (!_server.canReadLine() && _server.state() == QProcess::Running) {
        if (!_server.waitForReadyRead(START_TIMEOUT_MS)) break;
    }
    // An empty or non-numeric line converts to 0 and is reported as a failure.
    _port = _server.readLine().trimmed().toInt();
    if (_port <= 0) {
        _error = "hub did not report its port: " + QString::fromUtf8(_server.readAllStandardError());
    }
}

LoopbackHub::~LoopbackHub() {
    if (_server.state() != QProcess::NotRunning) {
        _server.kill();
        // Waits so that the process is gone before the members, _dir among them, are destroyed.
        _server.waitForFinished(5000);
    }
}

#endif

QString LoopbackHub::base_url() const {
    return QString("https://127.0.0.1:%1/").arg(_port);
}

QString LoopbackHub::ca_file() const { return _dir.path() + "/ca.pem"; }

// Reads the log afresh on each call. A log that cannot be opened gives an empty list, the same as
// no requests.
QStringList LoopbackHub::requests() const {
    QFile log(_dir.path() + "/requests.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool LoopbackHub::_run(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Merging puts the program's error output into the readAll text used for _error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait also fails when the program cannot be started. The exit code means something only
    // after a normal exit, hence the order of the checks.
    if (!process.waitForFinished(START_TIMEOUT_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        _error = program + " " + arguments.join(' ') + ": " + QString::fromUtf8(process.readAll());
        return false;
    }
    return true;
}

}  // namespace models_test
