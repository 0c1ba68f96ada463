#pragma once

#include <QByteArray>
#include <QString>

// Small files beside the call database that must outlast a crash or a power cut: each change is
// on the disk, the folder's entry included, before the call returns. On failure error holds the
// system's reason.
//
// They hold the calls, so they are the user's alone, as the database is: each is made (and an
// older one found readable by others is set) read and write for its owner only, whatever the
// umask. The owner keeps both even beside a database made read-only: these files are where
// calls wait while the database cannot be written.
namespace tallicor::synced {

// Replaces the file whole: a new file written and renamed over it, so a crash leaves one or the
// other, never half of either.
bool replace(const QString& path, const QByteArray& bytes, QString* error);
// Adds bytes at the end of the file, making it when there is none.
bool append(const QString& path, const QByteArray& bytes, QString* error);
// Removes the file; a file already gone is no failure.
bool remove(const QString& path, QString* error);

// A reserve is a file of blank lines kept ready beside another, so that the other can still be
// written at a full disk: its space is the disk's already. The reserve is made (when missing or
// of another size) once the disk has room; false when it has none yet.
bool makeReserve(const QString& reservePath, qint64 size);
// Replaces path with bytes written over the start of the reserve, which then takes path's name;
// the rest of the reserve stays blank lines after them. False, with the reason, when the
// reserve is missing or too small, or a step fails.
bool replaceFromReserve(const QString& path, const QString& reservePath, const QByteArray& bytes, QString* error);

} // namespace tallicor::synced
