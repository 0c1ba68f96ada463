#pragma once

#include "monitor/LineProbe.h"

#include <QLibrary>
#include <QString>
#include <array>
#include <memory>

namespace pellwick {
class FileWatch;
}

namespace tallicor {

// Asks the line-probe library's Modem function. The library is loaded at the first probe, from
// the program's own folder, and stays loaded for the life of the process (it keeps the devices
// it watches open between probes). If it cannot be loaded, or has no Modem, every probe answers
// 0 and one message says why; loading is not tried again.
class LibraryProbe : public LineProbe
{
public:
    // folder: where the library is looked for; empty means the program's own folder.
    explicit LibraryProbe(const QString& folder = QString());
    ~LibraryProbe() override;

    qint16 modem(qint16 port) override;

    // Why the library could not be used, once, after the probe that found out; else empty.
    QString takeLoadError();
    // What in the library's settings file (PellwickMon.ini beside it) it cannot follow, and what
    // it does instead: once, after the probe that found it, and again only when the file changes
    // and says something else; else empty. The file is checked with the library's own reader.
    QString takeSettingsProblem();
    // The library's settings file.
    QString settingsPath() const;
    // Whether Modem was found (false before the first probe).
    bool isLoaded() const { return m_modem != nullptr; }
    // The library's full path.
    QString libraryPath() const;

    // "libPellwickMon.so": the platform's form of "PellwickMon.dll".
    static QString libraryFileName();

private:
    void load();
    void checkSettings();

    using ModemFunction = qint16 (*)(qint16);

    QString m_folder;
    QLibrary m_library;
    ModemFunction m_modem = nullptr;
    bool m_tried = false;
    QString m_error;
    // The settings file as last checked (size, change and modification times, inode), so that
    // an unchanged file costs one stat a probe.
    QByteArray m_settingsFile;
    std::array<qint64, 6> m_settingsStamp{};
    std::unique_ptr<pellwick::FileWatch> m_settingsWatch; // tells of a change without a stat
    QString m_settingsTold;
    QString m_settingsProblem;
};

} // namespace tallicor
