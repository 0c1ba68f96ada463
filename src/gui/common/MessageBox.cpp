/*
 * Shows messages in QMessageBox windows or, while recording, appends them to a list instead. The
 * switch and the list are shared by the whole process. A tagged box carries its tag as a dynamic
 * property and is found again by searching the open windows, so no table of boxes has to be kept
 * in step.
 */
#include "gui/common/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace tallicor {

namespace {
bool g_recording = false;
QStringList g_recorded;

const char* const kTag = "tallicorTag";

QMessageBox* openBox(const QString& tag)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A closed box may live on until its deferred deletion runs. The visibility test keeps it
        // from being given a text nobody would see.
        if (box && box->isVisible() && box->property(kTag).toString() == tag)
            return box;
    }
    return nullptr;
}

void showBox(QWidget* parent, const QString& title, const QString& text, const QString& tag)
{
    if (g_recording) {
        g_recorded.append(title + QStringLiteral(": ") + text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // No pointer to the box is kept, so it has to free itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    if (!tag.isEmpty())
        box->setProperty(kTag, tag);
    box->show();
}

} // namespace

void MessageBox::show(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, title, text, {});
}

void MessageBox::show(QWidget* parent, const QString& title, const QString& text, const QString& tag)
{
    // While recording, a repeat under the same tag is recorded as a message of its own.
    if (!g_recording && retell(tag, text))
        return;
    showBox(parent, title, text, tag);
}

bool MessageBox::retell(const QString& tag, const QString& text)
{
    QMessageBox* box = g_recording ? nullptr : openBox(tag);
    if (!box)
        return false;
    // Only the text changes; the box keeps its first title.
    box->setText(text);
    return true;
}

void MessageBox::showAndWait(QWidget* parent, const QString& title, const QString& text)
{
    if (g_recording) {
        g_recorded.append(title + QStringLiteral(": ") + text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBox::setRecording(bool recording)
{
    // Switching either way empties the list, so recorded messages must be taken before recording
    // is turned off.
    g_recording = recording;
    g_recorded.clear();
}

bool MessageBox::isRecording()
{
    return g_recording;
}

QStringList MessageBox::takeRecorded()
{
    QStringList out;
    out.swap(g_recorded);
    return out;
}

} // namespace tallicor
