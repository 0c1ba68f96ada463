#pragma once

#include "monitor/CallWriter.h"
#include "monitor/RunningCost.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tallicor {

class DataCombo;
class DataSource;

// The New call dialog: opened at the start of every call to ask whom the call is to and what
// type of call it is. It stores nothing; what its two boxes hold goes to the call session on
// every change, and the call is logged with it when it ends. "OK" hides it with the choices
// kept for the next call; the close box unloads it. Both lists are read once, when the dialog is
// loaded.
class NewCall : public QWidget
{
    Q_OBJECT
public:
    explicit NewCall(QWidget* parent = nullptr);

    QLabel* Label1() const { return m_label1; }
    QLabel* Label2() const { return m_label2; }
    QLabel* Label3() const { return m_label3; }
    DataCombo* DBCombo1() const { return m_dbCombo1; }
    DataCombo* DBCombo2() const { return m_dbCombo2; }
    QPushButton* Command1() const { return m_command1; }
    DataSource* NameList() const { return m_nameList; }
    DataSource* CallType() const { return m_callType; }

    // The values of the two boxes: their texts, picked or typed.
    CallChoice choice() const;
    // Puts a call's choices back into the boxes (a call that goes on after a restart).
    void setChoice(const CallChoice& choice);

    // The call it asked about ended and was logged while it was open, as loggedAs says ("Bob,
    // Work, 2.00"): it says so, and "OK" then asks for the row to be corrected to the boxes.
    void callEnded(const QString& loggedAs);
    // Asking about a new call: nothing of the call before is shown.
    void askAfresh();
    bool showsEndedCall() const { return m_ended; }
    QLabel* Label4() const { return m_label4; }
    // Each tick of a call: the tariff of the contact in the box and what the call has cost so far
    // under it, from start until now (as the call log keeps them).
    void showCost(double start, double now);
    QLabel* TariffInfo() const { return m_tariffInfo; }

signals:
    // Either box's text changed, typed, picked or put there by the program.
    void choiceChanged(const CallChoice& choice);
    // "OK" on a call already logged: its row is to take these choices.
    void correctionRequested(const CallChoice& choice);

private:

    QLabel* m_label1;
    QLabel* m_label2;
    QLabel* m_label3;
    QLabel* m_label4; // what became of a call that ended while the dialog was open
    DataCombo* m_dbCombo1;
    DataCombo* m_dbCombo2;
    QPushButton* m_command1;
    QLabel* m_tariffInfo;
    RunningCost m_cost;
    DataSource* m_nameList;
    DataSource* m_callType;
    bool m_ended = false;
};

} // namespace tallicor
