#pragma once

#include "reports/Form1.h"

#include <QPushButton>
#include <QTest>

namespace reportfixture {

// Presses "Print Report" and waits until the run, made off the window's thread, is over.
inline bool runReport(tallicor::Form1* f1, int timeoutMs = 60000)
{
    QTest::mouseClick(f1->Print_Report(), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !f1->Report1().isRunning(); }, timeoutMs);
}

} // namespace reportfixture
