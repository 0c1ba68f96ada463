#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

// A fresh call database in a temporary folder, made with the program's own schema, which also
// becomes the current directory (as the program's own directory does at start-up) while the
// fixture lives.
class TestDatabase
{
public:
    // In a temporary folder of its own, or in folder (which must exist) when one is given.
    explicit TestDatabase(const QString& folder = QString());
    ~TestDatabase();

    bool isValid() const { return m_ok; }
    QString dir() const { return m_folder.isEmpty() ? m_dir.path() : m_folder; }
    QString path() const;

    // Direct SQL on the file, for arranging a test and checking what the program stored.
    bool exec(const QString& sql, const QVariantList& values = {}) const;
    QVariant scalar(const QString& sql, const QVariantList& values = {}) const;
    QList<QVariantMap> rows(const QString& sql, const QVariantList& values = {}) const;

    // Adds a contact; fields not given stay null.
    bool addContact(const QString& name, const QVariant& localCall, const QVariant& timed,
                    const QVariant& phone = {}) const;

private:
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_previousCurrent;
    bool m_ok = false;
};
