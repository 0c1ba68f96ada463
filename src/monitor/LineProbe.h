#pragma once

#include <QtGlobal>

namespace tallicor {

// The seam through which the call monitor asks, once a tick, whether the modem on a port holds
// a connection. -1 means connected; every other answer means not.
class LineProbe
{
public:
    virtual ~LineProbe();
    virtual qint16 modem(qint16 port) = 0;
};

} // namespace tallicor
