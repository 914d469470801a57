#include "maskfile.h"
#include "pgstore.h"
#include "quorexception.h"
#include "sqlstore.h"
#include "teststore.h"

#include <QElapsedTimer>
#include <QTest>

// Faults of a PostgreSQL store: each a clear German message naming the server
// without its password, never a hang.
class TestPgStore : public QObject
{
    Q_OBJECT

    QString m_dir = qEnvironmentVariable("QUOR_TEST_PG_DIR");
    QString m_port = qEnvironmentVariable("QUOR_TEST_PG_PORT");

    QString uri(const QString& credentials, const QString& database, const QString& port = {}) const
    {
        return QStringLiteral("postgresql://%1/%2?host=%3&port=%4")
            .arg(credentials, database, m_dir, port.isEmpty() ? m_port : port);
    }

    static QString openFailure(const QString& location)
    {
        try {
            openStore(location);
        } catch (const EQuorStoreError& e) {
            return e.Message();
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

    void passwordNeverShown()
    {
        const QString name = postgresDisplayName(
            "postgresql://anna:geheim@server:5432/shop?password=x2&sslmode=require");
        QVERIFY(!name.contains("geheim"));
        QVERIFY(!name.contains("x2"));
        QVERIFY(name.contains("anna@server:5432/shop"));
    }

    void unreachableServerFailsFast()
    {
        QElapsedTimer timer;
        timer.start();
        const QString message = openFailure(uri("postgres@", "quortest", "1"));
        QVERIFY2(message.contains("nicht erreichbar"), qPrintable(message));
        QVERIFY(timer.elapsed() < 10000);
    }

    void wrongPasswordAndMissingDatabase()
    {
        const QString wrong = openFailure(uri("quorpw:falsch@", "quortest"));
        QVERIFY2(wrong.contains("Anmeldung abgelehnt"), qPrintable(wrong));
        QVERIFY(!wrong.contains("falsch@"));
        QVERIFY(!wrong.contains(":falsch"));
        QCOMPARE(openFailure(uri("quorpw:richtig@", "quortest")), QStringLiteral("(geöffnet)"));
        qputenv("PGPASSWORD", "richtig");
        QCOMPARE(openFailure(uri("quorpw@", "quortest")), QStringLiteral("(geöffnet)"));
        qunsetenv("PGPASSWORD");
        const QString missing = openFailure(uri("postgres@", "fehlt"));
        QVERIFY2(missing.contains("existiert nicht"), qPrintable(missing));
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
        auto dropConnections = [&] {
            const auto rows = store.query("SELECT pg_backend_pid()::text");
            QVERIFY(rows->next());
            const QByteArray pid = rows->column(0).toByteArray();
            db.sql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(QString::fromLatin1(pid)));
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
            QVERIFY2(e.Message().contains("Verbindung zum Datenbankserver ist abgebrochen") ||
                         e.Message().contains("nicht erreichbar"),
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
                startGroupScan(f);
                for (int i = 0; i < 10; ++i)
                    f.ReadNext();
                dropConnections();
                for (int i = 0; i < 30000 && f.HasRecord(); ++i)
                    f.ReadNext();
            });
        } catch (const EQuorStoreError& e) {
            reported = true;
            QVERIFY2(e.Message().contains("Verbindung zum Datenbankserver ist abgebrochen"),
                     qPrintable(e.Message()));
        }
        QVERIFY(reported);
        withAccess(f, [&] { QVERIFY(find()); });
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
