#include "info/License.h"

#include <QFile>

// The resource lives in a static library, so nothing pulls its registration in unless it is
// named; this has to sit outside any namespace.
static void initInfoResources()
{
    Q_INIT_RESOURCE(info);
}

namespace tallicor {

QByteArray licenseRtf()
{
    static const bool registered = (initInfoResources(), true);
    Q_UNUSED(registered);
    QFile f(QStringLiteral(":/info/") + QLatin1String(kLicenseFileName));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace tallicor
