#include <QTest>
class CentralPostgresTest : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(CentralPostgresTest)
#include "central_postgres_test.moc"
