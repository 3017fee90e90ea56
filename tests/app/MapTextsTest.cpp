// A broken map's reason in both front ends: velmora-cli says it in the very words it always has,
// the windows in Chinese, naming the line. Every reason the map reader gives is in the table.
#include <QAbstractButton>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <cerrno>

#include "AppTest.h"
#include "CliProcess.h"
#include "MapFile.h"
#include "RescueTexts.h"
#include "TempDir.h"

namespace {

const std::string Head = "# current_pos  current_status  current_pass\n";

// The line number is written twice in a row, in the english text and in line, and the two must
// agree: the first is checked against the terminal, the second against the parsed flaw and the
// Chinese text.
struct FlawCase {
    const char* name;
    std::string map;
    std::string english;  // after "broken map PATH: "
    size_t line;          // 0: none named
};

const std::vector<FlawCase>& Cases() {
    // Three reasons stand in two rows each: unknown status, text after the status, and a block
    // that overlaps or comes too early. The 16 rows thus give 13 different reasons.
    static const std::vector<FlawCase> cases = {
        {"current position not a number", Head + "zz ? 1\n",
         "line 2: current position is not a number", 2},
        {"current position too large", Head + "0xFFFFFFFFFFFFFFFFFF ? 1\n",
         "line 2: current position does not fit", 2},
        {"current status unknown", Head + "0x0 X 1\n", "line 2: unknown status", 2},
        {"pass not a number", Head + "0x0 ? x\n", "line 2: pass is not a number", 2},
        {"pass out of range", Head + "0x0 ? 0\n0x0 0x10000 ?\n", "line 2: pass out of range", 2},
        {"text after the current status", Head + "0x0 ? 1 junk\n",
         "line 2: unexpected text after the status", 2},
        {"position not a number", Head + "0x0 ? 1\nq 0x10 ?\n", "line 3: position is not a number",
         3},
        {"position too large", Head + "0x0 ? 1\n99999999999999999999 0x10 ?\n",
         "line 3: position does not fit", 3},
        {"size not a number", Head + "0x0 ? 1\n0x0 0x10k ?\n", "line 3: size is not a number", 3},
        {"size too large", Head + "0x0 ? 1\n0x0 0x1FFFFFFFFFFFFFFFF ?\n",
         "line 3: size does not fit", 3},
        {"block status unknown", Head + "\n0x0 ? 1\n0x0 0x10000 Q\n", "line 4: unknown status", 4},
        {"text after a block's status", Head + "0x0 ? 1\n0x0 0x10000 ? junk\n",
         "line 3: unexpected text after the status", 3},
        {"block beyond the largest size", Head + "0x0 ? 1\n0x7FFFFFFFFFFFFFFF 0x10 ?\n",
         "line 3: block ends beyond the largest size", 3},
        {"overlapping blocks", Head + "0x0 ? 1\n0x0 0x8000 +\n0x4000 0x8000 +\n",
         "line 4: block overlaps or comes before the one above", 4},
        {"blocks out of order", Head + "0x0 ? 1\n0x8000 0x8000 +\n0x0 0x8000 +\n",
         "line 4: block overlaps or comes before the one above", 4},
        {"no current position line", "# only a comment\n\n", "no current position line", 0},
    };
    return cases;
}

}  // namespace

