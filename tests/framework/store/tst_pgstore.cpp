// SPDX-License-Identifier: GPL-3.0-or-later
#include "maskfile.h"
#include "pgproxy.h"
#include "pgstore.h"
#include "quorexception.h"
#include "sqlstore.h"
#include "storeopen.h"
#include "teststore.h"
#include "tool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <locale.h>

// Faults of a PostgreSQL store: each a clear German message naming the server
// without its password, never a hang.
class TestPgStore : public QObject
{
    Q_OBJECT

    // A language the server has messages in, neither English nor German,
    // whose locale scripts/pgcluster makes.
    static constexpr const char* kServerLanguage = "ru_RU.UTF-8";

    QString m_dir = qEnvironmentVariable("QUOR_TEST_PG_DIR");
    QString m_port = qEnvironmentVariable("QUOR_TEST_PG_PORT");

    QString uri(const QString& credentials, const QString& database, const QString& port = {}) const
    {
        return QStringLiteral("postgresql://%1/%2?host=%3&port=%4")
            .arg(credentials, database, m_dir, port.isEmpty() ? m_port : port);
    }

    // The message of a failed opening, after its kind.
    static QString openFailure(const QString& location, TStoreFailure kind = TStoreFailure::Other)
    {
        try {
            openStore(location, TOpen::Create);
        } catch (const EQuorStoreError& e) {
            if (e.Kind() != kind)
                return QStringLiteral("kind %1: %2").arg(int(e.Kind())).arg(e.Message());
            // As support sees it: with the server's code.
            return exceptionSupportText(e);
        }
        return QStringLiteral("(geöffnet)");
    }

    // Files named settings "N00000", "N00001", ... and returns their names.
    static QStringList putNames(TestStore& db, int count)
    {
        QStringList names;
        inStoreAccess(db.store(), [&] {
            for (int i = 0; i < count; ++i) {
                names << QStringLiteral("N%1").arg(i, 5, 10, QLatin1Char('0'));
                db.store().insert({"DEU", "VESKALO", "VESKALO", names.last(), "0"}, QString(),
                                  QByteArray());
            }
        });
        return names;
    }

    // Positions f on the first record of the named settings' group.
    static void startGroupScan(Tmaskfile& f)
    {
        f.ResetKey();
        f.Sprache.SetKeyWert("DEU");
        f.Programm.SetKeyWert("VESKALO");
        f.Maske.SetKeyWert("VESKALO");
        f.Get_ge();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (m_dir.isEmpty())
            QSKIP("no PostgreSQL test cluster (QUOR_TEST_PG_DIR)");
    }

