#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tallicor {

// Every message the program gives the user goes through here: a plain box with an OK button.
// Tests switch it to recording, so that no box ever waits for a click.
class MessageBox
{
public:
    // Shows a message and returns at once; the box closes itself when OK is pressed.
    static void show(QWidget* parent, const QString& title, const QString& text);
    // Shows a message under a tag: a box of the same tag still open is given the new text
    // instead of a second box being opened.
    static void show(QWidget* parent, const QString& title, const QString& text, const QString& tag);
    // Gives the open box of a tag a new text, as when what it told is over. Nothing is shown or
    // recorded when no such box is open; false then.
    static bool retell(const QString& tag, const QString& text);
    // Shows a message and waits for OK (used where the program ends right after).
    static void showAndWait(QWidget* parent, const QString& title, const QString& text);

    // Records messages instead of showing them.
    static void setRecording(bool recording);
    static bool isRecording();
    // The messages recorded since the last call, as "title: text".
    static QStringList takeRecorded();
};

} // namespace tallicor