class TestMapTexts : public QObject {
    Q_OBJECT

private slots:
    // Each row goes two ways: as a file through velmora-cli, and as text through ParseMapFile,
    // whose flaw is handed to RescueFaultText. The first failed check leaves the method, so later
    // rows are then not tried; the row's name tells which one failed.
    void eachReasonInBothLanguages() {
        velmora::test::TempDir dir;
        const std::string map = dir.file("disc.map");
        // The source must exist, so that the map is what the run fails on.
        QVERIFY(velmora::test::WriteFileBytes(dir.file("disc.img"), std::string(65536, 'x')));
        QSet<QString> chinese;
        for (const FlawCase& c : Cases()) {
            const QByteArray name = c.name;
            // Every row overwrites the same file, so the path in the messages stays the same.
            QVERIFY2(velmora::test::WriteFileBytes(map, c.map), name);
            const velmora::test::CliResult r = velmora::test::RunCli(
                {"--rescue", dir.file("disc.img"), dir.file("disc.copy"), "--map", map});
            QVERIFY2(r.status == 2, name);
            // The whole of stderr is compared, so an extra line or a missing newline fails too.
            QCOMPARE(
                QString::fromStdString(r.err),
                QString::fromStdString("velmora-cli: broken map " + map + ": " + c.english + "\n"));
            QCOMPARE(QString::fromStdString(r.out), QString());

            velmora::MapFlaw flaw;
            try {
                // A map that parses reaches QFAIL, which returns, so an empty flaw is never
                // checked below.
                velmora::ParseMapFile(c.map);
                QFAIL(name + " parsed");
            } catch (const velmora::MapError& e) {
                flaw = e.flaw();
            }
            QCOMPARE(flaw.line, c.line);
            const QString box = velmora::RescueFaultText(
                {.code = velmora::RescueFault::MapBroken, .path = map, .flaw = flaw}, "");
            const QString head = QStringLiteral("坏区图 ") + QString::fromStdString(map) +
                                 QStringLiteral(" 已损坏，不能使用（");
            QVERIFY2(box.startsWith(head) && box.endsWith(QStringLiteral("）")), qPrintable(box));
            // Sound only after the check above: head is cut from the front and the one closing
            // bracket from the end, leaving for example "第 2 行：" and the reason.
            const QString reason = box.mid(head.size()).chopped(1);
            QVERIFY2(!reason.isEmpty(), name);
            // Chinese throughout: no word of the terminal's English.
            QVERIFY2(!reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                     qPrintable(reason));
            if (c.line > 0) {
                QVERIFY2(reason.startsWith(QStringLiteral("第 %1 行：").arg(c.line)),
                         qPrintable(reason));
            }
            chinese.insert(c.line > 0 ? reason.mid(reason.indexOf(QStringLiteral("：")) + 1)
                                      : reason);
        }
        // Two reasons that the terminal tells apart are told apart in the windows too.
        QSet<std::string> english;
        for (const FlawCase& c : Cases())
            english.insert(c.line > 0 ? c.english.substr(c.english.find(": ") + 2) : c.english);
        // Only the counts are compared: two reasons sharing one Chinese text would make the left
        // side smaller.
        QCOMPARE(chinese.size(), english.size());
    }

    // A map that no save could make: the engine's fault, the terminal's line as it always was.
    void aMapThatCannotBeWritten() {
        velmora::test::TempDir dir;
        QVERIFY(velmora::test::WriteFileBytes(dir.file("disc.img"), std::string(4096, 'x')));
        // The folder "gone" is never made, so the map cannot be created there.
        const std::string map = dir.file("gone/disc.map");
        const velmora::test::CliResult r = velmora::test::RunCli(
            {"--rescue", dir.file("disc.img"), dir.file("disc.copy"), "--map", map});
        QCOMPARE(r.status, 2);
        QCOMPARE(QString::fromStdString(r.err),
                 QString::fromStdString("velmora-cli: cannot write map " + map +
                                        ": No such file or directory\n"));
        // The run must give up over the map before it creates the target.
        QVERIFY(!QFile::exists(QString::fromStdString(dir.file("disc.copy"))));
        QCOMPARE(
            velmora::RescueFaultText(
                {.code = velmora::RescueFault::MapNotWritable, .path = map, .error = ENOENT}, ""),
            QStringLiteral("无法写入坏区图 ") + QString::fromStdString(map) +
                QStringLiteral("：文件或文件夹不存在"));
    }
};

// The class is defined in a .cpp file, so the .moc include must follow it; without that, the code
// moc generates for Q_OBJECT would be missing at link time.
VELMORA_TEST_MAIN(TestMapTexts)
#include "MapTextsTest.moc"
