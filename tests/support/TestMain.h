/*
 * Supplies main() for a test program, with widgets or without. The application object is made
 * before the test object and so outlives it, and what qExec returns becomes the exit code, 0 when
 * all tests pass. QT_QPA_PLATFORM has to be set before QApplication is constructed, which is when
 * Qt picks its platform plugin. The 96 dpi setting goes with the window checks' 15 twips to a
 * pixel (1440 twips an inch / 96).
 */
#pragma once

#include <QByteArray>
#include <QtTest>

// Test programs run offscreen unless told otherwise, even when started without ctest's
// environment (as test discovery does).
#define TALLICOR_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));                                                       \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// For tests that need an event loop but no windows: QCoreApplication loads no platform plugin, so
// the environment is left alone, and a test class that creates a widget needs the other macro.
// Each defines main(), so a program uses just one.
#define TALLICOR_TEST_MAIN_CORE(TestClass)                                                                             \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
