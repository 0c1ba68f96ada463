#pragma once

#include <QWidget>

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace tallicor {

class DataSource;

// "Port Settings": the serial port to watch. Clicking an option stores its port at once; "OK"
// only hides the window. The window never shows the stored port: no option is set until the
// user picks one.
class PortSet : public QWidget
{
    Q_OBJECT
public:
    explicit PortSet(QWidget* parent = nullptr);

    DataSource* SystemDat() const { return m_systemDat; }
    QRadioButton* option(int port) const { return m_option[port - 1]; }
    QPushButton* Command1() const { return m_command1; }

signals:
    // A click stored this port; the call monitor watches it from its next tick.
    void portStored(int port);

private:
    void storePort(int port);

    DataSource* m_systemDat = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QRadioButton* m_option[4] = {};
    QPushButton* m_command1 = nullptr;
};

} // namespace tallicor
