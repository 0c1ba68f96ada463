/*
 * Shows information and error boxes or, while recording, shows none and keeps each as a "title:
 * text" line in one shared list.
 */
#include "ui/MessageBox.h"

#include <QMessageBox>

namespace tallicor {

namespace {
bool g_recording = false;
QStringList g_recorded;
} // namespace

void MessageBox::show(QWidget* parent, const QString& title, const QString& text)
{
    if (g_recording) {
        g_recorded.append(title + QStringLiteral(": ") + text);
        return;
    }
    // On the heap because the box outlives this call; closing it deletes it.
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MessageBox::showAndWait(QWidget* parent, const QString& title, const QString& text)
{
    if (g_recording) {
        g_recorded.append(title + QStringLiteral(": ") + text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    // Blocks until dismissed, so the box can live on the stack.
    box.exec();
}

void MessageBox::setRecording(bool recording)
{
    g_recording = recording;
    // Switching either way drops lines not yet taken.
    g_recorded.clear();
}

bool MessageBox::isRecording()
{
    return g_recording;
}

QStringList MessageBox::takeRecorded()
{
    QStringList out;
    // The swap empties the shared list, so each line is handed out once.
    out.swap(g_recorded);
    return out;
}

} // namespace tallicor
