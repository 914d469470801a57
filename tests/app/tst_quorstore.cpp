// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultstore.h"
#include "formstoretext.h"
#include "jsonfile.h"
#include "quorexception.h"
#include "settingsfile.h"
#include "sqlstore.h"
#include "storebackup.h"
#include "storeopen.h"
#include "teststore.h"
#include "tool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestQuorStore : public QObject
{
    Q_OBJECT

    struct Captured final : quorstore::TConsole {
        QByteArray output, errors;
        void out(const QByteArray& bytes) override { output += bytes; }
        void err(const QByteArray& bytes) override { errors += bytes; }
    };

    // The tool's commands, called in this process as main calls them.
    static int run(const QStringList& args, QByteArray* output = nullptr,
                   QByteArray* errors = nullptr)
    {
        Captured console;
        const int status = quorstore::run(QStringList{"quorstore"} + args, console);
        if (output)
            *output = console.output;
        if (errors)
            *errors = console.errors;
        return status;
    }

    static int runProcess(const QStringList& args, QByteArray* output = nullptr,
                          const QByteArray& input = {})
    {
        QProcess process;
        process.start(QStringLiteral(QUORSTORE_BIN), args);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return -1;
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // An object as a program builds it, field by field: its fields in the
    // order insert() gives them, not the parser's.
    static QJsonObject asBuilt(const QJsonObject& parsed)
    {
        QJsonObject built;
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            QJsonValue value = it.value();
            if (value.isObject())
                value = asBuilt(value.toObject());
            if (value.isArray()) {
                QJsonArray list;
                for (const QJsonValue entry : value.toArray())
                    list.append(entry.isObject() ? asBuilt(entry.toObject()) : entry);
                value = list;
            }
            built.insert(it.key(), value);
        }
        return built;
    }

    static QString write(QTemporaryDir& dir, const QByteArray& json)
    {
        QString path = dir.filePath("import.json");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(json);
        return path;
    }

private Q_SLOTS:
    void badImportWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("where");
        QTest::newRow("syntax") << QByteArray("{\"settings\": [\n {\"name\": \"a\",}\n]}")
                                << QByteArray("Zeile 2");
        QTest::newRow("name missing in third")
            << QByteArray(R"({"settings":[{"name":"a"},{"name":"b"},{"shortDescription":"c"}]})")
            << QByteArray("Eintrag 3");
        QTest::newRow("description not lines")
            << QByteArray(R"({"settings":[{"name":"a","description":"Text"}]})")
            << QByteArray("Eintrag 1");
        QTest::newRow("no settings list")
            << QByteArray(R"({"setting":[]})") << QByteArray("settings");
        QTest::newRow("line not text")
            << QByteArray(R"({"settings":[{"name":"a","properties":{"x.Lines":[1]}}]})")
            << QByteArray("x.Lines");
        QTest::newRow("syntax after a bad entry")
            << QByteArray("{\"settings\": [{\"shortDescription\": \"c\"},\n {\"name\": \"a\",}\n]}")
            << QByteArray("Zeile 2");
        QTest::newRow("bad entry late in a large file")
            << settingsFileText(3000, 2990) << QByteArray("Eintrag 2990:");
    }

    void badImportWritesNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, where);
        TestStore db;
        db.putNamedSetting("vorhanden", "bleibt");
        QTemporaryDir dir;
        QByteArray errors;
        QVERIFY(run({"--store", db.path(), "import", write(dir, json)}, nullptr, &errors) != 0);
        QVERIFY2(errors.contains(where), errors.constData());
        QCOMPARE(db.all().size(), 1);
    }

    // A store that fails a write in a later batch: the file read on the side
    // stops with it, nothing is kept, and the next step works.
    void storeFailingHalfwayKeepsNothing()
    {
        TestStore db;
        QTemporaryDir dir;
        const QString file = write(dir, settingsFileText(5000));
        db.faults().fail(FaultStore::Call::Write, 2500);
        QVERIFY_THROWS_EXCEPTION(EQuorStoreError, importSettings(db.faults(), file));
        QCOMPARE(db.all().size(), 0);
        QCOMPARE(importSettings(db.faults(), file).count, 5000);

        const QString backup = dir.filePath("backup.json");
        QCOMPARE(run({"--store", db.path(), "dump", backup}), 0);
        db.faults().fail(FaultStore::Call::Write, 4000);
        QVERIFY_THROWS_EXCEPTION(EQuorStoreError, restoreBackup(db.faults(), backup, true));
        QCOMPARE(db.all().size(), 5000);
        QCOMPARE(restoreBackup(db.faults(), backup, true).count, 5000);

        // A file's fault is told before the store's, as when the file was
        // checked first: before the store is reached, and after it failed.
        QByteArray bad = settingsFileText(5000);
        bad.insert(bad.size() - 2, ",");
        const QString badFile = write(dir, bad);
        db.faults().fail(FaultStore::Call::Write, 10);
        QVERIFY_THROWS_EXCEPTION(EFileFormatError, importSettings(db.faults(), badFile));
        db.faults().clear();
        QByteArray errors;
        for (const char* command : {"import", "restore"}) {
            QCOMPARE(run({"--store", db.readOnlyLocation(), command, badFile}, nullptr, &errors),
                     2);
            QVERIFY2(errors.contains("import.json"), errors.constData());
        }
        QCOMPARE(db.all().size(), 5000);

        // An export written on the side: a failing read stops the writing, a
        // failing write the reading.
        db.faults().fail(FaultStore::Call::Next, 3000);
        QByteArray written;
        QVERIFY_THROWS_EXCEPTION(
            EQuorStoreError,
            writeSettingsFile(db.faults(), [&](const QByteArray& piece) { written += piece; }));
        QVERIFY(!written.isEmpty());
        QVERIFY(run({"--store", db.path(), "export", dir.filePath("fehlt/export.json")}, nullptr,
                    &errors) != 0);
        QVERIFY2(errors.contains("export.json"), errors.constData());
        QCOMPARE(run({"--store", db.path(), "export", "-"}, &written), 0);
        QCOMPARE(written.count("\"name\""), 5000);
    }

    // Two names that the store keeps alike (a lone surrogate is stored as
    // U+FFFD), in one batch: the second replaces the first and says so.
    void namesStoredAlike()
    {
        TestStore db;
        QTemporaryDir dir;
        const QByteArray json =
            R"({"settings":[{"name":"a\ud800"},{"name":"b"},{"name":"a\udbff","index":"0"}]})";
        QByteArray output;
        QCOMPARE(run({"--store", db.path(), "import", write(dir, json)}, &output), 0);
        QVERIFY2(output.contains("davon 1 ersetzt"), output.constData());
        QCOMPARE(db.all().size(), 2);
    }

    void importThenExportKeepsTheSettings()
    {
        TestStore db;
        QTemporaryDir dir;
        const QByteArray json = R"({"settings":[
            {"name":"Müller & Söhne","shortDescription":"ä","description":["a","","\tb"],
             "properties":{"edtDatei.Lines":["C:\\x"]}},
            {"name":"Zweiter","index":"1","description":[]}]})";
        QCOMPARE(run({"--store", db.path(), "import", write(dir, json)}), 0);
        QCOMPARE(db.all().size(), 2);
        QByteArray exported;
        QCOMPARE(run({"--store", db.path(), "export", "-"}, &exported), 0);
        QTemporaryDir second;
        const QString copy = second.filePath("copy.sqlite");
        QCOMPARE(run({"--store", copy, "import", write(dir, exported)}), 0);
        QByteArray again;
        QCOMPARE(run({"--store", copy, "export", "-"}, &again), 0);
        QCOMPARE(again, exported);
        QVERIFY(exported.contains("edtDatei.Lines"));
    }

    void dumpAndRestoreKeepEveryByte()
    {
        TestStore source;
        QByteArray every;
        for (int b = 0; b < 256; ++b)
            every.append(char(b));
        source.putNamedSetting("Müller & Söhne", "ä", {"x"});
        source.put({"DEU", "RIMDAL", "IMPORT", "STANDARD", "0"}, "Kopie", every);
        source.put(assignmentKey(), QString(), QByteArray());
        QTemporaryDir dir;
        const QString backup = dir.filePath("backup.json");
        QCOMPARE(run({"--store", source.path(), "dump", backup}), 0);

        QTemporaryDir other;
        const QString target = other.filePath("target.sqlite");
        QCOMPARE(run({"--store", target, "restore", backup}), 0);
        QByteArray first, second;
        QCOMPARE(run({"--store", source.path(), "dump", "-"}, &first), 0);
        QCOMPARE(run({"--store", target, "dump", "-"}, &second), 0);
        QCOMPARE(second, first);

        // A store that holds records is replaced only when told so.
        QByteArray errors;
        QVERIFY(run({"--store", target, "restore", backup}, nullptr, &errors) != 0);
        QVERIFY(errors.contains("--replace"));
        QCOMPARE(run({"--store", target, "restore", backup, "--replace"}), 0);
        QCOMPARE(run({"--store", target, "dump", "-"}, &second), 0);
        QCOMPARE(second, first);
    }

    // More records than the scans' and the writes' batches, the journal's
    // among them, come back byte for byte.
    void largeStoreComesBackWhole()
    {
        TestStore source, restored, imported;
        QTemporaryDir dir;
        QCOMPARE(run({"--store", source.path(), "import", write(dir, settingsFileText(2100))}), 0);
        source.putJournalEntries("IMPORT", 1, 300);
        const QString backup = dir.filePath("backup.json");
        QCOMPARE(run({"--store", source.path(), "dump", backup}), 0);
        QCOMPARE(run({"--store", restored.path(), "restore", backup}), 0);
        QByteArray first, second;
        QCOMPARE(run({"--store", source.path(), "dump", "-"}, &first), 0);
        QCOMPARE(run({"--store", restored.path(), "dump", "-"}, &second), 0);
        QCOMPARE(second, first);
        QCOMPARE(first.count("\"key\""), 2400);

        QCOMPARE(run({"--store", source.path(), "export", "-"}, &first), 0);
        QCOMPARE(run({"--store", imported.path(), "import", write(dir, first)}), 0);
        QCOMPARE(run({"--store", imported.path(), "export", "-"}, &second), 0);
        QCOMPARE(second, first);
        QCOMPARE(first.count("\"name\""), 2100);
    }

    // Export and dump write entry by entry what Qt's writer gives for the
    // whole document, texts of every kind among them.
    void exportAndDumpInQtsOwnForm()
    {
        QString every;
        for (char16_t u = 0; u < 0x100; ++u)
            every += QChar(u);
        const QStringList texts{every,
                                QStringLiteral("€ \uffff \U0001F600 ✓"),
                                QString(QChar(0xd800)) + "x",
                                QString(QChar(0xdc00)),
                                QString(QChar(0xd83d)),
                                QString()};
        for (const QString& text : texts) {
            QByteArray ours = "[";
            appendJsonString(ours, text);
            QCOMPARE(ours + "]", QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        }

        TestStore db;
        const QString printable = every.mid(1);
        db.put({"DEU", "VESKALO", "VESKALO", "Erste " + texts[1], "2"}, printable,
               formStoreBlob({{"z.Lines", {"b"}},
                              {"msText.Lines", {}},
                              {"\U0001F600.Lines", {printable, "", "zwei\nZeilen"}},
                              {"\uffee.Lines", {}},
                              {"z.Lines", {"zuletzt"}}}));
        db.put({"DEU", "VESKALO", "VESKALO", "Zweite", "0"}, QString(), QByteArray());
        db.put({"DEU", "RIMDAL", "IMPORT", printable, "0"}, texts[1], QByteArray("\0\xff", 2));
        QByteArray exported, dumped;
        QCOMPARE(run({"--store", db.path(), "export", "-"}, &exported), 0);
        QCOMPARE(exported, QJsonDocument(asBuilt(QJsonDocument::fromJson(exported).object()))
                               .toJson(QJsonDocument::Indented));
        QVERIFY(exported.contains("zuletzt") && !exported.contains("\"b\""));
        QVERIFY(exported.contains("\"zwei\\nZeilen\""));
        QCOMPARE(run({"--store", db.path(), "dump", "-"}, &dumped), 0);
        QCOMPARE(dumped, QJsonDocument(asBuilt(QJsonDocument::fromJson(dumped).object()))
                             .toJson(QJsonDocument::Compact));
        QCOMPARE(dumped.count("\"key\""), 3);
    }

    // The type is chosen before the limit: newer entries of another type
    // leave the limit to the type's own.
    void historyOfTypeBeforeLimit()
    {
        TestStore db;
        db.putJournalEntries("IMPORT", 1, 4);
        db.putJournalEntries("EXPORT", 5, 6);
        QByteArray json;
        QCOMPARE(run({"--store", db.path(), "history", "IMPORT", "--limit", "2", "--json"}, &json),
                 0);
        QStringList names;
        for (const QJsonValue entry : QJsonDocument::fromJson(json).array())
            names << entry["type"].toString() + QLatin1Char('=') + entry["name"].toString();
        QCOMPARE(names, (QStringList{"IMPORT=S4", "IMPORT=S3"}));
    }

    void standardsReport()
    {
        TestStore db;
        db.put(namedKey("Quelle LF"), "Kurz A", "eins\nzwei\n");
        db.put(namedKey("Geaendert"), "Kurz neu", "neu\r\n");
        db.put(standardKey("IMPORT"), "Kurz A", "eins\r\nzwei\r\n"); // line ends aside: equal
        db.put(standardKey("EXPORT"), "Kurz alt", "neu\r\n");        // short description drifted
        db.put(standardKey("BRIEF"), "Kurz weg", "x\r\n");           // its setting is gone
        db.put(assignmentKey(), QString(),
               formStoreBlob(
                   {{"scStanBez.Items", {"IMPORT=Quelle LF", "EXPORT=Geaendert", "BRIEF=Weg"}}}));
        QByteArray output;
        QCOMPARE(run({"--store", db.path(), "standards"}, &output), 1);
        QCOMPARE(QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts),
                 (QStringList{
                     "IMPORT: Standard vorhanden, zugeordnet „Quelle LF“, Einstellung vorhanden, "
                     "stimmt überein",
                     "EXPORT: Standard vorhanden, zugeordnet „Geaendert“, Einstellung vorhanden, "
                     "weicht ab",
                     "BRIEF: Standard vorhanden, zugeordnet „Weg“, Einstellung fehlt, weicht ab"}));

        // A missing standard is no drift; matching ones give status 0.
        db.put(standardKey("EXPORT"), "Kurz neu", "neu\r\n");
        db.sql("DELETE FROM einstellungen WHERE maske = 'BRIEF'");
        db.put(assignmentKey(), QString(),
               formStoreBlob({{"scStanBez.Items", {"IMPORT=Quelle LF", "EXPORT=Geaendert"}}}));
        QCOMPARE(run({"--store", db.path(), "standards"}, &output), 0);
        QVERIFY(output.contains("BRIEF: kein Standard, keine Zuordnung\n"));
        const auto before = db.all();
        QCOMPARE(db.all().size(), before.size()); // it only reads
    }

    void listAndShow()
    {
        TestStore db;
        db.putNamedSetting("Alpha", "Kurz A", {"Zeile"});
        db.put({"DEU", "RIMDAL", "IMPORT", "STANDARD", "0"}, "Kopie", "x");
        QByteArray output;
        QCOMPARE(run({"--store", db.path(), "list", "DEU", "VESKALO", "VESKALO"}, &output), 0);
        QCOMPARE(output, QByteArray("DEU/VESKALO/VESKALO/Alpha/0\tKurz A\n"));
        QCOMPARE(run({"--store", db.path(), "show", "DEU", "VESKALO", "VESKALO", "Alpha"}, &output),
                 0);
        QVERIFY(output.contains("Kurz A") && output.contains("Item0=Zeile"));
        QCOMPARE(run({"--store", db.path(), "show", "DEU", "VESKALO", "VESKALO", "Beta"}), 1);
        QCOMPARE(run({"--store", "/nonexistent-quor/x.sqlite", "list"}), 3);
    }

    // What an administrator mistypes: the documented status, a message that
    // says what is wrong, and every file in the folder as it was (no store,
    // backup or table made, none overwritten).
    void administratorsMistakes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("words");
        const QString s = "--store=%D/s.sqlite";
        QTest::newRow("export onto the store")
            << QStringList{s, "export", "%D/s.sqlite"} << 2 << QByteArray("selbst");
        QTest::newRow("dump onto the store")
            << QStringList{"dump", "%D/s.sqlite", s} << 2 << QByteArray("selbst");
        QTest::newRow("dump onto its journal")
            << QStringList{s, "dump", "%D/s.sqlite-journal"} << 2 << QByteArray("selbst");
        QTest::newRow("mistyped store")
            << QStringList{"--store", "%D/setings.sqlite", "dump", "%D/b.json"} << 3
            << QByteArray("existiert nicht");
        QTest::newRow("empty file") << QStringList{"--store", "%D/leer.sqlite", "list"} << 3
                                    << QByteArray("keine Einstellungsdatenbank");
        // The engine's code, for support, below its words.
        QTest::newRow("no database at all")
            << QStringList{"--store", "%D/kaputt.sqlite", "list"} << 3
            << QByteArray("Die Datei ist keine Einstellungsdatenbank.\nMeldung: file is not a "
                          "database\nCode: SQLite 26");
        QTest::newRow("another program's database")
            << QStringList{"--store", "%D/fremd.sqlite", "import", "%D/gut.json"} << 3
            << QByteArray("keine Einstellungsdatenbank");
        QTest::newRow("nul in a name")
            << QStringList{s, "import", "%D/nulzeichen.json"} << 1 << QByteArray("Eintrag 2");
        QTest::newRow("an empty name")
            << QStringList{s, "import", "%D/leername.json"} << 1 << QByteArray("Eintrag 2");
        QTest::newRow("a setting called STANDARD")
            << QStringList{s, "import", "%D/standard.json"} << 1 << QByteArray("„STANDARD“");
        QTest::newRow("a name twice") << QStringList{s, "import", "%D/doppelt.json"} << 2
                                      << QByteArray("Eintrag 1 und Eintrag 3");
        QTest::newRow("unknown field")
            << QStringList{s, "import", "%D/tippfehler.json"} << 2 << QByteArray("shortDesciption");
        QTest::newRow("a record twice")
            << QStringList{s, "restore", "--replace", "%D/sicherung.json"} << 2
            << QByteArray("Datensatz 1 und Datensatz 2");
        QTest::newRow("password in capitals")
            << QStringList{"--store", "POSTGRESQL://anna:geheim@127.0.0.1:1/quor", "list"} << 3
            << QByteArray("anna@127.0.0.1:1");
        QTest::newRow("client key's passphrase")
            << QStringList{"--store", "postgresql://anna@127.0.0.1:1/quor?sslpassword=geheim",
                           "list"}
            << 3 << QByteArray("anna@127.0.0.1:1");
        QTest::newRow("client key's passphrase, key=value")
            << QStringList{"--store", "host=127.0.0.1 port=1 user=anna sslpassword=geheim", "list"}
            << 3 << QByteArray("user=anna");
        QTest::newRow("unknown option")
            << QStringList{"--stroe", "%D/s.sqlite", "list"} << 2 << QByteArray("--help");
        QTest::newRow("replace elsewhere")
            << QStringList{s, "import", "%D/gut.json", "--replace"} << 2 << QByteArray("restore");
    }

    void administratorsMistakes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, words);
        QTemporaryDir dir;
        auto file = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(name + f.errorString()));
            f.write(bytes);
        };
        {
            auto store = openStore(dir.filePath("s.sqlite"), TOpen::Create);
            inStoreAccess(
                *store, [&] { store->insert(namedKey("Alpha"), "kurz", "text"); }, TAccess::Write);
            auto foreign = openStore(dir.filePath("fremd.sqlite"), TOpen::Create);
            dynamic_cast<TSqlStore&>(*foreign).execute("ALTER TABLE einstellungen RENAME TO kasse");
        }
        file("leer.sqlite", {});
        file("kaputt.sqlite", QByteArray(4096, 'j'));
        file("gut.json", R"({"settings":[{"name":"Neu"}]})");
        file("nulzeichen.json", R"({"settings":[{"name":"a"},{"name":"b\u0000c"}]})");
        file("leername.json", R"({"settings":[{"name":"a"},{"name":""}]})");
        file("standard.json", R"({"settings":[{"name":"STANDARD"}]})");
        file("doppelt.json", R"({"settings":[{"name":"x"},{"name":"y"},{"name":"x"}]})");
        file("tippfehler.json", R"({"settings":[{"name":"x","shortDesciption":"k"}]})");
        file("sicherung.json",
             R"({"format":"quor-store","version":1,"records":[)"
             R"({"key":["DEU","A","B","C","0"],"kurzbeschreibung":"","daten":""},)"
             R"({"key":["DEU","A","B","C","0"],"kurzbeschreibung":"x","daten":""}]})");
        QMap<QString, QByteArray> before;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            before.insert(name, f.readAll());
        }
        QByteArray errors;
        QCOMPARE(run(args.replaceInStrings("%D", dir.path()), nullptr, &errors), status);
        QVERIFY2(errors.contains(words), errors.constData());
        QVERIFY(!errors.contains("geheim"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before.keys());
        for (auto it = before.begin(); it != before.end(); ++it) {
            QFile f(dir.filePath(it.key()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == it.value(), qPrintable(it.key()));
        }
    }

    void importSaysWhatItDid()
    {
        TestStore db;
        db.putNamedSetting("Alt", "alt");
        QTemporaryDir dir;
        QByteArray output;
        QCOMPARE(run({"import",
                      write(dir, "{\"settings\":[{\"name\":\"Alt\"},{\"name\":\"Neu\\u001b[2J\"},"
                                 "{\"name\":\"Kein Standard zugeordnet\"}]}"),
                      "--store", db.path()},
                     &output),
                 0);
        // A setting named like the list's marker is stored data like any other.
        QCOMPARE(output, QByteArray("ersetzt: „Alt“\n3 benannte Einstellungen eingelesen, davon 1 "
                                    "ersetzt.\n"));
        QCOMPARE(run({"--store", db.path(), "list", "DEU", "VESKALO", "VESKALO"}, &output), 0);
        QVERIFY2(output.contains("Neu\\x1b[2J"), output.constData());
    }

    // The help comes from the command table: every command and each option
    // with its description, and per command its own options.
    void helpNamesEveryCommandAndOption()
    {
        QByteArray output;
        QCOMPARE(run({"--help"}, &output), 0);
        for (const char* words : {"list [SPRACHE", "restore DATEI.json", "history [TYP]",
                                  "--store ORT", "(restore) einen Speicher", "(history) als JSON",
                                  "--limit N", "-v, --version", "Exit-Status"})
            QVERIFY2(output.contains(words), words);
        QCOMPARE(run({"history", "--help"}, &output), 0);
        QVERIFY(output.startsWith("Aufruf: quorstore [--store ORT] history"));
        QVERIFY(output.contains("--json") && !output.contains("--replace"));
        QByteArray errors;
        QCOMPARE(run({"history", "--limit", "0"}, nullptr, &errors), 2);
        QVERIFY(errors.contains("--limit"));
    }

    // What scripts see of the program itself: its exit statuses.
    void exitStatusesOfTheProgram()
    {
        TestStore db;
        db.putNamedSetting("Alpha", "kurz");
        QByteArray output;
        QCOMPARE(runProcess({"--version"}, &output), 0);
        QVERIFY(output.startsWith("quorstore "));
        QCOMPARE(runProcess({}), 2);
        QCOMPARE(runProcess({"--store", db.path(), "show", "DEU", "VESKALO", "VESKALO", "Beta"}),
                 1);
        QCOMPARE(runProcess({"--store", db.path(), "list"}, &output), 0);
        QVERIFY(output.contains("Alpha"));
        QCOMPARE(runProcess({"--store", "/nonexistent-quor/x.sqlite", "list"}), 3);
    }

    // A file that can be read once only (a pipe) is read whole, before the
    // store is touched; it is never opened again inside the write.
    void importAndRestoreFromAPipe()
    {
#ifdef Q_OS_WIN
        QSKIP("no /dev/stdin");
#endif
        TestStore db;
        QByteArray output;
        QCOMPARE(runProcess({"--store", db.path(), "import", "/dev/stdin"}, &output,
                            R"({"settings":[{"name":"Gepipt","shortDescription":"kurz"}]})"),
                 0);
        QCOMPARE(runProcess({"--store", db.path(), "dump", "-"}, &output), 0);
        const QByteArray backup = output;
        QVERIFY(backup.contains("Gepipt"));
        QCOMPARE(runProcess({"--store", db.path(), "restore", "/dev/stdin", "--replace"}, &output,
                            backup),
                 0);
        QCOMPARE(runProcess({"--store", db.path(), "list"}, &output), 0);
        QVERIFY2(output.contains("Gepipt/0\tkurz"), output.constData());
    }

    // A reading command never makes the settings table on a server.
    void serverWithoutTableStaysEmpty()
    {
        TestStore db;
        if (!db.isPostgres())
            QSKIP("a PostgreSQL matter");
        db.sql("CREATE SCHEMA leer");
        const QString bare = QString(db.path()).replace(
            QRegularExpression("search_path%3D[a-z0-9_]+"), "search_path%3Dleer");
        QByteArray errors;
        QCOMPARE(run({"--store", bare, "list"}, nullptr, &errors), 3);
        QVERIFY2(errors.contains("keine Einstellungstabelle"), errors.constData());
        QTemporaryDir dir;
        QCOMPARE(run({"--store", bare, "import", write(dir, R"({"settings":[]})")}), 0);
        QCOMPARE(run({"--store", bare, "list"}), 0);
        db.sql("DROP SCHEMA leer CASCADE");
    }

    // The tool posts as the window does, journals each copy it writes, and
    // refreshes only what drifted.
    void postRefreshAndHistory()
    {
        TestStore db;
        db.put(namedKey("Alpha"), "Kurz A", "eins\nzwei\n");
        db.put(namedKey("Beta"), "Kurz B",
               "\xEF\xBB\xBF"
               "beta\r\n");
        const QStringList store{"--store", db.path()};
        QByteArray output;
        QCOMPARE(run(store + QStringList{"post", "IMPORT=Alpha", "EXPORT=Beta"}, &output), 0);
        QCOMPARE(output, QByteArray("IMPORT: „Alpha“ ist Standard\nEXPORT: „Beta“ ist Standard\n"));
        QCOMPARE(db.blob(standardKey("IMPORT")), QByteArray("eins\r\nzwei\r\n"));
        QCOMPARE(db.blob(standardKey("EXPORT")), db.blob(namedKey("Beta")));
        const TFormProperties entry = parseFormStoreBlob(db.blob(assignmentKey()));
        const TStringList* lines = findFormProperty(entry, "scStanBez.Items");
        QCOMPARE(lines->Lines(), (QStringList{"IMPORT=Alpha", "EXPORT=Beta"}));

        auto journal = [&] {
            QByteArray json;
            run(store + QStringList{"history", "--json"}, &json);
            return QJsonDocument::fromJson(json).array();
        };
        QCOMPARE(journal().size(), 2);
        const QJsonObject newest = journal().first().toObject();
        QCOMPARE(newest["type"].toString(), QStringLiteral("EXPORT"));
        QCOMPARE(newest["name"].toString(), QStringLiteral("Beta"));
        QCOMPARE(newest["frontEnd"].toString(), QStringLiteral("Werkzeug"));
        QCOMPARE(newest["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(db.blob(standardKey("EXPORT")),
                                                              QCryptographicHash::Sha256)
                                         .toHex()));
        QCOMPARE(run(store + QStringList{"history", "IMPORT", "--limit", "1"}, &output), 0);
        QCOMPARE(output.count('\n'), 1);
        QVERIFY(output.contains("IMPORT  „Alpha“"));

        // Alpha changed: only IMPORT is copied anew, and only it journaled.
        db.put(namedKey("Alpha"), "Kurz A2", "drei\n");
        QCOMPARE(run(store + QStringList{"post", "--refresh"}, &output), 0);
        QVERIFY2(output.contains("IMPORT: „Alpha“ ist Standard") &&
                     output.contains("EXPORT: Standard vorhanden") &&
                     output.contains("stimmt überein"),
                 output.constData());
        QCOMPARE(db.find(standardKey("IMPORT"))->kurzbeschreibung, QStringLiteral("Kurz A2"));
        QCOMPARE(journal().size(), 3);

        // A standard whose setting is gone is told of and left alone.
        db.sql("DELETE FROM einstellungen WHERE bezeichnung = 'Beta'");
        QCOMPARE(run(store + QStringList{"post", "--refresh", "EXPORT"}, &output), 1);
        QVERIFY(output.contains("„Beta“ fehlt"));
        QVERIFY(db.find(standardKey("EXPORT")));
        QCOMPARE(journal().size(), 3);
    }

    void postRefusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("nothing") << QStringList{"post"} << 2;
        QTest::newRow("name missing") << QStringList{"post", "IMPORT"} << 2;
        QTest::newRow("unknown type") << QStringList{"post", "INPORT", "Alpha"} << 2;
        QTest::newRow("marker standard") << QStringList{"post", "IMPORT", "STANDARD"} << 2;
        QTest::newRow("marker none") << QStringList{"post", "EXPORT=Kein Standard zugeordnet"} << 2;
        QTest::newRow("type twice") << QStringList{"post", "BRIEF=Alpha", "BRIEF=Alpha"} << 2;
        QTest::newRow("option of another") << QStringList{"post", "--json", "IMPORT=Alpha"} << 2;
        QTest::newRow("refresh of a bad type") << QStringList{"post", "--refresh", "ALLES"} << 2;
    }

    void postRefusesBadArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        TestStore db;
        db.putNamedSetting("Alpha", "kurz");
        QByteArray errors;
        QCOMPARE(run(QStringList{"--store", db.path()} + args, nullptr, &errors), status);
        QCOMPARE(db.all().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestQuorStore)
#include "tst_quorstore.moc"
