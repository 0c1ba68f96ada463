#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// A small ext4 filesystem of its own, mounted from an image file (root only), that a test can
// fill until it takes no more and empty again.
class SmallDisk
{
public:
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {path()});
    }

    // False when it cannot be done here (not root, no mkfs.ext4, no loop device).
    bool mount()
    {
        const QString image = m_scratch.filePath(QStringLiteral("disk.img"));
        QDir().mkpath(path());
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(4 * 1024 * 1024))
            return false;
        f.close();
        // No blocks reserved for root: tests run as root, and the disk must be full for them.
        m_mounted = run(QStringLiteral("mkfs.ext4"),
                        {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"), image})
                    && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, path()});
        return m_mounted;
    }
    QString path() const { return m_scratch.filePath(QStringLiteral("disk")); }

    // Writes to the disk until it takes no more.
    bool fill() const
    {
        QFile filler(path() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        for (const int size : {64 * 1024, 512, 1}) {
            const QByteArray block(size, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        filler.close();
        return true;
    }
    void empty() const { QFile::remove(path() + QStringLiteral("/filler")); }

private:
    static bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_scratch;
    bool m_mounted = false;
};
