// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorexception.h"
#include "storeopen.h"
#include "suiteconfig.h"
#include "tool.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

class TestSuiteConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The attributes of every element of an XML file, by the element's name;
    // empty when the file does not parse.
    static QList<QPair<QString, QXmlStreamAttributes>> elementsOf(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QXmlStreamReader xml(&file);
        QList<QPair<QString, QXmlStreamAttributes>> elements;
        while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd())
            if (xml.isStartElement())
                elements.append({xml.name().toString(), xml.attributes()});
        if (xml.hasError())
            return {};
        return elements;
    }

    QString writeFile(const QString& name, const QByteArray& text)
    {
        if (text.isNull())
            return m_dir.filePath(name + QStringLiteral(".absent"));
        QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return path;
    }

private slots:
    void precedence_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("origin");
        const int machine = int(TSettingOrigin::Machine), user = int(TSettingOrigin::User),
                  environment = int(TSettingOrigin::Environment),
                  none = int(TSettingOrigin::Default);
        QTest::newRow("machine over user and environment")
            << QByteArray("Store=/srv/m.sqlite\n") << QByteArray("Store=/home/u.sqlite\n")
            << QByteArray("/tmp/e.sqlite") << "/srv/m.sqlite" << machine;
        QTest::newRow("user over environment")
            << QByteArray() << QByteArray("[General]\nStore=/home/u.sqlite\n")
            << QByteArray("/tmp/e.sqlite") << "/home/u.sqlite" << user;
        QTest::newRow("a commented machine file counts as none")
            << QByteArray("; Store=/srv/m.sqlite\n") << QByteArray() << QByteArray("/tmp/e.sqlite")
            << "/tmp/e.sqlite" << environment;
        QTest::newRow("an empty value counts as none")
            << QByteArray("Store=\n") << QByteArray("Mandant=3\n") << QByteArray("/tmp/e.sqlite")
            << "/tmp/e.sqlite" << environment;
        QTest::newRow("named nowhere")
            << QByteArray() << QByteArray() << QByteArray() << QString() << none;
        QTest::newRow("several hosts unquoted")
            << QByteArray(
                   "Store=postgresql://db1:5432,db2:5432/quor?target_session_attrs=primary\n")
            << QByteArray() << QByteArray()
            << "postgresql://db1:5432,db2:5432/quor?target_session_attrs=primary" << machine;
        QTest::newRow("key=value pairs quoted")
            << QByteArray() << QByteArray("Store=\"host=db1 dbname=quor user=kasse\"\n")
            << QByteArray() << "host=db1 dbname=quor user=kasse" << user;
    }

    void precedence()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, environment);
        QFETCH(QString, value);
        QFETCH(int, origin);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const TSettingsPlaces places{writeFile(tag + ".machine.conf", machine),
                                     writeFile(tag + ".user.conf", user), QSettings::IniFormat};
        if (environment.isNull())
            qunsetenv(kStoreVariable);
        else
            qputenv(kStoreVariable, environment);
        const TSettingValue found = suiteSetting(TSuiteSetting::Store, places);
        QCOMPARE(found.value, value);
        QCOMPARE(int(found.origin), origin);
        if (found.origin == TSettingOrigin::Machine)
            QCOMPARE(found.place, places.machine);
    }

    // The templates an administrator loads into Group Policy set the very key
    // and values the program reads, and each language names all they show.
    void policyTemplates_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("de-DE") << "de-DE";
        QTest::newRow("en-US") << "en-US";
    }

    void policyTemplates()
    {
        QFETCH(QString, language);
        const auto admx = elementsOf(POLICIES_DIR "/quor.admx");
        QVERIFY(!admx.isEmpty());
        QSet<QString> values, strings, presentations;
        int policies = 0;
        for (const auto& [name, attributes] : admx) {
            if (name == "policy") {
                ++policies;
                QCOMPARE(attributes.value("key").toString(), QLatin1String(kSuitePolicyKey));
            }
            if (name == "text")
                values << attributes.value("valueName").toString();
            for (const auto& attribute : attributes) {
                const QString text = attribute.value().toString();
                if (text.startsWith("$(string."))
                    strings << text.mid(9).chopped(1);
                if (text.startsWith("$(presentation."))
                    presentations << text.mid(15).chopped(1);
            }
        }
        QCOMPARE(policies, 2);
        QCOMPARE(values, (QSet<QString>{kStoreValueName, kMandantValueName}));

        const auto adml = elementsOf(POLICIES_DIR "/" + language + "/quor.adml");
        QVERIFY(!adml.isEmpty());
        QSet<QString> defined, presented;
        for (const auto& [name, attributes] : adml) {
            if (name == "string")
                defined << attributes.value("id").toString();
            if (name == "presentation")
                presented << attributes.value("id").toString();
        }
        QVERIFY2(defined.contains(strings),
                 qPrintable(QStringList((strings - defined).values()).join(' ')));
        QCOMPARE(presented, presentations);
    }

    // A service= address found in the shop's pg_service.conf: in the folder the
    // program names when PGSYSCONFDIR is unset, or in the one it names. The
    // service leads to a port where no server listens; the host tried shows
    // that it was found.
    void serviceFile_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("the program's folder") << false;
        QTest::newRow("PGSYSCONFDIR kept") << true;
    }

    void serviceFile()
    {
        QFETCH(bool, named);
        QTemporaryDir root;
        QString folder = root.filePath("quor");
        if (named) {
            folder = root.filePath("eigen");
            qputenv("PGSYSCONFDIR", QDir::toNativeSeparators(folder).toLocal8Bit());
        } else {
#ifndef Q_OS_WIN
            QSKIP("Debian's client library reads /etc/postgresql-common itself");
#endif
            qunsetenv("PGSYSCONFDIR");
            qputenv("PROGRAMDATA", QDir::toNativeSeparators(root.path()).toLocal8Bit());
        }
        QVERIFY(QDir().mkpath(folder));
        QFile services(folder + "/pg_service.conf");
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[filiale]\nhost=127.0.0.1\nport=1\ndbname=quor\nconnect_timeout=2\n");
        services.close();
        try {
            openStore("service=filiale");
            QFAIL("reached a server that is not there");
        } catch (const EQuorStoreError& e) {
            QVERIFY2(e.Message().contains("127.0.0.1"), qPrintable(e.Message()));
        }
        qunsetenv("PGSYSCONFDIR");
    }

    // What support is told: the store and the tenant in effect, where each
    // came from, and never the password in the address.
    void configCommand()
    {
#ifdef Q_OS_WIN
        QSKIP("the user's settings are in the registry there");
#endif
        if (suiteSetting(TSuiteSetting::Store).origin == TSettingOrigin::Machine ||
            suiteSetting(TSuiteSetting::Mandant).origin == TSettingOrigin::Machine)
            QSKIP("this machine's own settings take precedence");
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkpath("quor"));
        QFile file(config.filePath("quor/quor.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Mandant=Filiale 3\n");
        file.close();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv(kStoreVariable, "postgresql://kasse:geheim@db1/quor");
        qputenv(kMandantVariable, "Filiale 9");

        struct Captured final : quorstore::TConsole {
            QByteArray output;
            void out(const QByteArray& bytes) override { output += bytes; }
            void err(const QByteArray& bytes) override { output += bytes; }
        } console;
        QCOMPARE(quorstore::run({"quorstore", "config"}, console), int(quorstore::Ok));
        const QString shown = QString::fromUtf8(console.output);
        QVERIFY2(!shown.contains("geheim"), qPrintable(shown));
        QVERIFY2(shown.contains("postgresql://kasse@db1/quor\n  aus Umgebung: QUOR_STORE"),
                 qPrintable(shown));
        QVERIFY2(shown.contains("Filiale 3\n  aus Benutzer: " + file.fileName()),
                 qPrintable(shown));
    }
};

QTEST_GUILESS_MAIN(TestSuiteConfig)
#include "tst_suiteconfig.moc"
