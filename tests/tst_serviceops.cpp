// Running the service: version, health, logs, backups, schema versions, and
// command lines that make no sense.
#include "ServerProcess.h"

#include "DataPacket.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <httplib.h>
#include <thread>

namespace {

QString sqlite(const QString &file, const QString &sql)
{
    return runProgram("sqlite3", {file, sql}).out.trimmed();
}

} // namespace

class TestServiceOps : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void versions()
    {
        const ProgramRun server = runProgram(serverExecutable(), {"--version"});
        QCOMPARE(server.code, 0);
        QVERIFY2(server.out.contains("fis94100-server 1.0") && server.out.contains("SQLite 3.")
                     && server.out.contains("schema version: 3"),
                 qPrintable(server.out));
        const ProgramRun host = runProgram(QStringLiteral(FIS94100_HOST_EXE), {"--version"}, {"QT_QPA_PLATFORM=offscreen"});
        QCOMPARE(host.code, 0);
        QVERIFY2(host.out.contains("fis94100-host 1.0"), qPrintable(host.out));
    }

    // GET /health: the version and the engine, no data, no token needed; and
    // one log line per request, without the token.
    void healthAndLog()
    {
        const QString token = dir.filePath("token");
        QVERIFY(writeFile(token, "a-token-that-must-never-be-logged\n"));
        ServerProcess server({"--token-file", token});
        QVERIFY(server.started());
        httplib::Client c("127.0.0.1", server.port());
        auto health = c.Get("/health");
        QVERIFY(health && health->status == 200);
        const QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(health->body)).object();
        QCOMPARE(h.value("status").toString(), QString("ok"));
        QCOMPARE(h.value("engine").toString(), ServerProcess::engine());
        QVERIFY(h.value("version").toString().startsWith("1.0"));
        QCOMPARE(h.keys(), QStringList({"engine", "schema", "service", "status", "version"}));

        auto r = c.Post("/FIS94100.rdmParamGNRE", {{"Authorization", "Bearer a-token-that-must-never-be-logged"}},
                        R"({"jsonrpc":"2.0","method":"GetParamGeral","params":["01"],"id":1})", "application/json");
        QVERIFY(r && r->status == 200);
        auto unknown = c.Post("/FIS94100.rdmParamGNRE", {{"Authorization", "Bearer a-token-that-must-never-be-logged"}},
                              R"({"jsonrpc":"2.0","method":"GetNada","params":[],"id":2})", "application/json");
        QVERIFY(unknown && unknown->status == 200);
        server.stop();
        const QString log = server.standardError();
        QVERIFY2(log.contains("database ") && log.contains(" started: "), qPrintable(log));
        // Each line: UTC time to the millisecond, level, event.
        const QString time = QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ");
        const auto line = [&](const QString &rest) {
            return QRegularExpression(time + rest + QStringLiteral("$"), QRegularExpression::MultilineOption);
        };
        QVERIFY2(log.contains(line("info request GetParamGeral [0-9]+\\.[0-9]{2} ms ok")), qPrintable(log));
        QVERIFY2(log.contains(line("info request GetNada [0-9]+\\.[0-9]{2} ms error -32601")), qPrintable(log));
        QVERIFY2(log.contains(" stopped"), qPrintable(log));
        QVERIFY(!log.contains("a-token-that-must-never-be-logged"));
    }

    // A copy of the live database while saves go on: it opens, is whole, and
    // holds every save acknowledged before the backup started.
    void backupWhileSavesGoOn()
    {
        if (ServerProcess::engine() != "sqlite")
            QSKIP("the online backup is SQLite's; Firebird is backed up with gbak");
        ServerProcess server;
        QVERIFY(server.started());
        const rt::DataPacket shape = rt::DataPacket::fromJson(server.call("GetParamInscr", {"01", "GON"}).result);
        std::atomic<bool> stop{false};
        std::atomic<int> acked{0};
        std::thread saver([&] {
            httplib::Client c("127.0.0.1", server.port());
            c.set_keep_alive(true);
            for (int n = 0; n < 2000 && !stop; ++n) {
                rt::Row row(shape.fields.size());
                for (auto [k, v] : {std::pair{"CDEMPRESA", "01"}, {"SGESTADO", "MG"}, {"IDTPGUIA", "GON"}, {"IDTPAMBIENTE", "P"},
                                    {"IDPERIODOREFAPU", "I"}, {"IDCALCSTMANUAL", "N"}, {"IDFCPSEPIMP", "S"}})
                    row[shape.indexOf(k)] = QString::fromLatin1(v);
                row[shape.indexOf("CDINSCESTA")] = QStringLiteral("B%1").arg(n, 6, 10, QLatin1Char('0'));
                rt::Delta d;
                d.fields = shape.fields;
                d.changes.append(rt::Change{rt::ChangeKind::Insert, {}, row});
                auto r = c.Post("/FIS94100.rdmParamGNRE", jsonrpc::request("SetParamInscr", {d.toJson()}, n).toStdString(),
                                "application/json");
                if (r && jsonrpc::parseReply(QByteArray::fromStdString(r->body)).ok)
                    acked = n + 1;
            }
        });
        while (acked < 30)
            QThread::msleep(5);
        const int before = acked; // every save up to here was acknowledged before the backup began
        const QString copy = dir.filePath("backup.sqlite");
        const ProgramRun backup = runProgram(serverExecutable(), {"backup", "--database", server.databasePath(), "--to", copy});
        stop = true;
        saver.join();
        QVERIFY2(backup.code == 0, qPrintable(backup.out));
        QCOMPARE(sqlite(copy, "PRAGMA integrity_check;"), QString("ok"));
        const int rows = sqlite(copy, "SELECT COUNT(*) FROM PARAMGNREINSCR WHERE CDINSCESTA LIKE 'B%';").toInt();
        QVERIFY2(rows >= before, qPrintable(QString("%1 rows, %2 acknowledged before").arg(rows).arg(before)));
        // A second backup never overwrites.
        QCOMPARE(runProgram(serverExecutable(), {"backup", "--database", server.databasePath(), "--to", copy}).code, 1);
    }

    // An older database is upgraded at start in one transaction, and the log
    // says so; a newer one is refused.
    void schemaVersions()
    {
        if (ServerProcess::engine() != "sqlite")
            QSKIP("SQLite's version is checked here; Firebird's in tst_paramservice_firebird's start");
        ServerProcess made;
        QVERIFY(made.started());
        const QString file = made.databasePath();
        made.stop();
        QCOMPARE(sqlite(file, "PRAGMA user_version;"), QString("3"));
        QCOMPARE(sqlite(file, "PRAGMA page_size;"), QString("1024"));

        // As databases were before the history of changes (version 1) and
        // before versions were recorded (0): both brought up to date.
        sqlite(file, "DROP TABLE HISTPARAMGNRE; PRAGMA user_version = 1;");
        ServerProcess one(made.databaseArgs(), false);
        QVERIFY(one.started());
        QVERIFY(one.call("GetHistorico", {"01", "", "", ""}).ok);
        one.stop();
        QVERIFY2(one.standardError().contains("schema upgraded from version 1 to 3"), qPrintable(one.standardError()));

        sqlite(file, "DROP TABLE HISTPARAMGNRE; PRAGMA user_version = 0;");
        ServerProcess older(made.databaseArgs(), false);
        QVERIFY(older.started());
        QVERIFY(older.call("GetParamGeral", {"01"}).ok);
        older.stop();
        QVERIFY2(older.standardError().contains("schema upgraded from version 0 to 3"), qPrintable(older.standardError()));
        QCOMPARE(sqlite(file, "PRAGMA user_version;"), QString("3"));

        sqlite(file, "PRAGMA user_version = 7;");
        const ProgramRun newer = runProgram(serverExecutable(), {"--port", "0", "--database", file});
        QCOMPARE(newer.code, 1);
        QVERIFY2(newer.out.contains("schema version 7, newer than this service's 3"), qPrintable(newer.out));
    }

    // Version 3 drops the index of version 2's history: every entry stays as
    // it was, is read as before, still append-only, and numbered on.
    void historyIndexDroppedInVersion3()
    {
        if (ServerProcess::engine() != "sqlite")
            QSKIP("the index was dropped on SQLite only");
        ServerProcess made;
        QVERIFY(made.started());
        const QString file = made.databasePath();
        made.stop();
        // As version 2 made them: pages of 4 KiB, which an existing database keeps.
        sqlite(file, "PRAGMA journal_mode=DELETE; PRAGMA page_size=4096; VACUUM; PRAGMA journal_mode=WAL;");
        sqlite(file, "DROP TABLE HISTPARAMGNRE;"
                     "CREATE TABLE HISTPARAMGNRE (NRSEQ INTEGER NOT NULL PRIMARY KEY, DTALTERACAO VARCHAR(23) NOT NULL,"
                     " NMUSUARIO VARCHAR(64), DSENDERECO VARCHAR(64), NMMETODO VARCHAR(20) NOT NULL, IDOPERACAO VARCHAR(1) NOT NULL,"
                     " CDEMPRESA VARCHAR(2) NOT NULL, IDTPGUIA VARCHAR(3), CDINSCESTA VARCHAR(16), NMCAMPO VARCHAR(31) NOT NULL,"
                     " DSVALORANTERIOR VARCHAR(250), DSVALORNOVO VARCHAR(250));"
                     "CREATE INDEX IXHISTPARAMGNRE_EMPRESA ON HISTPARAMGNRE (CDEMPRESA, NRSEQ);"
                     "CREATE TRIGGER HISTPARAMGNRE_SEM_ALTERACAO BEFORE UPDATE ON HISTPARAMGNRE BEGIN SELECT RAISE(ABORT, 'x'); END;"
                     "CREATE TRIGGER HISTPARAMGNRE_SEM_EXCLUSAO BEFORE DELETE ON HISTPARAMGNRE BEGIN SELECT RAISE(ABORT, 'x'); END;"
                     "INSERT INTO HISTPARAMGNRE VALUES (1, '2026-01-05 10:00:00.000', 'ana', '10.0.0.1', 'SetParamGNRE', 'A', '01',"
                     " NULL, NULL, 'DSEMAILRETORNO', 'a@b.com', 'c@d.com');"
                     "INSERT INTO HISTPARAMGNRE VALUES (2, '2026-01-06 11:00:00.000', 'rui', NULL, 'SetParamInscr', 'I', '02',"
                     " 'GON', '110042', 'SGESTADO', NULL, 'MG');"
                     "INSERT INTO HISTPARAMGNRE VALUES (3, '2026-01-07 12:00:00.000', 'ana', '10.0.0.1', 'SetParamInscr', 'E', '01',"
                     " 'GON', '110077', 'IDTPAMBIENTE', 'P', NULL);"
                     "PRAGMA user_version = 2;");

        ServerProcess upgraded(made.databaseArgs(), false);
        QVERIFY(upgraded.started());
        const rt::DataPacket one = rt::DataPacket::fromJson(upgraded.call("GetHistorico", {"01", "", "", ""}).result);
        QCOMPARE(one.rows.size(), 2);
        QCOMPARE(one.rows.at(0).at(one.indexOf("CDINSCESTA")).toString(), QString("110077")); // newest first
        QCOMPARE(one.rows.at(0).at(one.indexOf("DSVALORANTERIOR")).toString(), QString("P"));
        QCOMPARE(one.rows.at(1).at(one.indexOf("DSVALORNOVO")).toString(), QString("c@d.com"));
        QCOMPARE(one.rows.at(1).at(one.indexOf("DSENDERECO")).toString(), QString("10.0.0.1"));
        QCOMPARE(rt::DataPacket::fromJson(upgraded.call("GetHistorico", {"02", "GON", "", ""}).result).rows.size(), 1);

        // A change appends after the last entry.
        const rt::DataPacket geral = rt::DataPacket::fromJson(upgraded.call("GetParamGeral", {"01"}).result);
        rt::Row changed = geral.rows.at(0);
        changed[geral.indexOf("DSEMAILRETORNO")] = QStringLiteral("nova@empresa.com.br");
        rt::Delta d;
        d.fields = geral.fields;
        d.changes.append(rt::Change{rt::ChangeKind::Modify, geral.rows.at(0), changed});
        QVERIFY(upgraded.call("SetParamGNRE", {d.toJson()}).ok);
        upgraded.stop();
        QVERIFY2(upgraded.standardError().contains("schema upgraded from version 2 to 3"), qPrintable(upgraded.standardError()));

        QCOMPARE(sqlite(file, "SELECT group_concat(e, ' ') FROM (SELECT CDEMPRESA || ':' || NRSEQ || ':' || NMCAMPO AS e FROM HISTPARAMGNRE"
                              " ORDER BY CDEMPRESA, NRSEQ);"),
                 QString("01:1:DSEMAILRETORNO 01:3:IDTPAMBIENTE 01:4:DSEMAILRETORNO 02:2:SGESTADO"));
        QCOMPARE(sqlite(file, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master"
                              " WHERE name LIKE '%HIST%' OR tbl_name LIKE '%HIST%' ORDER BY name);"),
                 QString("HISTPARAMGNRE HISTPARAMGNRE_SEM_ALTERACAO HISTPARAMGNRE_SEM_EXCLUSAO"));
        sqlite(file, "DELETE FROM HISTPARAMGNRE;"); // refused by its trigger
        QCOMPARE(sqlite(file, "SELECT COUNT(*) FROM HISTPARAMGNRE;"), QString("4"));
        QCOMPARE(sqlite(file, "PRAGMA integrity_check;"), QString("ok"));
        QCOMPARE(sqlite(file, "PRAGMA page_size;"), QString("4096"));
    }

    // The configuration file: command line, then environment, then file, then defaults.
    void configurationFile()
    {
        const QString conf = dir.filePath("server.conf");
        QVERIFY(writeFile(conf, QStringLiteral("# a comment\nport = 0\ndatabase = %1\ndemo = true\nthreads = 3\n")
                                    .arg(dir.filePath("conf.sqlite")).toUtf8()));
        auto workers = [&](const QStringList &args, const QStringList &env) {
            QProcess p;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            for (const QString &kv : env)
                e.insert(kv.section('=', 0, 0), kv.section('=', 1));
            p.setProcessEnvironment(e);
            p.start(serverExecutable(), QStringList{"--config", conf} + args);
            p.waitForStarted();
            QString log;
            QElapsedTimer t;
            t.start();
            while (!log.contains(" workers") && t.elapsed() < 10000 && p.waitForReadyRead(200))
                ;
            for (int i = 0; i < 50 && !log.contains(" workers"); ++i) {
                p.waitForReadyRead(100);
                log += QString::fromUtf8(p.readAllStandardError());
            }
            p.terminate();
            p.waitForFinished(3000);
            const auto m = QRegularExpression(" (\\d+) workers").match(log);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        QCOMPARE(workers({}, {}), 3);                                   // the file
        QCOMPARE(workers({}, {"FIS94100_THREADS=2"}), 2);               // the environment over the file
        QCOMPARE(workers({"--threads", "5"}, {"FIS94100_THREADS=2"}), 5); // the command line over both
        QFile::remove(conf);
        QCOMPARE(runProgram(serverExecutable(), {"--config", conf}).code, 2); // a file named but missing
    }

    void nonsenseIsRefused_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("threads abc") << false << QStringList{"--threads", "abc"} << "invalid thread count";
        QTest::newRow("port 70000") << false << QStringList{"--port", "70000"} << "invalid port";
        QTest::newRow("engine oracle") << false << QStringList{"--driver", "oracle"} << "unknown engine";
        QTest::newRow("log level loud") << false << QStringList{"--log-level", "loud"} << "invalid log level";
        QTest::newRow("host driver oracle") << true << QStringList{"--driver", "oracle"} << "unknown database engine";
        QTest::newRow("open without company") << true << QStringList{"--open", "GON"} << "--open takes a guide type and a company";
        QTest::newRow("screenshot unwritable") << true << QStringList{"--screenshot", "/nonexistent/dir/shot.png"} << "cannot write the screenshot";
        QTest::newRow("page 5") << true << QStringList{"--page", "5"} << "--page takes 0 or 1";
    }
    void nonsenseIsRefused()
    {
        QFETCH(bool, host);
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const ProgramRun r = runProgram(host ? QStringLiteral(FIS94100_HOST_EXE) : serverExecutable(), args, {"QT_QPA_PLATFORM=offscreen"});
        QVERIFY2(r.code > 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(said), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestServiceOps)
#include "tst_serviceops.moc"
