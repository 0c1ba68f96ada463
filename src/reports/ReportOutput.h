#pragma once

#include <QString>
#include <memory>
#include <optional>

class QFile;
class QIODevice;
class QSaveFile;

namespace tallicor {

// The report output settings accepted in the printer and print-to-file dialogs, held in memory
// for the whole run of the program and read by the report run. Each field is unset until its
// dialog's Accept button is first pressed; nothing clears it.
struct ReportOutput
{
    std::optional<QString> Copies; // the number of copies as typed
    std::optional<QString> FileName; // the output file with its path, as typed
    std::optional<qint16> FileType; // an output file type code
};

// The program's one instance.
ReportOutput& reportOutput();

// A report file written where the user meant it. A file (or nothing yet) at the path is
// replaced only once the new one is complete: written beside it and renamed over it. A device,
// a FIFO or anything else that is no regular file is written to directly, as a program writing
// to /dev/null or a pipe expects; renaming would put a file in its place. A symbolic link in a
// shared folder (world-writable and sticky, as /tmp) that another user made is not followed:
// it could name any file of the user's, which the report would then replace (the same rule as
// the system's protected_symlinks). A report is the user's document and takes the umask.
class OutputFile
{
public:
    explicit OutputFile(const QString& path);
    // An open descriptor written as the report comes (standard output), never closed here.
    // While the reader is slow the write waits, and it stops (failing) as soon as stopFd, when
    // given, becomes readable: a stop asked for is never held up by a reader that does not read.
    OutputFile(int fd, int stopFd);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with the reason, for the user, when it cannot be written.
    bool open(QString* error);
    QIODevice* device() const;
    // Puts the complete file in place; false with the reason.
    bool commit(QString* error);
    // Leaves whatever was at the path as it was (written directly, what was written stays).
    void cancel();
    bool isDirect() const { return bool(m_direct) || bool(m_stream); }

private:
    QString m_path;
    int m_fd = -1;
    int m_stopFd = -1;
    std::unique_ptr<QSaveFile> m_save;
    std::unique_ptr<QFile> m_direct;
    std::unique_ptr<QIODevice> m_stream;
};

} // namespace tallicor