    void passwordNeverShown_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("uri")
            << "postgresql://anna:geheim@server:5432/shop?password=x2&sslmode=require"
            << "postgresql://anna@server:5432/shop?sslmode=require";
        QTest::newRow("two hosts")
            << "POSTGRES://anna:geheim@db1:5432,db2:5432/shop?target_session_attrs=read-write&"
               "password=x2"
            << "postgres://anna@db1:5432,db2:5432/shop?target_session_attrs=read-write";
        QTest::newRow("key=value") << "host=db1 password = 'x2 geheim' dbname=shop user=anna"
                                   << "user=anna password-free dbname=shop host=db1";
        QTest::newRow("service") << "service=filiale password=geheim"
                                 << "service=filiale";
        QTest::newRow("? in the password") << "postgresql://kasse:ge?heim@db/quor"
                                           << "postgresql://kasse@db/quor";
        QTest::newRow("% in the password") << "postgresql://kasse:ge%25heim@db/quor?sslmode=prefer"
                                           << "postgresql://kasse@db/quor?sslmode=prefer";
        QTest::newRow("encoded key") << "postgresql://kasse@db/quor?passwor%64=geheim"
                                     << "postgresql://kasse@db/quor";
        QTest::newRow("unclosed quote") << "host=db user=kasse password='geheim"
                                        << "host=…";
    }

    void passwordNeverShown()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QVERIFY(isPostgresLocation(address));
        const QString name = displayLocation(address);
        QVERIFY2(!name.contains("heim") && !name.contains("x2"), qPrintable(name));
        if (!shown.contains("password-free"))
            QCOMPARE(name, shown);
        // One the library cannot read is refused as such, and no file is made of it.
        QTemporaryDir dir;
        QProcess tool;
        tool.setWorkingDirectory(dir.path());
        tool.start(QUORSTORE_BIN, {"--store", address, "list"});
        QVERIFY(tool.waitForFinished(30000));
        const QByteArray said = tool.readAllStandardOutput() + tool.readAllStandardError();
        QVERIFY2(!said.contains("heim") && !said.contains("x2"), said.constData());
        if (QTest::currentDataTag() == QByteArray("unclosed quote")) {
            QCOMPARE(tool.exitCode(), 2);
            QVERIFY(QDir(dir.path()).isEmpty());
        }
        for (const char* sqlite :
             {"settings.sqlite", "/srv/a=b/settings.sqlite", "file:/srv/settings.sqlite?mode=ro"})
            QVERIFY2(!isPostgresLocation(QString::fromUtf8(sqlite)), sqlite);
    }

    // Every form the client library takes reaches the store: several hosts of
    // which the first is dead, key=value pairs and a service from the
    // service file; the password given in the address never shown.
    void everyAddressFormReachesTheStore_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("two hosts, the first dead") << "hosts";
        QTest::newRow("key=value") << "pairs";
        QTest::newRow("service") << "service";
    }

    void everyAddressFormReachesTheStore()
    {
        QFETCH(QString, form);
        TestStore db;
        db.putNamedSetting("Alpha", "Kurz A");
        const QString schema = QUrlQuery(QUrl(db.path())).queryItemValue("options").section('=', 1);
        // The role that must give its password may use the test's schema.
        db.sql(QStringLiteral("GRANT ALL ON SCHEMA %1 TO quorpw").arg(schema));
        db.sql(QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA %1 TO quorpw").arg(schema));
        PgProxy proxy(PgProxy::socketOf(m_dir, m_port));
        QTemporaryDir dir;
        QString address;
        if (form == "hosts") {
            address =
                QStringLiteral("postgresql://quorpw:richtig@127.0.0.1:1,127.0.0.1:%1/quortest?"
                               "target_session_attrs=read-write&options=-csearch_path")
                    .arg(proxy.port()) +
                "%3D" + schema;
        } else if (form == "pairs") {
            address = QStringLiteral("host=%1 port=%2 dbname=quortest user=quorpw "
                                     "password=richtig options='-csearch_path=%3'")
                          .arg(m_dir, m_port, schema);
        } else {
            QFile file(dir.filePath("pg_service.conf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[filiale]\nhost=%1\nport=%2\ndbname=quortest\nuser=quorpw\n"
                                      "options=-csearch_path=%3\n")
                           .arg(m_dir, m_port, schema)
                           .toUtf8());
            file.close();
            qputenv("PGSERVICEFILE", QFile::encodeName(file.fileName()));
            address = QStringLiteral("service=filiale password=richtig");
        }
        QProcess tool;
        tool.start(QUORSTORE_BIN, {"--store", address, "list", "DEU", "VESKALO", "VESKALO"});
        QVERIFY(tool.waitForFinished(30000));
        const QByteArray output = tool.readAllStandardOutput();
        const QByteArray errors = tool.readAllStandardError();
        QVERIFY2(tool.exitCode() == 0, errors.constData());
        QVERIFY2(output.contains("Alpha/0\tKurz A"), output.constData());
        tool.start(QUORSTORE_BIN, {"--store", address, "standards"});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);

        // The same address with a wrong password: refused, and shown without it.
        address.replace("richtig", "geheim9");
        const QString message = openFailure(address, TStoreFailure::LoginRefused);
        qunsetenv("PGSERVICEFILE");
        QVERIFY2(!message.startsWith("kind"), qPrintable(message));
        QVERIFY2(!message.contains("geheim9"), qPrintable(message));
    }

    void unreachableServerFailsFast()
    {
        QElapsedTimer timer;
        timer.start();
        const QString message =
            openFailure(uri("postgres@", "quortest", "1"), TStoreFailure::Unreachable);
        QVERIFY2(!message.startsWith("kind"), qPrintable(message));
        QVERIFY(timer.elapsed() < 10000);
    }

    // A refused login is told by the server's code alone, in whatever
    // language the server speaks (lc_messages): its words are kept for
    // support, the password never.
    void refusedLoginInTheServersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<QString>("database");
        QTest::addColumn<TStoreFailure>("kind");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("code");
        for (const char* language : {"", kServerLanguage}) {
            const auto row = [&](const char* name, const char* credentials, const char* database,
                                 TStoreFailure kind, const char* hint, const char* code) {
                QTest::addRow("%s, %s", *language ? language : "cluster's own", name)
                    << QString::fromLatin1(language) << QString::fromLatin1(credentials)
                    << QString::fromLatin1(database) << kind << QString::fromUtf8(hint)
                    << QString::fromLatin1(code);
            };
            row("wrong password", "quorpw:geheim9@", "quortest", TStoreFailure::LoginRefused,
                "Anmeldung abgelehnt: Benutzer oder Kennwort falsch.", "28P01");
            row("missing database", "postgres@", "fehlt", TStoreFailure::Missing,
                "Die Datenbank existiert nicht.", "3D000");
            row("role without LOGIN", "quorohne@", "quortest", TStoreFailure::LoginNotPermitted,
                "Anmeldung abgelehnt: Der Benutzer darf sich nicht anmelden.", "28000");
        }
    }

    void refusedLoginInTheServersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, credentials);
        QFETCH(QString, database);
        QFETCH(TStoreFailure, kind);
        QFETCH(QString, hint);
        QFETCH(QString, code);
        TestStore db;
        db.sql("DROP ROLE IF EXISTS quorohne");
        db.sql("CREATE ROLE quorohne NOLOGIN");
        const auto reset = qScopeGuard([&] {
            db.sql("ALTER SYSTEM RESET lc_messages");
            db.sql("SELECT pg_reload_conf()");
            db.sql("DROP ROLE quorohne");
        });
        if (!language.isEmpty()) {
            locale_t available = newlocale(LC_MESSAGES_MASK, qPrintable(language), nullptr);
            if (!available)
                QSKIP("the server's language is not installed: scripts/pgcluster makes it as root");
            freelocale(available);
            db.sql(QStringLiteral("ALTER SYSTEM SET lc_messages = '%1'").arg(language));
            db.sql("SELECT pg_reload_conf()");
            QTRY_COMPARE(db.value("SELECT current_setting('lc_messages')"), language.toLatin1());
        }
        const QString message = openFailure(uri(credentials, database), kind);
        QVERIFY2(message.contains(hint), qPrintable(message));
        QVERIFY2(!message.contains("geheim9"), qPrintable(message));
        QVERIFY2(message.endsWith("\nCode: SQLSTATE " + code), qPrintable(message));
        if (!language.isEmpty()) {
            static const QRegularExpression russian(QStringLiteral("\\p{Cyrillic}"));
            QVERIFY2(message.section("Meldung:", 1).contains(russian), qPrintable(message));
        }
    }

    void rightPasswordOpens()
    {
        QCOMPARE(openFailure(uri("quorpw:richtig@", "quortest")), QStringLiteral("(geöffnet)"));
        qputenv("PGPASSWORD", "richtig");
        QCOMPARE(openFailure(uri("quorpw@", "quortest")), QStringLiteral("(geöffnet)"));
        qunsetenv("PGPASSWORD");
    }

    void lostConnectionFailsTheStepAndRecovers()
    {
        TestStore db;
        db.putNamedSetting("Alpha", "kurz");
        Tmaskfile f;
        auto find = [&] { return findNamed(f, "Alpha"); };
        // Only this program's store connection: tests running alongside on the
        // same server keep theirs.
        auto& store = dynamic_cast<TSqlStore&>(db.store());
        QByteArray pid;
        auto learnConnection = [&] {
            const auto rows = store.query("SELECT pg_backend_pid()::text");
            QVERIFY(rows->next());
            pid = rows->column(0).toByteArray();
        };
        auto terminate = [&] {
            db.sql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(QString::fromLatin1(pid)));
        };
        auto dropConnections = [&] {
            learnConnection();
            terminate();
        };
        withAccess(f, [&] { QVERIFY(find()); });

        // Dropped between two steps: the next step connects anew.
        dropConnections();
        withAccess(f, [&] { QVERIFY(find()); });

        // Dropped inside a step: that step fails clearly, the next one works.
        bool reported = false;
        try {
            withAccess(f, [&] {
                dropConnections();
                find();
            });
        } catch (const EQuorStoreError& e) {
            reported = true;
            QVERIFY2(e.Kind() == TStoreFailure::ConnectionLost ||
                         e.Kind() == TStoreFailure::Unreachable,
                     qPrintable(e.Message()));
            QVERIFY(e.Message().contains(m_dir));
        }
        QVERIFY(reported);
        withAccess(f, [&] { QVERIFY(find()); });

        // Dropped while a scan streams its rows: the scan fails clearly.
        putNames(db, 20000);
        reported = false;
        try {
            withAccess(f, [&] {
                // Asked before the scan: a statement in between would read
                // the rest of the scan first.
                learnConnection();
                startGroupScan(f);
                for (int i = 0; i < 10; ++i)
                    f.ReadNext();
                terminate();
                for (int i = 0; i < 30000 && f.HasRecord(); ++i)
                    f.ReadNext();
            });
        } catch (const EQuorStoreError& e) {
            reported = true;
            QVERIFY2(e.Kind() == TStoreFailure::ConnectionLost, qPrintable(e.Message()));
        }
        QVERIFY(reported);
        withAccess(f, [&] { QVERIFY(find()); });
    }

    // The server stops answering while the connection stays open: the step
    // fails within seconds instead of hanging, and the next one connects anew.
    void stalledServerFailsTheStepInTime()
    {
        TestStore db;
        db.putNamedSetting("Alpha", "kurz");
        PgProxy proxy(PgProxy::socketOf(m_dir, m_port));
        const QString schema = QUrlQuery(QUrl(db.path())).queryItemValue("options");
        const auto store = openStore(
            QStringLiteral("postgresql://postgres@127.0.0.1:%1/quortest?sslmode=disable&options=%2")
                .arg(proxy.port())
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(schema))));
        Tmaskfile f(*store);
        withAccess(f, [&] { QVERIFY(findNamed(f, "Alpha")); });
        proxy.stall(true);
        QElapsedTimer timer;
        timer.start();
        try {
            withAccess(f, [&] { findNamed(f, "Alpha"); });
            QFAIL("no failure reported");
        } catch (const EQuorStoreError& e) {
            QVERIFY2(e.Kind() == TStoreFailure::ServerStalled, qPrintable(e.Message()));
        }
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        proxy.stall(false);
        withAccess(f, [&] { QVERIFY(findNamed(f, "Alpha")); });
    }

    // The answer to a writing transaction's COMMIT is withheld: the store asks
    // on a new connection and tells the truth. Reaching the server, the commit
    // is kept and reported so; held back before it, nothing is kept, the old
    // session is ended and holds no lock.
    void lostCommitAnswerIsLearned_data()
    {
        QTest::addColumn<bool>("reached");
        QTest::newRow("commit reached the server") << true;
        QTest::newRow("commit held back") << false;
    }

    void lostCommitAnswerIsLearned()
    {
        QFETCH(bool, reached);
        TestStore db;
        PgProxy proxy(PgProxy::socketOf(m_dir, m_port));
        const QString schema = QUrlQuery(QUrl(db.path())).queryItemValue("options");
        const auto store = openStore(
            QStringLiteral("postgresql://postgres@127.0.0.1:%1/quortest?sslmode=disable&options=%2")
                .arg(proxy.port())
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(schema))));
        const TStoreKey key = namedKey("Zeuge");
        bool kept = true;
        try {
            inStoreAccess(
                *store,
                [&] {
                    store->insert(key, "k", "x");
                    proxy.freeze(reached);
                },
                TAccess::Write);
        } catch (const EQuorStoreError& e) {
            kept = false;
            QVERIFY2(e.Kind() == TStoreFailure::TransactionLost, qPrintable(e.Message()));
        }
        QCOMPARE(kept, reached);
        QCOMPARE(bool(db.find(key)), reached);
        // The next step works, and nothing of the old session holds a lock.
        inStoreAccess(
            *store, [&] { store->insert(namedKey("Danach"), "k", "x"); }, TAccess::Write);
        QVERIFY(db.find(namedKey("Danach")));
    }

    // A synchronous standby that does not confirm: the posting caught in the
    // wait is reported as kept by the server and not yet confirmed, a second
    // workstation's posting is told that the server waits for its standby,
    // and the first posting stands once the standby confirms.
    void standbyThatDoesNotConfirm()
    {
        TestStore db;
        db.seedSmallShop();
        const QString waits =
            db.path().replace("csearch_path", "csynchronous_commit%3Don%20-csearch_path");
        struct Console final : quorstore::TConsole {
            QByteArray said;
            void out(const QByteArray& bytes) override { said += bytes; }
            void err(const QByteArray& bytes) override { said += bytes; }
        };
        auto post = [&](const char* choice, Console& console) {
            return quorstore::run({"quorstore", "--store", waits, "post", "EXPORT", choice},
                                  console);
        };
        auto standby = [&](const char* names) {
            db.sql(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(names));
            db.sql("SELECT pg_reload_conf()");
        };
        standby("ghost");
        Console first, second;
        const int firstStatus = post("Beta", first);
        const int secondStatus = post("Gamma", second);
        standby("");
        QVERIFY2(firstStatus == quorstore::Unconfirmed, first.said.constData());
        QVERIFY2(first.said.contains("Standby-Server hat sie noch nicht best"),
                 first.said.constData());
        QVERIFY2(secondStatus == quorstore::StoreFailed, second.said.constData());
        QVERIFY2(second.said.contains("wartet seit"), second.said.constData());
        QTRY_COMPARE(db.find(standardKey("EXPORT"))->kurzbeschreibung, QStringLiteral("Kurz Beta"));
    }

    // The wait for a standby that does not confirm, cancelled on the server:
    // the server answers the commit with a warning that it is kept there
    // alone; the posting is reported as not yet confirmed, and it stands.
    void cancelledStandbyWait()
    {
        TestStore db;
        db.seedSmallShop();
        const QString waits =
            db.path().replace("csearch_path", "csynchronous_commit%3Don%20-csearch_path");
        const QString waiting = QStringLiteral(
            "FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND application_name LIKE "
            "'quorstore@%'");
        QProcess tool;
        const auto standby = [&](const char* names) {
            db.sql(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(names));
            db.sql("SELECT pg_reload_conf()");
        };
        standby("ghost");
        const auto reset = qScopeGuard([&] { standby(""); });
        tool.start(QUORSTORE_BIN, {"--store", waits, "post", "EXPORT", "Beta"});
        QTRY_COMPARE_WITH_TIMEOUT(db.value("SELECT count(*)::text " + waiting.toUtf8()),
                                  QByteArray("1"), 20000);
        db.sql("SELECT pg_cancel_backend(pid) " + waiting);
        QVERIFY(tool.waitForFinished(30000));
        const QByteArray said = tool.readAllStandardOutput() + tool.readAllStandardError();
        QVERIFY2(tool.exitCode() == quorstore::Unconfirmed, said.constData());
        QVERIFY2(said.contains("Standby-Server hat sie noch nicht best"), said.constData());
        QCOMPARE(db.find(standardKey("EXPORT"))->kurzbeschreibung, QStringLiteral("Kurz Beta"));
    }

    // A warning of the shop's own sent with the posting's writes is no word
    // of a standby: the posting is done.
    void otherWarningsAtTheCommit()
    {
        TestStore db;
        db.seedSmallShop();
        db.sql("CREATE FUNCTION warn() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE "
               "WARNING 'Protokoll'; RETURN NEW; END$$");
        db.sql("CREATE TRIGGER warn BEFORE INSERT OR UPDATE ON einstellungen FOR EACH ROW "
               "EXECUTE FUNCTION warn()");
        struct Quiet final : quorstore::TConsole {
            void out(const QByteArray&) override {}
            void err(const QByteArray&) override {}
        } console;
        QCOMPARE(
            quorstore::run({"quorstore", "--store", db.path(), "post", "EXPORT", "Beta"}, console),
            int(quorstore::Ok));
    }

    void longScanAcrossBatches()
    {
        TestStore db;
        QStringList names = putNames(db, 5000);
        inStoreAccess(db.store(), [&] {
            db.store().insert({"DEU", "VESKALO", "VESKALO", "N00100", "1"}, QString(),
                              QByteArray());
            db.store().insert({"DEU", "VESKALO", "VESKALP", "zz", "0"}, QString(), QByteArray());
        });
        names.insert(101, "N00100");
        Tmaskfile f;
        QStringList seen;
        withAccess(f, [&] {
            startGroupScan(f);
            while (f.HasRecord() && f.Maske.GetWert() == "VESKALO") {
                seen << f.Bezeichnung.GetWert();
                f.ReadNext();
            }
        });
        QCOMPARE(seen, names);
    }

    // Another statement on the store's connection while a scan streams (a
    // lookup between two rows) keeps the rest of the scan for it.
    void scanSurvivesAStatementInBetween()
    {
        TestStore db;
        const QStringList names = putNames(db, 3000);
        Tmaskfile f;
        QStringList seen;
        withAccess(f, [&] {
            startGroupScan(f);
            while (f.HasRecord()) {
                seen << f.Bezeichnung.GetWert();
                if (seen.size() == 10)
                    QVERIFY(db.store().find({"DEU", "VESKALO", "VESKALO", "N00005", "0"}));
                f.ReadNext();
            }
        });
        QCOMPARE(seen, names);
    }
};

QTEST_GUILESS_MAIN(TestPgStore)
#include "tst_pgstore.moc"
