#pragma once

#include "monitor/LineProbe.h"

#include <QLibrary>
#include <QString>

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
    // Whether Modem was found (false before the first probe).
    bool isLoaded() const { return m_modem != nullptr; }
    // The library's full path.
    QString libraryPath() const;

    // "libPellwickMon.so": the platform's form of "PellwickMon.dll".
    static QString libraryFileName();

private:
    void load();

    using ModemFunction = qint16 (*)(qint16);

    QString m_folder;
    QLibrary m_library;
    ModemFunction m_modem = nullptr;
    bool m_tried = false;
    QString m_error;
};

} // namespace tallicor
