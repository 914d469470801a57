// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorinfo.h"
#include "quorlog.h"
#include "quorprogramm.h"
#include "windowfixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{
QList<QByteArray> linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}
} // namespace

class TestReportLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

private Q_SLOTS:
    void initTestCase()
    {
        m_log = m_dir.filePath("log/rimdal.log");
        TLogSetup setup;
        setup.program = "rimdal";
        setup.file = m_log;
        installLog(setup);
    }

    void init() { QFile::remove(m_log); }

    void failedPostingLeavesOneLine()
    {
        WindowFixture f;
        f.db.putNamedSetting("Alpha", "Kurz Alpha", {"Alpha"});
        QVERIFY(f.open());
        QVERIFY(f.choose("cmbImport", "Alpha"));
        f.db.faults().fail(FaultStore::Call::Commit);
        f.post();
        QCOMPARE(f.reports.methods(), QStringList{"TfrmRimdal.acBuchenExecute"});
        // The platform's own warnings (a window system's) may stand beside it.
        QList<QByteArray> lines = linesOf(m_log);
        const QByteArray all = lines.join('\n');
        lines.removeIf([](const QByteArray& line) { return !line.contains(" TfrmRimdal."); });
        QVERIFY2(lines.size() == 1, all.constData());
        QVERIFY2(
            lines[0].contains(" rimdal ") &&
                lines[0].contains("TfrmRimdal.acBuchenExecute [DiskError] " + f.db.path().toUtf8()),
            lines[0].constData());
    }

    // The store configured with its password in the address, not reached.
    void noPasswordInTheLog()
    {
        qputenv("QUOR_STORE", "postgresql://kasse:geheim@127.0.0.1:1/quor?connect_timeout=2");
        QuorProgramm().SetStore(nullptr);
        try {
            QuorProgramm().Store();
            QFAIL("reached a server that is not there");
        } catch (const std::exception& e) {
            QuorInfo().RegisterException("TfrmRimdal.FormCreate", e, false);
        }
        const QList<QByteArray> lines = linesOf(m_log);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("[Unreachable] postgresql://kasse@127.0.0.1:1/quor"),
                 lines[0].constData());
        QVERIFY2(!lines[0].contains("geheim"), lines[0].constData());
    }

    // Each host the address names is traced as it is tried; the password is
    // in none of it.
    void verboseTracesTheHostsTried()
    {
        QProcess tool;
        tool.start(QUORSTORE_BIN,
                   {"--verbose", "--store",
                    "postgresql://kasse:geheim@127.0.0.1:1,127.0.0.1:2/quor?connect_timeout=2",
                    "standards"});
        QVERIFY(tool.waitForFinished(30000));
        const QByteArray errors = tool.readAllStandardError();
        QCOMPARE(tool.exitCode(), 3);
        QVERIFY2(errors.contains("trying 127.0.0.1:1\n") &&
                     errors.contains("trying 127.0.0.1:2\n") &&
                     errors.contains("no connection: Unreachable"),
                 errors.constData());
        QVERIFY2(!errors.contains("geheim"), errors.constData());
    }

    void rotatesAtItsBound_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("older");
        // Each entry is ten bytes.
        QTest::newRow("below") << 40 << 3 << 3 << 0;
        QTest::newRow("reaching it") << 30 << 3 << 3 << 0;
        QTest::newRow("past it") << 30 << 4 << 1 << 3;
        QTest::newRow("twice, the oldest gone") << 20 << 5 << 1 << 2;
        QTest::newRow("one entry longer than the bound") << 5 << 1 << 1 << 0;
    }

    void rotatesAtItsBound()
    {
        QFETCH(int, bound);
        QFETCH(int, entries);
        QFETCH(int, current);
        QFETCH(int, older);
        const QString path = m_dir.filePath(QString("rotate-%1-%2.log").arg(bound).arg(entries));
        {
            TRotatingLogFile file(path, bound);
            for (int i = 0; i < entries; ++i)
                file.append(QByteArray::number(i).rightJustified(9, '0') + '\n');
        }
        QCOMPARE(linesOf(path).size(), current);
        QCOMPARE(linesOf(path + ".1").size(), older);
        QCOMPARE(linesOf(path).last(), QByteArray::number(entries - 1).rightJustified(9, '0'));
    }
};

QTEST_MAIN(TestReportLog)
#include "tst_reportlog.moc"
