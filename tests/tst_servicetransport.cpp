// The service as a network service: idle and slow connections, limits, the
// port, authentication, TLS and stopping; over real sockets to real servers.
#include "ServerProcess.h"

#include "DataPacket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <httplib.h>
#include <atomic>
#include <memory>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

const std::string kPath = "/FIS94100.rdmParamGNRE";
const std::string kRead = R"({"jsonrpc":"2.0","method":"GetParamGeral","params":["01"],"id":1})";

// Resident memory of a process, in KiB.
long rssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int openssl(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    return p.waitForFinished(30000) ? p.exitCode() : -1;
}

} // namespace

class TestServiceTransport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    // Many screens open and idle on their kept-alive connections: none holds a
    // thread, a new client is answered at once.
    void idleConnectionsCostNothing()
    {
        ServerProcess server({"--threads", "2"});
        QVERIFY2(server.started(), qPrintable(server.error()));
        std::vector<std::unique_ptr<httplib::Client>> idle;
        for (int i = 0; i < 64; ++i) {
            auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
            c->set_keep_alive(true);
            auto r = c->Post(kPath, kRead, "application/json");
            QVERIFY(r && r->status == 200);
            idle.push_back(std::move(c));
        }
        QElapsedTimer t;
        t.start();
        httplib::Client fresh("127.0.0.1", server.port());
        auto r = fresh.Post(kPath, kRead, "application/json");
        const qint64 ms = t.elapsed();
        QVERIFY(r && r->status == 200);
        qInfo("fresh client answered in %lld ms beside 64 idle keep-alive connections", ms);
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    }

    // A client that sends its request a byte at a time is dropped at the
    // deadline, and others are served meanwhile.
    void slowSendersAreDropped()
    {
        ServerProcess server({"--request-timeout", "1", "--threads", "1"});
        QVERIFY(server.started());
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 8; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost("127.0.0.1", quint16(server.port()));
            QVERIFY(s->waitForConnected(2000));
            s->write("P");
            s->flush();
            slow.push_back(std::move(s));
        }
        QElapsedTimer t;
        t.start();
        httplib::Client other("127.0.0.1", server.port());
        auto r = other.Post(kPath, kRead, "application/json");
        QVERIFY(r && r->status == 200);
        QVERIFY(t.elapsed() < 1000);
        // One more byte now and then: still dropped after the request's deadline.
        for (int round = 0; round < 6; ++round) {
            QTest::qWait(400);
            for (auto &s : slow)
                if (s->state() == QAbstractSocket::ConnectedState) {
                    s->write("O");
                    s->flush();
                }
        }
        for (auto &s : slow) {
            if (s->state() == QAbstractSocket::ConnectedState)
                s->waitForDisconnected(2000);
            QCOMPARE(s->state(), QAbstractSocket::UnconnectedState);
        }
    }

    // On a kept-alive connection each request has its own deadline: a client
    // asking now and then for longer than one deadline keeps its connection,
    // and a request that stalls halfway is dropped at its deadline.
    void eachRequestHasItsOwnDeadline()
    {
        ServerProcess server({"--request-timeout", "1", "--threads", "2"});
        QVERIFY(server.started());
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(server.port()));
        QVERIFY(s.waitForConnected(2000));
        const QByteArray request = QByteArray("POST ") + kPath.c_str() + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   + "Content-Length: " + QByteArray::number(qsizetype(kRead.size())) + "\r\n\r\n" + kRead.c_str();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 8; ++i) {
            QTest::qWait(350); // idle between requests: the idle deadline, not the request's
            QVERIFY(s.state() == QAbstractSocket::ConnectedState);
            // The request in two parts, the second within its deadline.
            s.write(request.left(40));
            s.flush();
            QTest::qWait(300);
            s.write(request.mid(40));
            s.flush();
            QByteArray answer;
            QElapsedTimer wait;
            wait.start();
            while (!answer.contains("\"result\"") && wait.elapsed() < 3000 && s.waitForReadyRead(3000))
                answer += s.readAll();
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        }
        QVERIFY(t.elapsed() > 4000); // several request deadlines long, on one connection
        s.write(request.left(40));
        s.flush();
        t.restart();
        QVERIFY(s.waitForDisconnected(3000));
        qInfo("a stalled request dropped after %lld ms (deadline 1 s)", t.elapsed());
        QVERIFY(t.elapsed() >= 900);
    }

    // The body limit holds for a chunked body too; the server's memory stays put.
    void chunkedBodyOverTheLimit()
    {
        ServerProcess server;
        QVERIFY(server.started());
        const long before = rssKiB(server.pid());
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(server.port()));
        QVERIFY(s.waitForConnected(2000));
        s.write("POST /FIS94100.rdmParamGNRE HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'a') + "\r\n";
        QByteArray answer;
        for (int i = 0; i < 512 && s.state() == QAbstractSocket::ConnectedState; ++i) { // up to 32 MiB
            s.write(chunk);
            s.waitForBytesWritten(1000);
            if (s.waitForReadyRead(0) || s.bytesAvailable())
                answer += s.readAll();
            if (answer.contains("\r\n\r\n"))
                break;
        }
        while (s.state() == QAbstractSocket::ConnectedState && !answer.contains("}") && s.waitForReadyRead(2000))
            answer += s.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(200).constData());
        const long after = rssKiB(server.pid());
        qInfo("server RSS %ld KiB before, %ld KiB after", before, after);
        QVERIFY(after - before < 16 * 1024);
    }

    void secondServerOnTheSamePortRefuses()
    {
        ServerProcess first;
        QVERIFY(first.started());
        QStringList args = first.databaseArgs();
        args << "--port" << QString::number(first.port());
        const auto [code, said] = runProgram(serverExecutable(), args);
        QCOMPARE(code, 1);
        QVERIFY2(said.contains("already in use"), qPrintable(said));
        QCOMPARE(first.call("GetParamGeral", {"01"}).ok, true);
    }

    void authentication()
    {
        const QString tokenFile = dir.filePath("token");
        QVERIFY(writeFile(tokenFile, "s3cr3t-token-of-the-office\n"));
        ServerProcess server({"--token-file", tokenFile});
        QVERIFY(server.started());
        httplib::Client c("127.0.0.1", server.port());
        auto none = c.Post(kPath, kRead, "application/json");
        QVERIFY(none);
        QCOMPARE(none->status, 401);
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(none->body)).object().contains("error"));
        auto wrong = c.Post(kPath, {{"Authorization", "Bearer s3cr3t-token-of-the-offic"}}, kRead, "application/json");
        QCOMPARE(wrong->status, 401);
        auto right = c.Post(kPath, {{"Authorization", "Bearer s3cr3t-token-of-the-office"}}, kRead, "application/json");
        QCOMPARE(right->status, 200);
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(right->body)).object().contains("result"));

        // Beyond loopback only with a token.
        const auto [code, said] = runProgram(serverExecutable(), {"--host", "0.0.0.0", "--port", "0", "--database", dir.filePath("x.sqlite"), "--demo"});
        QCOMPARE(code, 2);
        QVERIFY2(said.contains("token"), qPrintable(said));
    }

    void tlsRoundTrip()
    {
        const QString cert = dir.filePath("server.pem"), key = dir.filePath("server.key");
        QCOMPARE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}),
                 0);
        ServerProcess server({"--tls-cert", cert, "--tls-key", key});
        QVERIFY2(server.started(), qPrintable(server.error()));
        httplib::SSLClient c("127.0.0.1", server.port());
        c.set_ca_cert_path(cert.toStdString().c_str());
        c.enable_server_certificate_verification(true);
        auto r = c.Post(kPath, kRead, "application/json");
        QVERIFY2(r, httplib::to_string(r.error()).c_str());
        QCOMPARE(r->status, 200);
        QVERIFY(QByteArray::fromStdString(r->body).contains("\"result\""));
        httplib::Client plain("127.0.0.1", server.port()); // plain HTTP gets nothing
        auto p = plain.Post(kPath, kRead, "application/json");
        QVERIFY(!p || p->status != 200);
    }

    // A missing database is an error at start, unless a new one is asked for.
    void missingDatabaseAtStart()
    {
        const QString file = dir.filePath("absent.sqlite");
        const auto [code, said] = runProgram(serverExecutable(), {"--port", "0", "--database", file});
        QCOMPARE(code, 1);
        QVERIFY2(said.contains("does not exist"), qPrintable(said));
        QVERIFY(!QFile::exists(file));
        ServerProcess created({"--database", file, "--create"}, false);
        QVERIFY2(created.started(), qPrintable(created.error()));
        const jsonrpc::Reply r = created.call("GetParamGeral", {"01"});
        QVERIFY(r.ok);
        QCOMPARE(rt::DataPacket::fromJson(r.result).rows.size(), 0); // the schema, no data
    }

    // The database file deleted under the running service, then put back: the
    // service says so meanwhile, and uses the file put back, saves included.
    void databasePutBackIsUsed()
    {
        ServerProcess server;
        QVERIFY(server.started());
        const QString file = server.databasePath();
        const QString copy = dir.filePath("copy.sqlite");
        QFile::remove(copy);
        QProcess backup;
        backup.start("sqlite3", {file, ".backup '" + copy + "'"});
        QVERIFY(backup.waitForFinished(10000) && backup.exitCode() == 0);
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(file + suffix);
        const jsonrpc::Reply gone = server.call("GetParamGeral", {"01"});
        QVERIFY(!gone.ok);
        QVERIFY2(gone.message.contains("não existe"), qPrintable(gone.message));

        QVERIFY(QFile::copy(copy, file));
        const rt::DataPacket p = rt::DataPacket::fromJson(server.call("GetParamGeral", {"01"}).result);
        QCOMPARE(p.rows.size(), 1);
        rt::Delta d;
        d.fields = p.fields;
        rt::Row changed = p.rows[0];
        changed[p.indexOf("NRDIASCALCDTPAG")] = 9.0;
        d.changes.append(rt::Change{rt::ChangeKind::Modify, p.rows[0], changed});
        const jsonrpc::Reply saved = server.call("SetParamGNRE", {d.toJson()});
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QProcess read;
        read.start("sqlite3", {file, "SELECT NRDIASCALCDTPAG FROM PARAMGNRE WHERE CDEMPRESA = '01';"});
        QVERIFY(read.waitForFinished(10000));
        QCOMPARE(read.readAll().trimmed(), QByteArray("9.0"));
    }

    // Another program holds the database's write lock: changes wait for it,
    // reads go on at once.
    void readsDoNotWaitBehindTheWriteLock()
    {
        ServerProcess server({"--threads", "2"});
        QVERIFY(server.started());
        const rt::DataPacket p = rt::DataPacket::fromJson(server.call("GetParamGeral", {"01"}).result);
        WriteLockHolder holder(server.databasePath());
        QVERIFY(holder.holding());

        std::vector<std::thread> writers;
        std::atomic<int> savedCount{0};
        for (int i = 0; i < 4; ++i)
            writers.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", server.port());
                c.set_read_timeout(30, 0);
                rt::Delta d;
                d.fields = p.fields;
                rt::Row changed = p.rows[0];
                changed[p.indexOf("DSEMAILRETORNO")] = QStringLiteral("w%1@x.com.br").arg(i);
                d.changes.append(rt::Change{rt::ChangeKind::Modify, p.rows[0], changed});
                std::string body = jsonrpc::request("SetParamGNRE", {d.toJson()}, i).toStdString();
                if (i == 0) // the method's name escaped: the transport's guess takes it for a read
                    body.replace(body.find("\"SetParamGNRE\""), 14, "\"\\u0053etParamGNRE\"");
                auto r = c.Post(kPath, body, "application/json");
                if (r && r->status == 200)
                    ++savedCount;
            });
        QTest::qWait(200); // the changes are waiting now
        QElapsedTimer t;
        t.start();
        // Each on a connection of its own: connections go round the loops,
        // so the reads meet the loop where the first change arrived too.
        for (int i = 0; i < 6; ++i) {
            httplib::Client c("127.0.0.1", server.port());
            c.set_read_timeout(5, 0);
            const auto r = c.Post(kPath, kRead, "application/json");
            QVERIFY(r && r->status == 200);
        }
        const qint64 ms = t.elapsed();
        qInfo("6 reads in %lld ms while the write lock was held elsewhere", ms);
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
        holder.release();
        for (auto &w : writers)
            w.join();
        QCOMPARE(int(savedCount), 4); // answered (one saved, the others refused as changed meanwhile)
    }

    // Over the connection cap, a new connection is closed at once; the others serve on.
    void connectionCap()
    {
        ServerProcess server({"--max-connections", "4"});
        QVERIFY(server.started());
        std::vector<std::unique_ptr<httplib::Client>> open;
        for (int i = 0; i < 3; ++i) { // with the helper's own connection: 4
            open.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
            open.back()->set_keep_alive(true);
            auto r = open.back()->Post(kPath, kRead, "application/json");
            QVERIFY(r && r->status == 200);
        }
        QVERIFY(server.call("GetParamGeral", {"01"}).ok);
        httplib::Client extra("127.0.0.1", server.port());
        auto refused = extra.Post(kPath, kRead, "application/json");
        QVERIFY(!refused);
        open.front().reset(); // one leaves: room again
        QTest::qWait(100);
        auto later = extra.Post(kPath, kRead, "application/json");
        QVERIFY(later && later->status == 200);
    }

    // SIGTERM while a change waits for the database: it is answered, then the
    // service ends with status 0.
    void stopLetsTheRequestUnderWayFinish()
    {
        ServerProcess server;
        QVERIFY(server.started());
        const rt::DataPacket p = rt::DataPacket::fromJson(server.call("GetParamGeral", {"01"}).result);
        WriteLockHolder holder(server.databasePath());
        QVERIFY(holder.holding());
        std::atomic<int> status{0};
        std::thread change([&] {
            httplib::Client c("127.0.0.1", server.port());
            c.set_read_timeout(30, 0);
            rt::Delta d;
            d.fields = p.fields;
            rt::Row changed = p.rows[0];
            changed[p.indexOf("NRDIASCALCDTPAG")] = 3.0;
            d.changes.append(rt::Change{rt::ChangeKind::Modify, p.rows[0], changed});
            auto r = c.Post(kPath, jsonrpc::request("SetParamGNRE", {d.toJson()}, 1).toStdString(), "application/json");
            status = r ? r->status : -1;
        });
        QTest::qWait(200);
        ::kill(pid_t(server.pid()), SIGTERM);
        QTest::qWait(300);
        holder.release();
        change.join();
        QCOMPARE(int(status), 200);
        QProcess &proc = server.process();
        QVERIFY(proc.waitForFinished(3000));
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);
    }

    // The database made read-only under the running service (a read-only
    // mount: root ignores file modes), then writable again: saves fail
    // meanwhile, and succeed again without a restart.
    void writableAgainIsUsed()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to mount the database's folder read-only");
        const QString folder = dir.filePath("ro");
        QDir().mkpath(folder);
        const QString file = folder + "/params.sqlite";
        ServerProcess server({"--database", file, "--create", "--demo"}, false);
        QVERIFY(server.started());
        // Read on a connection of its own: the saves' connection then opens
        // the database only once it is read-only (one opened before writes
        // on through the mount underneath, which stays writable).
        httplib::Client reader("127.0.0.1", server.port());
        const auto read = reader.Post(kPath, kRead, "application/json");
        QVERIFY(read && read->status == 200);
        const rt::DataPacket p = rt::DataPacket::fromJson(jsonrpc::parseReply(QByteArray::fromStdString(read->body)).result);
        auto save = [&](double days, const rt::Row &old) {
            rt::Delta d;
            d.fields = p.fields;
            rt::Row changed = old;
            changed[p.indexOf("NRDIASCALCDTPAG")] = days;
            d.changes.append(rt::Change{rt::ChangeKind::Modify, old, changed});
            return server.call("SetParamGNRE", {d.toJson()});
        };
        auto run = [](const char *program, const QStringList &args) {
            QProcess m;
            m.start(QString::fromLatin1(program), args);
            return m.waitForFinished(5000) && m.exitStatus() == QProcess::NormalExit && m.exitCode() == 0;
        };
        QVERIFY(run("mount", {"--bind", folder, folder}));
        if (!run("mount", {"-o", "remount,ro,bind", folder})) {
            run("umount", {folder});
            QSKIP("this machine cannot remount a folder read-only");
        }
        const jsonrpc::Reply refused = save(4.0, p.rows[0]);
        run("mount", {"-o", "remount,rw,bind", folder});
        const jsonrpc::Reply saved = save(4.0, p.rows[0]);
        server.stop(); // the service holds the file: unmounted once it is gone
        run("umount", {"-l", folder});
        QVERIFY(!refused.ok);
        qInfo("read-only: %s", qPrintable(refused.message));
        QVERIFY2(saved.ok, qPrintable(saved.message));
    }

    // SIGTERM at any moment once the service has started: exit status 0 within 2 s.
    void stopsOnTermRightAfterStart()
    {
        const QString db = dir.filePath("term.sqlite");
        for (int i = 0; i < 20; ++i) {
            QProcess p;
            p.start(serverExecutable(), {"--port", "0", "--database", db, "--demo"});
            QVERIFY(p.waitForStarted(5000));
            QVERIFY(p.waitForReadyRead(10000)); // "listening on ..."
            QTest::qWait(i * 5); // from at once to 100 ms after
            QElapsedTimer t;
            t.start();
            ::kill(pid_t(p.processId()), SIGTERM);
            QVERIFY2(p.waitForFinished(2000), qPrintable(QString("run %1 still running").arg(i)));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QVERIFY(t.elapsed() < 2000);
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceTransport)
#include "tst_servicetransport.moc"
