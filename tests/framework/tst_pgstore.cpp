#include "maskfile.h"
#include "pgstore.h"
#include "quorexception.h"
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
        auto dropConnections = [&] {
            db.sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                   "WHERE application_name = 'quor' AND pid <> pg_backend_pid()");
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
    }

    void longScanAcrossBatches()
    {
        TestStore db;
        QStringList names;
        inStoreAccess(db.store(), [&] {
            for (int i = 0; i < 5000; ++i) {
                const QString name = QStringLiteral("N%1").arg(i, 5, 10, QLatin1Char('0'));
                db.store().insert({"DEU", "VESKALO", "VESKALO", name, "0"}, QString(),
                                  QByteArray());
                names << name;
            }
            db.store().insert({"DEU", "VESKALO", "VESKALO", "N00100", "1"}, QString(),
                              QByteArray());
            db.store().insert({"DEU", "VESKALO", "VESKALP", "zz", "0"}, QString(), QByteArray());
        });
        names.insert(101, "N00100");
        Tmaskfile f;
        QStringList seen;
        withAccess(f, [&] {
            f.ResetKey();
            f.Sprache.SetKeyWert("DEU");
            f.Programm.SetKeyWert("VESKALO");
            f.Maske.SetKeyWert("VESKALO");
            f.Get_ge();
            while (f.HasRecord() && f.Maske.GetWert() == "VESKALO") {
                seen << f.Bezeichnung.GetWert();
                f.ReadNext();
            }
        });
        QCOMPARE(seen, names);
    }

    // Sections that end on, just before and just after a batch boundary, read
    // from every kind of search key: each scan yields exactly the rows from the
    // key on, in key order.
    void scansCrossSectionsAndBatches()
    {
        TestStore db;
        QList<TStoreKey> all;
        const QList<std::pair<TStoreKey, int>> sections{{{"DEU", "A", "X"}, 256},
                                                        {{"DEU", "A", "Y"}, 257},
                                                        {{"DEU", "B", "B"}, 1},
                                                        {{"ENG", "A", "A"}, 2305},
                                                        {{"ENG", "A", "B"}, 255}};
        inStoreAccess(db.store(), [&] {
            for (const auto& [section, count] : sections)
                for (int i = 0; i < count; ++i)
                    for (const char* index : {"0", "1"}) {
                        if (i % 7 != 0 && index[0] == '1')
                            continue;
                        const TStoreKey key{section[0], section[1], section[2],
                                            QStringLiteral("N%1").arg(i, 5, 10, QLatin1Char('0')),
                                            index};
                        db.store().insert(key, QString(), QByteArray());
                        all << key;
                    }
        });
        std::sort(all.begin(), all.end());
        const QList<TSearchKey> searches{{},
                                         {"DEU"},
                                         {"DEU", "A", "X"},
                                         {"DEU", "A", "Y", std::nullopt, "0"},
                                         {"DEU", "A", "Y", "N00007"},
                                         {"DEU", "A", "Y", "N00007", "1"},
                                         {"ENG", "A", "A"},
                                         {"ENG", "A", "B", "N00254", "1"},
                                         {"ZZZ"}};
        Tmaskfile f;
        for (const TSearchKey& search : searches) {
            QList<TStoreKey> expected;
            for (const TStoreKey& key : all) {
                bool from = true;
                for (int i = 0; i < kKeyFieldCount; ++i) {
                    if (!search[i] || key[i] != *search[i]) {
                        from = !search[i] || key[i] > *search[i];
                        break;
                    }
                }
                if (from)
                    expected << key;
            }
            QList<TStoreKey> seen;
            withAccess(f, [&] {
                f.ResetKey();
                TStringDatenKeyFeld* fields[] = {&f.Sprache, &f.Programm, &f.Maske, &f.Bezeichnung,
                                                 &f.Index};
                for (int i = 0; i < kKeyFieldCount; ++i)
                    if (search[i])
                        fields[i]->SetKeyWert(*search[i]);
                f.Get_ge();
                while (f.HasRecord()) {
                    seen << TStoreKey{f.Sprache.GetWert(), f.Programm.GetWert(), f.Maske.GetWert(),
                                      f.Bezeichnung.GetWert(), f.Index.GetWert()};
                    f.ReadNext();
                }
            });
            QCOMPARE(seen.size(), expected.size());
            QVERIFY(seen == expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestPgStore)
#include "tst_pgstore.moc"
