// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

const QStringList pictureNames{QStringLiteral("stop.bmp"), QStringLiteral("go.bmp"),
                               QStringLiteral("pause.bmp")};

/// The size of the huge picture: a whole bitmap of 4096 x 4096 pixels, 50 MB.
constexpr qint64 HugePictureBytes = 54 + qint64(4096) * 3 * 4096;

/// What is wrong with the three picture files.
enum class Fault { Missing, Empty, Truncated, NotABitmap, Directory, ModeZero, ReadError, Huge, HugeHeader };

/// The 54-byte header of an uncompressed 24-bit bitmap of @p width x @p height.
QByteArray bitmapHeader(qint32 width, qint32 height)
{
    const qint32 row = (width * 3 + 3) / 4 * 4;
    const qint64 pixels = qint64(row) * height;
    QByteArray header(54, '\0');
    auto put16 = [&header](int at, quint16 value) { qToLittleEndian(value, header.data() + at); };
    auto put32 = [&header](int at, quint32 value) { qToLittleEndian(value, header.data() + at); };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, quint32(54 + pixels));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, quint32(pixels));
    return header;
}

QByteArray smallBitmap()
{
    QImage image(76, 33, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// Puts the three picture files of @p folder in the state of @p fault.
bool applyFault(const QDir &folder, Fault fault)
{
    if (fault == Fault::Huge) {
        // One file under the three names.
        const QString first = folder.filePath(pictureNames.first());
        QFile file(first);
        const QByteArray header = bitmapHeader(4096, 4096);
        if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
            !file.resize(HugePictureBytes))
            return false;
        file.close();
        for (const QString &name : pictureNames.mid(1))
            if (!QFile::link(first, folder.filePath(name)) && !QFile::copy(first, folder.filePath(name)))
                return false;
        return true;
    }
    for (const QString &name : pictureNames) {
        const QString path = folder.filePath(name);
        bool ok = true;
        switch (fault) {
        case Fault::Missing:
            break;
        case Fault::Empty:
            ok = writeFile(path, {});
            break;
        case Fault::Truncated: {
            const QByteArray whole = smallBitmap();
            ok = writeFile(path, whole.left(whole.size() / 2));
            break;
        }
        case Fault::NotABitmap: {
            QImage image(76, 33, QImage::Format_RGB32);
            image.fill(Qt::green);
            ok = image.save(path, "PNG");
            break;
        }
        case Fault::Directory:
            ok = folder.mkdir(name);
            break;
        case Fault::ModeZero:
            ok = writeFile(path, smallBitmap()) && QFile::setPermissions(path, {});
            break;
        case Fault::ReadError:
            // A file that opens but whose first byte cannot be read (EIO).
            ok = QFile::link(QStringLiteral("/proc/self/mem"), path);
            break;
        case Fault::HugeHeader:
            ok = writeFile(path, bitmapHeader(30000, 30000) + QByteArray(4096, '\0'));
            break;
        case Fault::Huge:
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

/// The bytes this process has read so far, from files, pipes and sockets
/// alike; -1 when the system does not say.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

/// Whether this process can read the bytes of @p path.
bool canRead(const QString &path)
{
    QFile file(path);
    char byte = 0;
    return file.open(QIODevice::ReadOnly) && file.read(&byte, 1) == 1;
}

/// What a status box shows at (3, 3): the picture that could be read is
/// white; a stand-in is filled in its state's colour.
QColor expectedAtCorner(LineState state, bool standIn)
{
    if (!standIn)
        return Qt::white;
    switch (state) {
    case LineState::Running:
        return QColor(0, 176, 0);
    case LineState::Paused:
        return QColor(255, 176, 0);
    case LineState::Idle:
        break;
    }
    return QColor(255, 0, 0);
}

const QStringList captionPrefix{QStringLiteral("Start Timer "), QStringLiteral("Stop Timer "),
                                QStringLiteral("Restart Timer ")};

void pressKeypad(int key)
{
    QVERIFY(pressAtFocus(key, Qt::KeypadModifier));
}

} // namespace

class PictureFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    void badPictureFiles_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("missing") << Fault::Missing;
        QTest::newRow("empty") << Fault::Empty;
        QTest::newRow("truncated") << Fault::Truncated;
        QTest::newRow("not a bitmap") << Fault::NotABitmap;
        QTest::newRow("a directory") << Fault::Directory;
        QTest::newRow("mode 000") << Fault::ModeZero;
        QTest::newRow("read error") << Fault::ReadError;
        QTest::newRow("50 MB bitmap") << Fault::Huge;
        QTest::newRow("header of 30000 x 30000") << Fault::HugeHeader;
    }

    /// Whatever is wrong with the pictures, the line works, every click and
    /// key is taken at once, the records go out, and each box shows the
    /// stand-in of its state where the picture cannot be shown.
    void badPictureFiles()
    {
        QFETCH(Fault, fault);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(applyFault(QDir(dir.path()), fault));
        bool standIn = true;
        if (fault == Fault::ModeZero && canRead(QDir(dir.path()).filePath(pictureNames.first()))) {
            // Mode 000 keeps no one out who runs as root: the row then shows
            // that a picture the system does let us read is shown as it is.
            qInfo("running as root: mode 000 does not stop reading, so the pictures are expected to show");
            standIn = false;
        }

        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Collect);
        StartedDesk desk(centralPc.port(), dir.path());
        desk.answerStartUp(initials(QStringLiteral("AB"), Entry::Keys));
        desk.start();

        QList<Stepper::Step> steps{
            [&] { desk.startButton(0)->click(); },
            [&] { desk.run(0, 5); },
            [&] { desk.pauseButton(0)->click(); },
            [&] { desk.startButton(1)->click(); },
            [&] { pressKeypad(Qt::Key_1); }, // resumes line 1, pauses line 2
            [&] { desk.run(0, 60); },
            [&] { pressKeypad(Qt::Key_0); },
            [&] { desk.startButton(0)->click(); }, // resumes line 1
            [&] { desk.startButton(0)->click(); }, // ends its call of 1:05
        };
        // After each step every box shows its line's state, as a picture or
        // its stand-in, and every Start/Stop button names it.
        QStringList wrong;
        const auto check = [&] {
            for (int i = 0; i < 4; ++i) {
                const LineState state = desk.lines().state(i);
                const QColor seen = desk.picture(i)->grab().toImage().pixelColor(3, 3);
                if (seen != expectedAtCorner(state, standIn))
                    wrong.append(QStringLiteral("line %1 in state %2 shows %3")
                                     .arg(i + 1)
                                     .arg(int(state))
                                     .arg(seen.name()));
                const QString caption = captionPrefix.at(int(state)) + QString::number(i + 1);
                if (desk.startButton(i)->text() != caption)
                    wrong.append(
                        QStringLiteral("line %1: caption %2").arg(i + 1).arg(desk.startButton(i)->text()));
            }
        };
        const qint64 readBefore = bytesRead();
        QVERIFY(readBefore >= 0);
        StallMeter meter;
        meter.start();
        QVERIFY(Stepper().run(steps, check));
        meter.stop();
        const qint64 read = bytesRead() - readBefore;
        qInfo("the window was held %lld ms at the most; %lld bytes read", meter.largestGapMs(), read);
        const int seconds = 65;
        QVERIFY2(meter.largestGapMs() <= MaxStallMs,
                 qPrintable(QStringLiteral("the window was held %1 ms").arg(meter.largestGapMs())));
        // A huge picture is refused from its header. Read whole at every
        // click, it would hold each click for a good part of a second: too
        // little to tell from a busy machine's pause, but its bytes tell.
        QVERIFY2(read < HugePictureBytes, qPrintable(QStringLiteral("%1 bytes were read").arg(read)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));

        // What the agent sees, near the four corners of the picture: a
        // stand-in in the colour of the line's state (red idle, amber paused),
        // or the white picture that could be read.
        const auto looksRight = [standIn](const QColor &seen, bool paused) {
            if (!standIn)
                return seen == QColor(Qt::white);
            return seen.red() > 200 && seen.blue() < 80 && (paused ? seen.green() > 100 : seen.green() < 80);
        };
        for (int i = 0; i < 4; ++i) {
            const QImage painted = desk.picture(i)->grab().toImage();
            const bool paused = desk.lines().state(i) == LineState::Paused;
            QStringList seen;
            bool right = true;
            for (const QPoint at : {QPoint(3, 3), QPoint(70, 3), QPoint(3, 29), QPoint(70, 29)}) {
                seen.append(painted.pixelColor(at).name());
                right = right && looksRight(painted.pixelColor(at), paused);
            }
            QVERIFY2(right, qPrintable(QStringLiteral("line %1 shows %2").arg(i + 1).arg(seen.join(u' '))));
        }
        QCOMPARE(desk.shownFigures(), figuresAfterEqualCalls(1, seconds));
        QCOMPARE(desk.lines().state(0), LineState::Idle);
        QCOMPARE(desk.lines().state(1), LineState::Paused);
        const QByteArray expected = markTheEnd(
            desk, lineStatusRecord(1, 0) + lineStatusRecord(1, 1) + lineStatusRecord(1, 0) +
                      lineStatusRecord(1, 0) + callSummaryRecord("AB", 1, seconds / 60, seconds % 60) +
                      lineStatusRecord(0, 0));
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QVERIFY(visibleMessageBoxes().isEmpty());
    }
};

QTEST_MAIN(PictureFaultsTest)
#include "picture_faults_test.moc"
