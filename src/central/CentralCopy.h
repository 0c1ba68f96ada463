#pragma once

#include <QString>
#include <limits>

// Reports over the central log run on the program's one report engine: the calls are fetched
// into a private call database, and the engine reads that as it reads the machine's own log.
namespace tallicor::central {

// The extra column of the private copy's OutBoundData, so that a report can group or select by
// the machine a call was made on.
inline const QString kMachineField = QStringLiteral("machine");

// Makes a new call database at target (which must not exist) holding the central log's calls,
// those of every machine or, with machine given, of that one, with the settings, contacts and
// call types of the call database at localPath, whose central log it reads. The number of
// calls goes to copied. False with a message for the user in error.
bool copyCentralCalls(
    const QString& localPath, const QString& target, const QString& machine, qint64* copied, QString* error);

// Which of the central calls a copy holds: one machine's (all when empty), started at or after
// from and before until (day numbers as in the log's Start). A report copies no more than its
// selection can show; its own formula still decides.
struct CentralSelection
{
    QString machine;
    double from = -std::numeric_limits<double>::infinity();
    double until = std::numeric_limits<double>::infinity();
};

bool copyCentralCalls(const QString& localPath, const QString& target, const CentralSelection& selection,
    qint64* copied, QString* error);

} // namespace tallicor::central
