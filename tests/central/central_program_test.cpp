#include <QTest>
class CentralProgramTest : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(CentralProgramTest)
#include "central_program_test.moc"
