#pragma once

#include "DesktopSession.h"

#include <QApplication>
#include <QtTest>
#include <string>

// Why the test's session could not be had; the test skips with it.
inline std::string& desktopSkipReason()
{
    static std::string reason;
    return reason;
}

// A test program in a session of its own: the session's parts (DesktopSession::startDisplay and
// the like) start before the application, which connects to them as it starts. Where one
// cannot start, the program runs offscreen and its test skips with the reason.
#define TALLICOR_DESKTOP_TEST_MAIN(TestClass, ...)                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        DesktopSession session;                                                                                        \
        for (auto part : {__VA_ARGS__}) {                                                                              \
            if (!(session.*part)()) {                                                                                  \
                desktopSkipReason() = "no desktop session here: " + session.problem();                                \
                qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));                                                   \
                break;                                                                                                 \
            }                                                                                                          \
        }                                                                                                              \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
