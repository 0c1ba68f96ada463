#pragma once

#include "ReportFixture.h"
#include "gui/common/WindowRegistry.h"
#include "gui/reports/Form1.h"
#include "gui/reports/ReportPreview.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

// What the tests that run reports from the report window share.
namespace reportfixture {

// The program's directory for the report window: the test database's folder, holding the four
// templates beside the database.
inline bool useAsProgramDirectory(const TestDatabase& db)
{
    for (const char* t : {"ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt", "All by Month.rpt"}) {
        if (!QFile::copy(bundledTemplate(QLatin1String(t)), db.dir() + QLatin1Char('/') + QLatin1String(t)))
            return false;
    }
    tallicor::Form1::setProgramDirectory(db.dir());
    return true;
}

// Every report window and preview gone, and the program's own directory back.
inline void closeReportWindows()
{
    tallicor::windows().destroyAll();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<tallicor::reports::ReportPreview*>(w))
            delete w;
    }
    tallicor::Form1::setProgramDirectory(QString());
}

inline tallicor::reports::ReportPreview* openPreview()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<tallicor::reports::ReportPreview*>(w); p && p->isVisible())
            return p;
    }
    return nullptr;
}

// Presses "Print Report" and waits until the run, made off the window's thread, is over.
inline bool runReport(tallicor::Form1* f1, int timeoutMs = 60000)
{
    QTest::mouseClick(f1->Print_Report(), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !f1->Report1().isRunning(); }, timeoutMs);
}

} // namespace reportfixture
